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
      std::lock_guard<std::mutex> lock(lock_);
      signalled_ = true;
    }
    cv_.notify_one();
  }
  // Waits until signalled; consumes the signal.
  void Wait() {
    std::unique_lock<std::mutex> lock(lock_);
    cv_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
  }
  // Waits at most ms; true when the signal came (and was consumed).
  bool WaitFor(uint32_t ms) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_; }))
      return false;
    signalled_ = false;
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool signalled_ = false;
};
