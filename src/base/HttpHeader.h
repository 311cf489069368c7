// One line of an HTTP answer's header, read as a field.
#pragma once

#include <optional>
#include <string_view>

namespace base {

// How field names compare: kAny without regard to letter case, as HTTP defines them; kExact
// letter for letter, for the fields the installer recognises only as their senders write them.
enum class NameCase { kAny, kExact };

struct HeaderField {
  std::string_view name;   // as the server wrote it
  std::string_view value;  // without the blanks and line break around it

  // Whether the field is the one called otherName.
  bool Is(std::string_view otherName, NameCase match = NameCase::kAny) const;
};

// "Name: value" -> {"Name", "value"}. The name is the text at the start of the line up to the
// first colon; the value is the rest without the blanks, tabs, CR and LF around it. Nothing for
// a line that is not a field: no colon, nothing before it, or a blank at the start (a status
// line, the empty line after the header, a folded continuation line).
std::optional<HeaderField> ParseHeaderLine(std::string_view line);

// The value of the first field called name among the lines of a header text (lines end in
// "\r\n" or "\n"; the text may hold the headers of several answers). Nothing when no line is
// that field.
std::optional<std::string_view> FindHeaderField(std::string_view text, std::string_view name,
                                                NameCase match = NameCase::kAny);

// Whether the last header block of a header text is whole: the text ends with the empty line
// that closes a block ("\r\n\r\n"; bare line feeds count as line ends too). A block cut off by
// a closed connection, a time-out or a size cap is not.
bool HeaderBlockComplete(std::string_view text);

}  // namespace base
