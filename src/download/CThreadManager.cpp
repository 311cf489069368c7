/*
 * Keeps started workers and lends them to tasks. giveTaskToAThreadTodo moves a worker from the
 * free list to the busy list, and it comes back only when recycleFreeThreads is called, so a
 * caller has to run that between rounds. m_workers owns the workers; the two lists only point at
 * them.
 */
#include "download/CThreadManager.h"

#include "download/EngineLimits.h"
#include "logging/Logging.h"

namespace {
// A worker that only goes back to sleep; the generic pool's stand-in.
class CIdleThread : public CThread {
 public:
  using CThread::CThread;
  ~CIdleThread() override { stopAndJoin(); }
  int run() override { return 1; }
};
}  // namespace

// The workers signal m_activity, which is destroyed before m_workers, so they are joined here
// while it still exists.
CThreadManager::~CThreadManager() { releaseThreads(); }

int CThreadManager::createThreads(int count) {
  for (int i = 0; i < count; ++i) {
    auto worker = std::make_unique<CIdleThread>(m_hMutex);
    worker->setActivityEvent(&m_activity);
    if (worker->init() == 1) adopt(std::move(worker));
  }
  // Counts the whole pool: 4 started now after 2 earlier gives 6. A worker whose init failed is
  // dropped and not counted.
  return static_cast<int>(m_workers.size());
}

void CThreadManager::adopt(std::unique_ptr<CThread> worker) {
  // The pointer is taken first because the move below empties worker.
  m_freeList.push_back(worker.get());
  m_workers.push_back(std::move(worker));
}

CThread* CThreadManager::getOneFreeThreads() {
  if (m_freeList.empty()) {
    VQ_LOG << "is no free threads";
    return nullptr;
  }
  CThread* worker = m_freeList.back();
  m_freeList.pop_back();
  return worker;
}

int CThreadManager::giveTaskToAThreadTodo(CTask* task) {
  CThread* worker = getOneFreeThreads();
  if (worker == nullptr) {
    VQ_LOG << "get free thread is null" << (task != nullptr ? task->TaskId.load() : 0);
    return 0;
  }
  worker->doTask(task);
  m_busyList.push_back(worker);
  return 1;
}

int CThreadManager::recycleFreeThreads() {
  for (auto it = m_busyList.begin(); it != m_busyList.end();) {
    // doTask sets the busy status before the worker is listed here, so idle means its run() has
    // returned.
    if ((*it)->getStatus() == THREAD_IDLE) {
      m_freeList.push_back(*it);
      it = m_busyList.erase(it);
    } else {
      ++it;
    }
  }
  return 1;
}

int CThreadManager::stopThreads() {
  for (CThread* worker : m_freeList) {
    // Status before signal: the woken worker reads it next and would otherwise go back to waiting.
    worker->setStatus(THREAD_STOP);
    worker->signal();
  }
  VQ_LOG << "start wait threads eixt";
  const uint32_t waitMs = GetEngineLimits().threadStopWaitMs;
  for (auto& worker : m_workers) worker->handle().WaitFor(waitMs);
  VQ_LOG << "end wait threads eixt";
  return 1;
}

void CThreadManager::releaseThreads() {
  m_freeList.clear();
  m_busyList.clear();
  m_workers.clear();  // each worker joins its thread before it goes
}
