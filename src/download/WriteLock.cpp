#include "download/WriteLock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "download/EngineLimits.h"
#include "logging/Logging.h"

CWriteLock::CWriteLock() : m_named("mutex_for_downloadthread") {
  // Opening the lock file without taking it; a runtime folder that cannot hold lock files
  // leaves only the in-process lock.
  m_namedUsable = m_named.CreateOwned();
  if (m_namedUsable && m_named.Owned()) m_named.Unlock();
}

bool CWriteLock::acquire() {
  using Clock = std::chrono::steady_clock;
  const auto limit = std::chrono::milliseconds(GetEngineLimits().writeLockWaitMs);
  const auto deadline = Clock::now() + limit;
  {
    std::unique_lock<std::mutex> lock(m_stateMutex);
    if (!m_freed.wait_until(lock, deadline, [this] { return !m_held; })) {
      VQ_LOG << " Package write lock not free within " << limit.count() << " ms";
      return false;
    }
    m_held = true;
  }
  if (!m_namedUsable) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (m_named.Lock(static_cast<int>(std::max<int64_t>(left.count(), 0)))) return true;
  releaseLocal();
  VQ_LOG << " Package write lock mutex_for_downloadthread not free within " << limit.count()
         << " ms";
  return false;
}

void CWriteLock::release() {
  if (m_namedUsable) m_named.Unlock();
  releaseLocal();
}

void CWriteLock::releaseLocal() {
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_held = false;
  }
  m_freed.notify_one();
}
