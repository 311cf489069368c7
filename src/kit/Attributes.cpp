/*
 * Turns attribute text into integers, flags, rectangles, sizes and colours. ToInts splits at
 * commas and passes each piece to ToInt, and ToRect and ToSize then fix the length of that list.
 * The functions share no state, and their results own their data, so the text passed in need not
 * outlive the call.
 */
#include "kit/Attributes.h"

#include <cctype>
#include <charconv>

namespace kit::attr {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int ToInt(std::string_view s, int fallback) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  // from_chars takes neither leading blanks nor a plus sign, so both are stepped over by hand.
  if (i < s.size() && s[i] == '+') ++i;
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
  (void)p;
  // No digits, or a number too large even for long long, gives the fallback; what merely exceeds
  // 32 bits is clamped below, so "3000000000" becomes 2147483647.
  if (ec != std::errc()) return fallback;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

bool ToBool(std::string_view s, bool fallback) {
  std::string t = ToLower(Trim(s));
  if (t == "true" || t == "1" || t == "yes") return true;
  if (t == "false" || t == "0" || t == "no") return false;
  return fallback;
}

std::vector<int> ToInts(std::string_view s) {
  std::vector<int> out;
  size_t start = 0;
  // The <= lets an empty last piece count: "1," gives 1, 0, and an empty string gives a single 0.
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string_view::npos) comma = s.size();
    out.push_back(ToInt(s.substr(start, comma - start)));
    start = comma + 1;
  }
  return out;
}

Rect ToRect(std::string_view s) {
  auto v = ToInts(s);
  // Pads or cuts to four entries, so "5,6" becomes 5, 6, 0, 0.
  v.resize(4, 0);
  return Rect{v[0], v[1], v[2], v[3]};
}

Size ToSize(std::string_view s) {
  auto v = ToInts(s);
  v.resize(2, 0);
  return Size{v[0], v[1]};
}

std::optional<uint32_t> ToColor(std::string_view in) {
  std::string s = Trim(in);
  std::string_view hex = s;
  if (!hex.empty() && hex[0] == '#') {
    hex.remove_prefix(1);
  } else if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) {
    hex.remove_prefix(2);
  } else {
    return std::nullopt;
  }
  if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
  // Unlike ToInt, trailing text is refused: parsing must end exactly at the last digit.
  if (ec != std::errc() || p != hex.data() + hex.size()) return std::nullopt;
  if (hex.size() == 6) v |= 0xFF000000u;
  return v;
}

}  // namespace kit::attr
