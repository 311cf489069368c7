// The plan's task lists: every task in range order, the tasks handed out and the queue.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <vector>

#include "download/DownloadTypes.h"

class CTaskManager {
 public:
  CTaskManager() = default;
  virtual ~CTaskManager();
  CTaskManager(const CTaskManager&) = delete;
  CTaskManager& operator=(const CTaskManager&) = delete;

  // Removes the first queued task, marks it running and records it as handed out.
  virtual CTask* getOneTask();
  // Appends to the queue / the handed-out list: 0 for null, else 1.
  virtual int addToDoTask(CTask* task);
  virtual int addDoingTask(CTask* task);

  // Takes ownership; appends to the plan and to the handed-out list (finished) or the queue.
  int addTask(CTask* task);
  // Handed-out tasks that are neither finished nor running go back to the queue once
  // retryDue says so; always 1.
  int recycleFailedTasks();
  // For one worker that fetches every unfinished task at once: queued tasks join the handed-out
  // list, and every task not finished is marked running. Returns the first of them in plan
  // order (null when every task is finished).
  CTask* holdUnfinishedTasks();
  // Deletes every task and empties the lists.
  void clearTasks();

  bool isQueueEmpty() const { return m_todoList.empty(); }
  // Every handed-out task is finished.
  bool allHandedOutFinished() const;
  const std::list<CTask*>& handedOut() const { return m_doingList; }
  const std::vector<std::unique_ptr<CTask>>& allTasks() const { return m_allTasks; }

  int32_t TasksCount = 0;

 protected:
  // Whether a failed task may go back to the queue now (a derived plan may let it wait).
  virtual bool retryDue(const CTask* task) const;

  std::vector<std::unique_ptr<CTask>> m_allTasks;
  std::list<CTask*> m_doingList;
  std::deque<CTask*> m_todoList;
};
