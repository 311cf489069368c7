#include "download/WriteLock.h"

CWriteLock::CWriteLock() : m_named("mutex_for_downloadthread") {
  // Opening the lock file without taking it; a runtime folder that cannot hold lock files
  // leaves only the in-process lock.
  m_namedUsable = m_named.CreateOwned();
  if (m_namedUsable && m_named.Owned()) m_named.Unlock();
}

void CWriteLock::lock() {
  m_local.lock();
  if (m_namedUsable) m_named.Lock(-1);
}

void CWriteLock::unlock() {
  if (m_namedUsable) m_named.Unlock();
  m_local.unlock();
}
