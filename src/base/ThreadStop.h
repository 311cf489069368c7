// The stop request of the work a thread does on someone's behalf: the install the user
// cancelled, the query of a window that closed. Whoever starts the work gives its thread a
// std::stop_token; long operations on that thread (every HTTP transfer, through the transfer
// policy of net/TransferPolicy.h) look at it and end early once a stop is requested. A thread
// without a token is never asked to stop.
#pragma once

#include <stop_token>

namespace base {

// The token of the work running on this thread; a token that never stops when none was set.
const std::stop_token& ThreadStopToken();

// True once a stop of this thread's work was requested.
inline bool ThreadStopRequested() { return ThreadStopToken().stop_requested(); }

// Gives this thread's work the token while the object lives; the token before it comes back
// afterwards.
class ScopedThreadStopToken {
 public:
  explicit ScopedThreadStopToken(std::stop_token token);
  ~ScopedThreadStopToken();
  ScopedThreadStopToken(const ScopedThreadStopToken&) = delete;
  ScopedThreadStopToken& operator=(const ScopedThreadStopToken&) = delete;

 private:
  std::stop_token m_previous;
};

}  // namespace base
