// The kit's text markup. Inside a text shown with markup enabled:
//   {f N}..{/f}   font N of the window's font table      {b}..{/b}  bold
//   {c #RRGGBB}..{/c}  colour (also #AARRGGBB)          {i}..{/i}  italic
//   {a}..{/a} or {a target}..{/a}  link ("link" notification with the sender)
//   {u}..{/u}     underline                              {n}        line break
//   {{            a literal "{" (so is a "{" followed by a blank or ending the text)
// Tags may nest; unknown or malformed tags are kept as literal text; tags left open end with the
// text; a stray closing tag is ignored. Offsets are byte offsets into the plain UTF-8 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct MarkupRun {
  size_t start = 0;  // byte offsets into MarkupText::text, [start, end)
  size_t end = 0;
  int font = -1;                  // -1: the control's own font
  std::optional<uint32_t> color;  // 0xAARRGGBB
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int link = -1;  // index into MarkupText::links
};

struct MarkupLink {
  size_t start = 0;
  size_t end = 0;
  std::string target;  // the text after "{a " (may be empty)
};

struct MarkupText {
  std::string text;
  std::vector<MarkupRun> runs;  // only runs that carry some styling
  std::vector<MarkupLink> links;
  std::vector<std::string> problems;  // what was malformed, for the log
};

MarkupText ParseMarkup(std::string_view source);

// The plain text of a marked-up string (tags removed, {n} as a line feed).
std::string StripMarkup(std::string_view source);

}  // namespace kit
