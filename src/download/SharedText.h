// A text that the tasks of one plan hold alike (the package address, the package path, the CDN
// result): the plan keeps one copy and its tasks share it, so a plan costs a few bytes per range
// for these texts however long they are and however many ranges there are. The text never
// changes once made; copies share it, and reading it is safe from any thread.
#pragma once

#include <memory>
#include <ostream>
#include <string>

class SharedText {
 public:
  SharedText() = default;
  // A new text (not shared with anything yet).
  SharedText(std::string text)  // NOLINT: a text stands where a SharedText is asked for
      : m_text(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT: as above

  const std::string& str() const { return m_text ? *m_text : Empty(); }
  const char* c_str() const { return str().c_str(); }
  bool empty() const { return str().empty(); }
  size_t size() const { return str().size(); }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.str();
  }

 private:
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> m_text;
};
