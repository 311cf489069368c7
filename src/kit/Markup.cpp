#include "kit/Markup.h"

#include "kit/Attributes.h"

namespace kit {
namespace {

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
struct Open {
  char tag;
  Style before;
  int link;  // the link this tag opened, -1 for other tags
};

}  // namespace

MarkupText ParseMarkup(std::string_view src) {
  MarkupText out;
  Style cur;
  std::vector<Open> stack;
  size_t run_start = 0;
  Style run_style;

  auto flush = [&]() {
    if (out.text.size() > run_start && !run_style.Plain()) {
      MarkupRun r;
      r.start = run_start;
      r.end = out.text.size();
      r.font = run_style.font;
      r.color = run_style.color;
      r.bold = run_style.bold;
      r.italic = run_style.italic;
      r.underline = run_style.underline;
      r.link = run_style.link;
      out.runs.push_back(r);
    }
    run_start = out.text.size();
    run_style = cur;
  };
  auto close_link = [&](const Open& o) {
    if (o.link >= 0) out.links[static_cast<size_t>(o.link)].end = out.text.size();
  };

  size_t i = 0;
  while (i < src.size()) {
    char c = src[i];
    if (c != '{') {
      out.text.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < src.size() && src[i + 1] == '{') {
      out.text.push_back('{');
      i += 2;
      continue;
    }
    if (i + 1 >= src.size() || src[i + 1] == ' ' || src[i + 1] == '\t' || src[i + 1] == '\n') {
      out.text.push_back(c);  // a brace before a blank is plain text: "a { b } c"
      ++i;
      continue;
    }
    size_t close = src.find('}', i + 1);
    size_t next_open = src.find('{', i + 1);
    if (close == std::string_view::npos || (next_open != std::string_view::npos && next_open < close)) {
      out.problems.push_back("unterminated tag at offset " + std::to_string(i));
      out.text.push_back(c);
      ++i;
      continue;
    }
    std::string_view body = src.substr(i + 1, close - i - 1);
    std::string tag = attr::Trim(body);
    bool closing = !tag.empty() && tag[0] == '/';
    std::string name = closing ? attr::Trim(std::string_view(tag).substr(1)) : tag;
    std::string arg;
    size_t sp = name.find(' ');
    if (sp != std::string::npos) {
      arg = attr::Trim(std::string_view(name).substr(sp + 1));
      name = name.substr(0, sp);
    }
    name = attr::ToLower(name);
    bool known = name.size() == 1 && std::string_view("fcabuin").find(name[0]) != std::string_view::npos;
    if (!known) {
      out.problems.push_back("unknown tag {" + std::string(body) + "}");
      out.text.append(src.substr(i, close - i + 1));
      i = close + 1;
      continue;
    }
    char t = name[0];
    i = close + 1;
    if (t == 'n') {
      out.text.push_back('\n');
      continue;
    }
    if (closing) {
      // Close the innermost open tag of this kind and everything opened after it.
      size_t k = stack.size();
      while (k > 0 && stack[k - 1].tag != t) --k;
      if (k == 0) {
        out.problems.push_back(std::string("stray {/") + t + "}");
        continue;
      }
      flush();
      for (size_t j = stack.size(); j >= k; --j) {
        close_link(stack[j - 1]);
        cur = stack[j - 1].before;
        if (j == k) break;
      }
      stack.resize(k - 1);
      run_style = cur;
      continue;
    }
    Style next = cur;
    switch (t) {
      case 'f': {
        if (arg.empty()) {
          out.problems.push_back("{f} without a font number");
          continue;
        }
        next.font = attr::ToInt(arg, -1);
        break;
      }
      case 'c': {
        auto col = attr::ToColor(arg);
        if (!col) {
          out.problems.push_back("bad colour {c " + arg + "}");
          continue;
        }
        next.color = col;
        break;
      }
      case 'a': {
        MarkupLink link;
        link.start = out.text.size();
        link.end = out.text.size();
        link.target = arg;
        out.links.push_back(link);
        next.link = static_cast<int>(out.links.size() - 1);
        break;
      }
      case 'b': next.bold = true; break;
      case 'i': next.italic = true; break;
      case 'u': next.underline = true; break;
      default: break;
    }
    flush();
    stack.push_back(Open{t, cur, t == 'a' ? next.link : -1});
    cur = next;
    run_style = cur;
  }
  // Tags left open end with the text.
  flush();
  for (const Open& o : stack) {
    close_link(o);
    out.problems.push_back(std::string("unclosed {") + o.tag + "}");
  }
  return out;
}

std::string StripMarkup(std::string_view source) { return ParseMarkup(source).text; }

}  // namespace kit
