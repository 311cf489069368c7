#include "platform/ThreadHandle.h"

#include <system_error>

bool ThreadHandle::Start(std::function<void()> body) {
  if (m_thread.joinable()) return false;
  auto done = std::make_shared<Done>();
  try {
    m_thread = std::thread([done, body = std::move(body)] {
      body();
      std::lock_guard<std::mutex> lock(done->lock);
      done->done = true;
      done->cv.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  m_done = std::move(done);
  return true;
}

bool ThreadHandle::WaitFor(uint32_t ms) {
  if (!m_done) return true;
  std::unique_lock<std::mutex> lock(m_done->lock);
  return m_done->cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done->done; });
}

ThreadHandle::~ThreadHandle() {
  if (!m_thread.joinable()) return;
  // The thread keeps its own share of the end marker, so it may outlive this object.
  if (WaitFor(0)) m_thread.join();
  else m_thread.detach();
}

void ThreadHandle::Close() {
  if (m_thread.joinable()) m_thread.join();
  m_done.reset();
}
