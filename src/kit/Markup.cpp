#include "kit/Markup.h"

#include <algorithm>
#include <utility>

#include "kit/Attributes.h"

namespace kit {
namespace {

constexpr std::string_view kTagLetters = "fcabuin";

struct Style {
  int font = -1;
  std::optional<uint32_t> color;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int link = -1;
  bool Plain() const { return font < 0 && !color && !bold && !italic && !underline && link < 0; }
};

// One open tag: its letter and the style before it opened.
struct OpenTag {
  char tag;
  Style before;
  int link;  // the link this tag opened, -1 for other tags
};

// One piece of the source: text to take over as it is, or a known opening or closing tag.
struct Token {
  bool is_tag = false;
  std::string_view text;  // not a tag: the text to append
  char tag = 0;           // a tag: its letter, lower case
  bool closing = false;   // "{/x}"
  std::string arg;        // what follows the letter, trimmed: "#FF0000" in "{c #FF0000}"
};

Token TextToken(std::string_view text) {
  Token token;
  token.text = text;
  return token;
}

// The inside of "{...}": an optional "/", one known letter in either case, then an argument
// after a space. Nothing for anything else.
std::optional<Token> ParseTag(std::string_view body) {
  Token token;
  token.is_tag = true;
  std::string tag = attr::Trim(body);
  token.closing = !tag.empty() && tag[0] == '/';
  std::string name = token.closing ? attr::Trim(std::string_view(tag).substr(1)) : tag;
  size_t space = name.find(' ');
  if (space != std::string::npos) {
    token.arg = attr::Trim(std::string_view(name).substr(space + 1));
    name.resize(space);
  }
  name = attr::ToLower(name);
  if (name.size() != 1 || kTagLetters.find(name[0]) == std::string_view::npos) return std::nullopt;
  token.tag = name[0];
  return token;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Reads the token that starts at source[pos] and moves pos past it. Plain text runs up to the
// next "{". Malformed and unknown tags come back as their literal text, with a problem noted;
// {n} comes back as a line feed.
Token NextToken(std::string_view source, size_t& pos, std::vector<std::string>& problems) {
  const size_t start = pos;
  if (source[start] != '{') {
    pos = std::min(source.find('{', start), source.size());
    return TextToken(source.substr(start, pos - start));
  }
  const bool last = start + 1 >= source.size();
  if (!last && source[start + 1] == '{') {  // "{{": a literal "{"
    pos = start + 2;
    return TextToken(source.substr(start, 1));
  }
  pos = start + 1;
  if (last || IsBlank(source[start + 1])) {
    return TextToken(source.substr(start, 1));  // a brace before a blank is plain text: "a { b } c"
  }
  const size_t close = source.find('}', start + 1);
  const size_t next_open = source.find('{', start + 1);
  if (close == std::string_view::npos ||
      (next_open != std::string_view::npos && next_open < close)) {
    problems.push_back("unterminated tag at offset " + std::to_string(start));
    return TextToken(source.substr(start, 1));
  }
  pos = close + 1;
  const std::string_view body = source.substr(start + 1, close - start - 1);
  std::optional<Token> tag = ParseTag(body);
  if (!tag) {
    problems.push_back("unknown tag {" + std::string(body) + "}");
    return TextToken(source.substr(start, close - start + 1));
  }
  if (tag->tag == 'n') return TextToken("\n");
  return std::move(*tag);
}

// The styling of the text parsed so far: the current style, the tags open, and the run that
// started at the last style change.
class StyleStack {
 public:
  explicit StyleStack(MarkupText& out) : out_(out) {}

  // Applies one opening or closing tag at the current end of the text.
  void Apply(const Token& tag) {
    if (tag.closing) {
      Close(tag.tag);
    } else {
      Open(tag.tag, tag.arg);
    }
  }

  // Ends the last run; tags left open end with the text.
  void Finish() {
    Flush();
    for (const OpenTag& open : open_) {
      CloseLink(open);
      out_.problems.push_back(std::string("unclosed {") + open.tag + "}");
    }
  }

 private:
  void Open(char tag, const std::string& arg);
  void Close(char tag);
  void Flush();

  void CloseLink(const OpenTag& open) {
    if (open.link >= 0) out_.links[static_cast<size_t>(open.link)].end = out_.text.size();
  }

  MarkupText& out_;
  Style current_;
  std::vector<OpenTag> open_;
  size_t run_start_ = 0;
  Style run_style_;
};

void StyleStack::Open(char tag, const std::string& arg) {
  Style next = current_;
  switch (tag) {
    case 'f':
      if (arg.empty()) {
        out_.problems.push_back("{f} without a font number");
        return;
      }
      next.font = attr::ToInt(arg, -1);
      break;
    case 'c': {
      std::optional<uint32_t> color = attr::ToColor(arg);
      if (!color) {
        out_.problems.push_back("bad colour {c " + arg + "}");
        return;
      }
      next.color = color;
      break;
    }
    case 'a': {
      MarkupLink link;
      link.start = out_.text.size();
      link.end = out_.text.size();
      link.target = arg;
      out_.links.push_back(link);
      next.link = static_cast<int>(out_.links.size() - 1);
      break;
    }
    case 'b': next.bold = true; break;
    case 'i': next.italic = true; break;
    case 'u': next.underline = true; break;
    default: break;
  }
  Flush();
  open_.push_back(OpenTag{tag, current_, tag == 'a' ? next.link : -1});
  current_ = next;
  run_style_ = current_;
}

void StyleStack::Close(char tag) {
  // Closes the innermost open tag of this kind and everything opened after it.
  size_t k = open_.size();
  while (k > 0 && open_[k - 1].tag != tag) --k;
  if (k == 0) {
    out_.problems.push_back(std::string("stray {/") + tag + "}");
    return;
  }
  Flush();
  while (open_.size() >= k) {
    CloseLink(open_.back());
    current_ = open_.back().before;
    open_.pop_back();
  }
  run_style_ = current_;
}

// Ends the run being built at the end of the text (kept when it has some styling) and starts
// the next one there with the current style.
void StyleStack::Flush() {
  if (out_.text.size() > run_start_ && !run_style_.Plain()) {
    MarkupRun run;
    run.start = run_start_;
    run.end = out_.text.size();
    run.font = run_style_.font;
    run.color = run_style_.color;
    run.bold = run_style_.bold;
    run.italic = run_style_.italic;
    run.underline = run_style_.underline;
    run.link = run_style_.link;
    out_.runs.push_back(run);
  }
  run_start_ = out_.text.size();
  run_style_ = current_;
}

}  // namespace

MarkupText ParseMarkup(std::string_view source) {
  MarkupText out;
  StyleStack styles(out);
  size_t pos = 0;
  while (pos < source.size()) {
    const Token token = NextToken(source, pos, out.problems);
    if (token.is_tag) {
      styles.Apply(token);
    } else {
      out.text.append(token.text);
    }
  }
  styles.Finish();
  return out;
}

std::string StripMarkup(std::string_view source) { return ParseMarkup(source).text; }

}  // namespace kit
