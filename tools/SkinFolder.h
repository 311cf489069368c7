// A maker's skin folder (vqtool skin-init writes one): the files the installer reads
// (SkinInput.h: layouts, language files, licences, configure/configure.xml, fonts.conf and the
// pictures under skin/) and, in draw/, what the pictures are drawn from: the picture style
// draw/style.txt and, when the maker gives one, the logo draw/logo.png.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

namespace vqtool {

inline constexpr char kStyleFile[] = "draw/style.txt";
inline constexpr char kLogoFile[] = "draw/logo.png";

// Draws the folder's pictures from its style file and logo (the drawn product mark without
// one). Returns the number of pictures written, or nothing after writing each problem to err
// ("FILE:LINE: message" for the style file).
std::optional<int> DrawSkinFolder(const std::filesystem::path& folder, std::ostream& err);

}  // namespace vqtool
