// Repeated lines of the process log are folded: a line identical to one written less than a fold
// window ago is counted instead of written, and once that window has passed the count follows as
// one line, the text and " … repeated N times". A server that fails every request for minutes
// then adds a few lines per window instead of megabytes, and the log still tells what happened
// and how often.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <sstream>
#include <string>

namespace logging {

struct FoldOptions {
  std::chrono::milliseconds window{30000};  // 0: nothing is folded
  size_t lines = 256;  // distinct recent lines remembered; the oldest goes (with its count) first
  std::function<std::chrono::steady_clock::time_point()> clock;  // empty: the steady clock
};
FoldOptions GetFoldOptions();
void SetFoldOptions(const FoldOptions& options);

// One line of the logger "default" (VQ_LOG), handed to the folding when the statement ends.
class LogLine {
 public:
  LogLine() = default;
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;
  std::ostream& Stream() { return m_text; }

 private:
  std::ostringstream m_text;
};

// Writes the counts of every line folded so far and forgets the lines, so the next occurrence is
// written in full (at the end of the run, before the log is read or another log file begins).
void FlushRepeats();

}  // namespace logging
