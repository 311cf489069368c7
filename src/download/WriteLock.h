// The pool's write lock around each seek-and-write into the shared package file: an
// in-process mutex for the workers of this process plus the system-wide named mutex
// "mutex_for_downloadthread", so downloads in different processes serialise their writes too.
#pragma once

#include <mutex>

#include "platform/NamedMutex.h"

class CWriteLock {
 public:
  CWriteLock();
  void lock();
  void unlock();

 private:
  std::mutex m_local;
  platform::NamedMutex m_named;
  bool m_namedUsable = false;
};
