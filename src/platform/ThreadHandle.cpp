/*
 * Runs a body on a std::thread and signals its end through a shared marker, since std::thread has
 * no timed join.
 */
#include "platform/ThreadHandle.h"

#include <system_error>

bool ThreadHandle::Start(std::function<void()> body) {
  if (thread_.joinable()) return false;
  auto done = std::make_shared<Done>();
  try {
    thread_ = std::thread([done, body = std::move(body)] {
      body();
      std::lock_guard<std::mutex> lock(done->lock);
      done->done = true;
      done->cv.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  // Stored only once the thread exists: after a failed start done_ stays null and WaitFor returns
  // true at once.
  done_ = std::move(done);
  return true;
}

bool ThreadHandle::WaitFor(uint32_t ms) {
  if (!done_) return true;
  std::unique_lock<std::mutex> lock(done_->lock);
  // The predicate covers a body that ended before the wait began.
  return done_->cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_->done; });
}

ThreadHandle::~ThreadHandle() {
  if (!thread_.joinable()) return;
  // The thread keeps its own share of the end marker, so it may outlive this object.
  if (WaitFor(0)) thread_.join();
  else thread_.detach();
}

void ThreadHandle::Close() {
  if (thread_.joinable()) thread_.join();
  done_.reset();
}
