// A small pool of workers: a free list, a busy list and the started threads.
#pragma once

#include <list>
#include <memory>
#include <vector>

#include "platform/AutoResetEvent.h"
#include "download/CThread.h"

class CWriteLock;

class CThreadManager {
 public:
  CThreadManager() = default;
  virtual ~CThreadManager();
  CThreadManager(const CThreadManager&) = delete;
  CThreadManager& operator=(const CThreadManager&) = delete;

  // Starts count plain workers; the number started.
  virtual int createThreads(int count);

  // The most recently freed worker, removed from the free list; null when there is none.
  CThread* getOneFreeThreads();
  // 1 when a free worker took the task, 0 when none was free.
  int giveTaskToAThreadTodo(CTask* task);
  // Busy workers that went idle return to the free list; always 1.
  int recycleFreeThreads();
  // Tells every free worker to stop and waits for the threads; always 1.
  int stopThreads();
  // Joins and frees every worker and empties the lists.
  void releaseThreads();

  // Waits up to ms for a worker to finish a task (returns at once when one finished since the
  // last wait).
  void waitActivity(uint32_t ms) { m_activity.WaitFor(ms); }

  bool isBusyEmpty() const { return m_busyList.empty(); }
  size_t freeCount() const { return m_freeList.size(); }
  size_t busyCount() const { return m_busyList.size(); }
  size_t handleCount() const { return m_workers.size(); }

 protected:
  // Adds a started worker to the pool.
  void adopt(std::unique_ptr<CThread> worker);

  std::list<CThread*> m_freeList;
  std::list<CThread*> m_busyList;
  std::vector<std::unique_ptr<CThread>> m_workers;  // every started worker, in start order
  CWriteLock* m_hMutex = nullptr;
  AutoResetEvent m_activity;
};
