// A skin given on the command line: a folder or a ZIP file, as the archive bytes an installer
// carries. A folder is zipped here: the entries are the files the installer reads (see
// IsInstallerSkinEntry), named by their paths below it with "/", in byte order, with a fixed
// date and mode, so the same folder always gives the same archive. The skin folder of a maker
// (vqtool skin-init) is laid out in SkinFolder.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vqtool {

// Whether the installer reads the file of a skin folder at path (below the folder, "/"
// between names): XML files (layouts, the language files, configure/configure.xml), fonts.conf
// and pictures (PNG, JPEG, GIF, BMP, ICO), outside draw/ (the maker's picture style and logo)
// and outside hidden files and folders. Notes, sources and everything else stay out.
bool IsInstallerSkinEntry(std::string_view path);

// The skin archive's bytes from a folder or a ZIP file (taken as it is), or nothing with
// *error set. A ZIP file is not checked here.
std::optional<std::string> SkinArchiveBytes(const std::string& skin, std::string* error);

}  // namespace vqtool
