#include "download/CThread.h"

#include <chrono>
#include <thread>

#include "logging/Logging.h"

CThread::CThread(CWriteLock* mutex) : m_hMutex(mutex) {}

CThread::~CThread() { stopAndJoin(); }

void CThread::stopAndJoin() {
  if (!m_hThread.Valid()) return;
  m_nStatus.store(THREAD_STOP);
  m_event.Set();
  m_hThread.Close();
}

int CThread::init() {
  if (m_hThread.Start([this] { ThreadFunc(this); })) return 1;
  VQ_LOG << "  creat thread error code =  " << -1;
  return 0;
}

int CThread::doTask(CTask* task) {
  VQ_LOG << "do task task id = " << task->TaskId.load()
         << "   task  sattus = " << task->TaskStatus.load()
         << "  thread status = " << m_nStatus.load();
  m_pTask.store(task);
  // The status is set before the event, so the woken worker always finds work.
  m_nStatus.store(THREAD_BUSY);
  m_event.Set();
  return 1;
}

unsigned CThread::ThreadFunc(CThread* self) {
  for (;;) {
    int32_t status = self->m_nStatus.load();
    if (status == THREAD_IDLE) {
      VQ_LOG << "wait befor thread" << std::this_thread::get_id();
      self->m_event.Wait();
      VQ_LOG << "wait after thread" << std::this_thread::get_id();
    } else if (status == THREAD_STOP) {
      return 1;
    } else if (status == THREAD_BUSY) {
      self->run();
      // Only a busy worker goes back to idle: a stop that came meanwhile is kept.
      int32_t busy = THREAD_BUSY;
      self->m_nStatus.compare_exchange_strong(busy, THREAD_IDLE);
      if (AutoResetEvent* activity = self->m_pActivity.load()) activity->Set();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
