// One line of an HTTP answer's header, read as a field.
#pragma once

#include <optional>
#include <string_view>

namespace base {

struct HeaderField {
  std::string_view name;   // as the server wrote it
  std::string_view value;  // without the blanks and line break around it

  // Whether the field is the one called name; field names are compared without regard to case.
  bool Is(std::string_view otherName) const;
};

// "Name: value" -> {"Name", "value"}. The name is the text at the start of the line up to the
// first colon; the value is the rest without the blanks, tabs, CR and LF around it. Nothing for
// a line that is not a field: no colon, nothing before it, or a blank at the start (a status
// line, the empty line after the header, a folded continuation line).
std::optional<HeaderField> ParseHeaderLine(std::string_view line);

}  // namespace base
