#include "base/HttpHeader.h"

namespace base {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool HeaderField::Is(std::string_view otherName, NameCase match) const {
  if (match == NameCase::kExact) return name == otherName;
  if (name.size() != otherName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (LowerAscii(name[i]) != LowerAscii(otherName[i])) return false;
  }
  return true;
}

std::optional<HeaderField> ParseHeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  // An empty line has no colon, so it returns before front() is reached.
  if (colon == std::string_view::npos || colon == 0 || IsBlank(line.front())) return std::nullopt;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  return HeaderField{line.substr(0, colon), value};
}

std::optional<std::string_view> FindHeaderField(std::string_view text, std::string_view name,
                                                NameCase match) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Without a further line break, end is npos and substr takes the whole rest, so an
    // unterminated last line is still read.
    const std::optional<HeaderField> field = ParseHeaderLine(text.substr(0, end));
    if (field && field->Is(name, match)) return field->value;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return std::nullopt;
}

bool HeaderBlockComplete(std::string_view text) {
  // The last line is empty (a bare "\r" at most) and follows a line of its own.
  if (!text.ends_with('\n')) return false;
  text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text.ends_with('\n');
}

}  // namespace base
