// Decimal numbers read from text, in the two shapes the program needs.
#pragma once

#include <charconv>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>

namespace base {

// The whole text as a decimal number of type T: digits, with one leading '-' for signed types.
// No blanks, no '+', nothing after the digits. Nothing when the text is anything else or the
// number does not fit T.
template <std::integral T>
std::optional<T> ParseInt(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The number at the start of text the way the C runtime's atoi reads it: leading blanks
// (space, \t \n \v \f \r), an optional '+' or '-', then digits up to the first other character.
// 0 when there are no digits; T's minimum or maximum when the number does not fit T.
template <std::signed_integral T>
T LeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || negative)) ++i;
  if (i == text.size() || text[i] < '0' || text[i] > '9') return 0;
  // from_chars reads the '-' itself, so T's minimum stays within reach.
  const char* first = text.data() + i - (negative ? 1 : 0);
  T value = 0;
  auto [stop, ec] = std::from_chars(first, text.data() + text.size(), value);
  (void)stop;
  if (ec == std::errc::result_out_of_range) {
    return negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  }
  return value;
}

}  // namespace base
