// Parsers for attribute values of skin layouts: numbers, flags, colours and number lists.
// Malformed values give the fallback; nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/Geometry.h"

namespace kit::attr {

// Decimal integer with optional sign; leading blanks allowed, trailing text ignored (like atoi).
int ToInt(std::string_view s, int fallback = 0);
bool ToBool(std::string_view s, bool fallback = false);
// "a,b,c,d" -> up to n integers; missing entries stay 0.
std::vector<int> ToInts(std::string_view s);
Rect ToRect(std::string_view s);
Size ToSize(std::string_view s);
// "#RRGGBB", "#AARRGGBB" or "0xAARRGGBB" -> 0xAARRGGBB (alpha FF when not given).
std::optional<uint32_t> ToColor(std::string_view s);

std::string Trim(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string ToLower(std::string_view s);

}  // namespace kit::attr
