/*
 * Moves tasks between a queue and a handed-out list while m_allTasks alone owns them; the other
 * two lists hold plain pointers. A task leaves the queue through getOneTask and returns through
 * recycleFailedTasks if it failed. No method takes a lock, although the task status is atomic.
 */
#include "download/CTaskManager.h"

CTaskManager::~CTaskManager() { clearTasks(); }

CTask* CTaskManager::getOneTask() {
  if (m_todoList.empty()) return nullptr;
  CTask* task = m_todoList.front();
  m_todoList.pop_front();
  task->TaskStatus.store(TASK_RUNNING);
  m_doingList.push_back(task);
  return task;
}

int CTaskManager::addToDoTask(CTask* task) {
  if (task == nullptr) return 0;
  m_todoList.push_back(task);
  return 1;
}

int CTaskManager::addDoingTask(CTask* task) {
  if (task == nullptr) return 0;
  m_doingList.push_back(task);
  return 1;
}

int CTaskManager::addTask(CTask* task) {
  if (task == nullptr) return 0;
  m_allTasks.emplace_back(task);
  if (task->TaskStatus.load() == TASK_FINISH) return addDoingTask(task);
  return addToDoTask(task);
}

// Finished tasks stay in the handed-out list, where allHandedOutFinished checks them. The iterator
// continues from what erase returns, because the erased one is invalid.
int CTaskManager::recycleFailedTasks() {
  for (auto it = m_doingList.begin(); it != m_doingList.end();) {
    int32_t status = (*it)->TaskStatus.load();
    if (status != TASK_FINISH && status != TASK_RUNNING && retryDue(*it)) {
      m_todoList.push_back(*it);
      it = m_doingList.erase(it);
    } else {
      ++it;
    }
  }
  return 1;
}

CTask* CTaskManager::holdUnfinishedTasks() {
  while (!m_todoList.empty()) {
    m_doingList.push_back(m_todoList.front());
    m_todoList.pop_front();
  }
  CTask* first = nullptr;
  for (const auto& task : m_allTasks) {
    if (task->TaskStatus.load() == TASK_FINISH) continue;
    task->TaskStatus.store(TASK_RUNNING);
    if (first == nullptr) first = task.get();
  }
  return first;
}

bool CTaskManager::retryDue(const CTask*) const { return true; }

bool CTaskManager::allHandedOutFinished() const {
  for (CTask* task : m_doingList) {
    if (task->TaskStatus.load() != TASK_FINISH) return false;
  }
  return true;
}

void CTaskManager::clearTasks() {
  // The pointer lists are emptied before their owner, so they never hold deleted tasks.
  m_doingList.clear();
  m_todoList.clear();
  m_allTasks.clear();
  TasksCount = 0;
}
