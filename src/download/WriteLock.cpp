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
  if (!m_local.try_lock_until(deadline)) {
    VQ_LOG << " Package write lock not free within " << limit.count() << " ms";
    return false;
  }
  if (!m_namedUsable) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (m_named.Lock(static_cast<int>(std::max<int64_t>(left.count(), 0)))) return true;
  m_local.unlock();
  VQ_LOG << " Package write lock mutex_for_downloadthread not free within " << limit.count()
         << " ms";
  return false;
}

void CWriteLock::release() {
  if (m_namedUsable) m_named.Unlock();
  m_local.unlock();
}
