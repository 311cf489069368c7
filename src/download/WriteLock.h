// The pool's write lock around each seek-and-write into the shared package file: an
// in-process mutex for the workers of this process plus the system-wide named mutex
// "mutex_for_downloadthread", so downloads in different processes serialise their writes too.
// Every wait is bounded (EngineLimits::writeLockWaitMs): a holder that never lets go (another
// process of ours that hangs) makes the write fail, never the download hang.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/NamedMutex.h"

class CWriteLock {
 public:
  CWriteLock();

  // Takes both locks, waiting at most EngineLimits::writeLockWaitMs in all. False, holding
  // nothing (and logged), when the time passed.
  bool acquire();
  void release();

  // Holds the lock for a scope when it could be taken.
  class Scoped {
   public:
    explicit Scoped(CWriteLock& lock) : m_lock(lock), m_held(lock.acquire()) {}
    ~Scoped() {
      if (m_held) m_lock.release();
    }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    bool held() const { return m_held; }

   private:
    CWriteLock& m_lock;
    bool m_held;
  };

 private:
  void releaseLocal();

  // The in-process part: held by one worker at a time (a flag under a mutex, so the wait can
  // have a limit).
  std::mutex m_stateMutex;
  std::condition_variable m_freed;
  bool m_held = false;  // guarded by m_stateMutex
  platform::NamedMutex m_named;
  bool m_namedUsable = false;
};
