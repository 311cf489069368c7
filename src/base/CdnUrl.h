// The rule that tells a CDN address from the maker's own download addresses.
#pragma once

#include <string_view>

namespace base {

// A CDN address: the text contains "cdn." or "dl." anywhere (exact case), also inside a longer
// host or file name.
bool IsCdnUrl(std::string_view text);
bool IsCdnUrl(std::wstring_view text);

}  // namespace base
