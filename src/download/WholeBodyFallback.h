// A server that ignores Range (Python's http.server, some simple hosts and proxies) answers every
// range request with 200 and the whole package. Asking again cannot change that, so once it is
// clear the session stops handing out ranges and fetches the package in one sequential transfer
// of the whole body, written from byte 0 (bytes the package already holds are skipped). The
// plan keeps its ranges, each advanced as the stream passes it, so an interrupted transfer
// leaves a plan that resumes without loss. The MD5 and the signature check still decide about
// the file.
//
// It is clear when no range of the session was answered as asked (206) and either the size
// probe offered no ranges ("Accept-Ranges: bytes") or a second whole answer came: a server that
// offers ranges but answered one request with the whole file (a glitch) keeps its ranges.
//
// Shared by the workers (who report answers and run the whole transfer) and the supervisor (who
// starts it); every member is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>

class WholeBodyFallback {
 public:
  // Before the session runs: whether the size probe's answer offered ranges (true when unknown).
  void setRangesOffered(bool offered) { m_rangesOffered.store(offered); }
  // A range request was answered as asked.
  void notePartialAnswer() { m_partialSeen.store(true); }
  // A range request was answered with 200 and the whole package. True when the session falls
  // back now or did before; the first time it does, this logs it.
  bool noteWholeAnswer();
  // Whether the session fetches the whole body instead of ranges (for the rest of its life).
  bool active() const { return m_active.load(); }

  // Whether the next whole transfer may start at now (monotonic ms).
  bool due(int64_t now) const { return m_retryAt.load() <= now; }
  // A whole transfer failed at now: the next one waits as a failed range would (RetryDelay.h);
  // broughtBytes starts the count again. Returns the time it may start.
  int64_t noteFailure(bool broughtBytes, int64_t now);
  // A whole transfer succeeded.
  void noteSuccess() { m_failedInARow.store(0); }

  // The session stops: a running whole transfer ends now (a range request ends within its own
  // time limit, a whole transfer may run for long).
  void endTransfers() { m_end.request_stop(); }
  std::stop_token endToken() const { return m_end.get_token(); }

 private:
  std::atomic<bool> m_rangesOffered{true};
  std::atomic<bool> m_partialSeen{false};
  std::atomic<int> m_wholeAnswers{0};
  std::atomic<bool> m_active{false};
  std::atomic<int> m_failedInARow{0};
  std::atomic<int64_t> m_retryAt{0};
  std::stop_source m_end;
};
