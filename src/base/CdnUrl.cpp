/*
 * Both overloads share one template that searches the text for two fixed marks.
 */
#include "base/CdnUrl.h"

namespace base {

namespace {

template <typename Char>
bool HoldsCdnMark(std::basic_string_view<Char> text) {
  // The closing 0 ends the string that find reads.
  constexpr Char kCdn[] = {'c', 'd', 'n', '.', 0};
  constexpr Char kDl[] = {'d', 'l', '.', 0};
  return text.find(kCdn) != text.npos || text.find(kDl) != text.npos;
}

}  // namespace

bool IsCdnUrl(std::string_view text) { return HoldsCdnMark(text); }

bool IsCdnUrl(std::wstring_view text) { return HoldsCdnMark(text); }

}  // namespace base
