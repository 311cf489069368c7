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
  bool isTag = false;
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
  token.isTag = true;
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
  const size_t nextOpen = source.find('{', start + 1);
  if (close == std::string_view::npos || (nextOpen != std::string_view::npos && nextOpen < close)) {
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
  explicit StyleStack(MarkupText& out) : m_out(out) {}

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
    for (const OpenTag& open : m_open) {
      CloseLink(open);
      m_out.problems.push_back(std::string("unclosed {") + open.tag + "}");
    }
  }

 private:
  void Open(char tag, const std::string& arg);
  void Close(char tag);
  void Flush();

  void CloseLink(const OpenTag& open) {
    if (open.link >= 0) m_out.links[static_cast<size_t>(open.link)].end = m_out.text.size();
  }

  MarkupText& m_out;
  Style m_current;
  std::vector<OpenTag> m_open;
  size_t m_runStart = 0;
  Style m_runStyle;
};

void StyleStack::Open(char tag, const std::string& arg) {
  Style next = m_current;
  switch (tag) {
    case 'f':
      if (arg.empty()) {
        m_out.problems.push_back("{f} without a font number");
        return;
      }
      next.font = attr::ToInt(arg, -1);
      break;
    case 'c': {
      std::optional<uint32_t> color = attr::ToColor(arg);
      if (!color) {
        m_out.problems.push_back("bad colour {c " + arg + "}");
        return;
      }
      next.color = color;
      break;
    }
    case 'a': {
      MarkupLink link;
      link.start = m_out.text.size();
      link.end = m_out.text.size();
      link.target = arg;
      m_out.links.push_back(link);
      next.link = static_cast<int>(m_out.links.size() - 1);
      break;
    }
    case 'b': next.bold = true; break;
    case 'i': next.italic = true; break;
    case 'u': next.underline = true; break;
    default: break;
  }
  Flush();
  m_open.push_back(OpenTag{tag, m_current, tag == 'a' ? next.link : -1});
  m_current = next;
  m_runStyle = m_current;
}

void StyleStack::Close(char tag) {
  // Closes the innermost open tag of this kind and everything opened after it.
  size_t k = m_open.size();
  while (k > 0 && m_open[k - 1].tag != tag) --k;
  if (k == 0) {
    m_out.problems.push_back(std::string("stray {/") + tag + "}");
    return;
  }
  Flush();
  while (m_open.size() >= k) {
    CloseLink(m_open.back());
    m_current = m_open.back().before;
    m_open.pop_back();
  }
  m_runStyle = m_current;
}

// Ends the run being built at the end of the text (kept when it has some styling) and starts
// the next one there with the current style.
void StyleStack::Flush() {
  if (m_out.text.size() > m_runStart && !m_runStyle.Plain()) {
    MarkupRun run;
    run.start = m_runStart;
    run.end = m_out.text.size();
    run.font = m_runStyle.font;
    run.color = m_runStyle.color;
    run.bold = m_runStyle.bold;
    run.italic = m_runStyle.italic;
    run.underline = m_runStyle.underline;
    run.link = m_runStyle.link;
    m_out.runs.push_back(run);
  }
  m_runStart = m_out.text.size();
  m_runStyle = m_current;
}

}  // namespace

MarkupText ParseMarkup(std::string_view source) {
  MarkupText out;
  StyleStack styles(out);
  size_t pos = 0;
  while (pos < source.size()) {
    const Token token = NextToken(source, pos, out.problems);
    if (token.isTag) {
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
