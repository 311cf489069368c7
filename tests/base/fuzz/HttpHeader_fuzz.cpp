// libFuzzer target for the header-line parser. Every line of the input (split at "\n", as
// FindHeaderField splits a header text) is read as a field and checked against the parser's
// promises; then FindHeaderField over the whole input must find exactly the first line that
// ParseHeaderLine reads as the asked field. A broken promise traps.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/HttpHeader.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Only blanks in text[from, to).
bool AllBlank(std::string_view text, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (!IsBlank(text[i])) return false;
  }
  return true;
}

void CheckLine(std::string_view line) {
  const std::optional<base::HeaderField> field = base::ParseHeaderLine(line);
  const size_t colon = line.find(':');
  const bool isField = colon != std::string_view::npos && colon > 0 && !IsBlank(line.front());
  Require(field.has_value() == isField);
  if (!field) return;
  // The name is the text before the first colon, as written.
  Require(field->name.data() == line.data() && field->name.size() == colon);
  Require(field->name.find(':') == std::string_view::npos);
  Require(!field->name.empty() && !IsBlank(field->name.front()));
  // The value lies after the colon with only blanks around it, and none at its ends.
  const size_t begin = static_cast<size_t>(field->value.data() - line.data());
  Require(begin > colon && begin + field->value.size() <= line.size());
  Require(AllBlank(line, colon + 1, begin));
  Require(AllBlank(line, begin + field->value.size(), line.size()));
  Require(field->value.empty() ||
          (!IsBlank(field->value.front()) && !IsBlank(field->value.back())));
  // Names compare without regard to letter case unless asked to match exactly.
  Require(field->Is(field->name) && field->Is(field->name, base::NameCase::kExact));
  const std::string upper = Upper(field->name);
  Require(field->Is(upper));
  Require(field->Is(upper, base::NameCase::kExact) == (upper == field->name));
}

// The value of the first line that ParseHeaderLine reads as the field called name.
std::optional<std::string_view> FirstField(std::string_view text, std::string_view name,
                                           base::NameCase match) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (const auto field = base::ParseHeaderLine(line); field && field->Is(name, match))
      return field->value;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return std::nullopt;
}

void CheckFind(std::string_view text, std::string_view name) {
  for (const base::NameCase match : {base::NameCase::kAny, base::NameCase::kExact}) {
    const auto found = base::FindHeaderField(text, name, match);
    const auto expected = FirstField(text, name, match);
    Require(found.has_value() == expected.has_value());
    if (found) Require(found->data() == expected->data() && found->size() == expected->size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<std::string_view> firstName;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    CheckLine(line);
    if (!firstName) {
      if (const auto field = base::ParseHeaderLine(line)) firstName = field->name;
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  // The fields the installer asks for, and whatever the input names first.
  for (const std::string_view name :
       {"Content-Length", "Content-Range", "Location", "CF-RAY", "X-Cache"})
    CheckFind(text, name);
  if (firstName) {
    CheckFind(text, *firstName);
    CheckFind(text, Upper(*firstName));
  }
  return 0;
}
