// An auto-reset event: Set wakes one waiter (or the next one to wait) and the event resets as
// the waiter passes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class AutoResetEvent {
 public:
  void Set() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_signalled = true;
    }
    m_cv.notify_one();
  }
  // Waits until signalled; consumes the signal.
  void Wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait(lock, [this] { return m_signalled; });
    m_signalled = false;
  }
  // Waits at most ms; true when the signal came (and was consumed).
  bool WaitFor(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_signalled; }))
      return false;
    m_signalled = false;
    return true;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_signalled = false;
};
