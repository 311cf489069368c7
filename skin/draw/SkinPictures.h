// The skin's pictures, drawn with cairo from a picture style (SkinStyle.h): backgrounds, the
// product mark and window icon, buttons, fields, check boxes, badges, message box parts, the
// progress bar, slides and the start window's frames, with @2x variants of every picture with
// sharp edges. vqtool skin-init and skin-draw draw them; the build draws the product skin's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "skin/draw/SkinStyle.h"

namespace skin {

// Draws every picture into <folder>/skin/ (folders made as needed), replacing pictures of the
// same names. logoPng, when not empty, is a PNG picture drawn in place of the product mark
// (setup page logo, message box logo, start window logo, window icon), scaled to fit.
// Returns the number of pictures written, or nothing with *error set.
std::optional<int> DrawSkinPictures(const Style& style, const std::filesystem::path& folder,
                                    const std::filesystem::path& logoPng, std::string* error);

// Whether png is a PNG picture that DrawSkinPictures can draw; *error says why not.
bool CanReadLogo(const std::filesystem::path& png, std::string* error);

}  // namespace skin
