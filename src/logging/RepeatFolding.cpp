#include "logging/RepeatFolding.h"

#include <easylogging++.h>

#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace logging {

namespace {

using Clock = std::chrono::steady_clock;

struct Recent {
  std::string text;
  Clock::time_point written;
  unsigned long long repeats = 0;
};

class Folder {
 public:
  FoldOptions Options() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_options;
  }
  void SetOptions(const FoldOptions& options) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_options = options;
  }

  void Emit(std::string text) {
    std::lock_guard<std::mutex> lock(m_lock);
    const Clock::time_point now = m_options.clock ? m_options.clock() : Clock::now();
    while (!m_recent.empty() && now - m_recent.front().written >= m_options.window) RetireOldest();
    if (auto it = m_index.find(text); it != m_index.end()) {
      ++it->second->repeats;
      return;
    }
    if (m_options.window.count() <= 0 || m_options.lines == 0) {
      Write(text);
      return;
    }
    while (m_recent.size() >= m_options.lines) RetireOldest();
    Write(text);
    m_recent.push_back(Recent{std::move(text), now, 0});
    m_index.emplace(m_recent.back().text, std::prev(m_recent.end()));
  }

  void Flush() {
    std::lock_guard<std::mutex> lock(m_lock);
    while (!m_recent.empty()) RetireOldest();
  }

 private:
  // Under m_lock, so lines reach the log in the order they were decided on.
  static void Write(const std::string& text) { CLOG(INFO, "default") << text; }

  void RetireOldest() {
    Recent& oldest = m_recent.front();
    if (oldest.repeats > 0) {
      Write(oldest.text + " \xE2\x80\xA6 repeated " + std::to_string(oldest.repeats) +
            (oldest.repeats == 1 ? " time" : " times"));
    }
    m_index.erase(oldest.text);
    m_recent.pop_front();
  }

  std::mutex m_lock;
  FoldOptions m_options;
  std::list<Recent> m_recent;  // oldest first
  std::unordered_map<std::string_view, std::list<Recent>::iterator> m_index;
};

Folder& TheFolder() {
  static Folder* folder = new Folder();  // outlives every static destructor that might log
  return *folder;
}

}  // namespace

FoldOptions GetFoldOptions() { return TheFolder().Options(); }
void SetFoldOptions(const FoldOptions& options) { TheFolder().SetOptions(options); }

LogLine::~LogLine() { TheFolder().Emit(m_text.str()); }

void FlushRepeats() { TheFolder().Flush(); }

}  // namespace logging
