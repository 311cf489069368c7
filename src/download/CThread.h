// A pool worker: sleeps on its event until it is given a task, runs it through run() and goes
// back to sleep.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/AutoResetEvent.h"
#include "download/DownloadTypes.h"
#include "platform/ThreadHandle.h"

class CWriteLock;

class CThread {
 public:
  explicit CThread(CWriteLock* mutex);
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  virtual int run() = 0;

  // Starts the thread: 1 when it started, else 0.
  int init();
  // Hands a task over and wakes the worker; always 1.
  int doTask(CTask* task);
  // The thread procedure; returns 1 when the worker stops.
  static unsigned ThreadFunc(CThread* self);

  int32_t getStatus() const { return m_nStatus.load(); }
  void setStatus(int32_t status) { m_nStatus.store(status); }
  CTask* getTask() const { return m_pTask.load(); }
  void signal() { m_event.Set(); }
  // An event the worker sets each time it finishes a task (the pool's activity event).
  void setActivityEvent(AutoResetEvent* event) { m_pActivity.store(event); }
  ThreadHandle& handle() { return m_hThread; }

 protected:
  // Tells the thread to stop and joins it; derived workers call it first in their destructor so
  // run() never outlives the object.
  void stopAndJoin();

  ThreadHandle m_hThread;
  std::atomic<int32_t> m_nStatus{THREAD_IDLE};
  std::atomic<CTask*> m_pTask{nullptr};
  CWriteLock* m_hMutex;
  AutoResetEvent m_event;
  std::atomic<AutoResetEvent*> m_pActivity{nullptr};
};
