// The product's display name, the one fact the installer folder, the folder chooser, the window
// title, the setup page, the message boxes and the start window take it from: Software_name of
// the embedded configuration (configure/configure.xml of the skin), or the build's
// VQ_PRODUCT_DISPLAY_NAME ("Quorbel") when the configuration names none. A maker renames the
// product in the configuration alone.
#pragma once

#include <string>
#include <string_view>

namespace ui {

// softwareName, or the build's display name when it is empty.
std::string ProductDisplayName(std::string_view softwareName);

// ProductDisplayName of the Software_name in configure/configure.xml of the skin archive
// registered under resourceId (kit::Resources).
std::string EmbeddedProductName(int resourceId);

}  // namespace ui
