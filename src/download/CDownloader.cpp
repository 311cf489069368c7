#include "download/CDownloader.h"

#include <chrono>
#include <thread>

#include "base/ThreadStop.h"
#include "download/EngineLimits.h"
#include "download/RetryDelay.h"
#include "platform/SystemInfo.h"
#include "logging/Logging.h"

namespace {
void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

CDownloader::CDownloader(const char* remoteUrl, const char* localPath, const char* taskInfoPath,
                         int threadCount)
    : m_strRemoteUrl(remoteUrl != nullptr ? remoteUrl : ""),
      m_strLocalPath(localPath != nullptr ? localPath : ""),
      m_strTaskInfoPath(taskInfoPath != nullptr ? taskInfoPath : ""),
      m_nThreadCount(threadCount),
      m_taskManager(m_strRemoteUrl, m_strLocalPath, m_strTaskInfoPath),
      m_threadManager(m_strLocalPath) {
  m_downloadInfo.tick = platform::GetTickCount();
  m_taskManager.setFailureNote(&m_failures);
  m_threadManager.setFailureNote(&m_failures);
  m_threadManager.setStopToken(base::ThreadStopToken());
  // Every member exists by now; the supervisor idles until the state becomes DOWNLOADER_RUN.
  m_hThread.Start([this] { downloaderThread(this); });
}

CDownloader::~CDownloader() {
  if (m_hThread.Valid()) {
    // The supervisor leaves its loop only in this state, so it has to be set before the thread
    // handle is closed.
    setState(DOWNLOADER_STOP);
    m_hThread.Close();
  }
  m_threadManager.releaseAll();
  // The reader stops after the workers, which may still report writes to it, and before the tasks
  // are cleared, because its finishedPrefix callback walks them.
  if (m_digestReader) m_digestReader->Stop();
  m_taskManager.clearTasks();
}

void CDownloader::setDigestStream(std::vector<IPackageStreamSink*> sinks,
                                  std::function<void(int64_t)> onProgress,
                                  std::function<bool()> spareCpu, bool idlePriority) {
  m_digestSinks = std::move(sinks);
  m_onDigestProgress = std::move(onProgress);
  m_digestSpareCpu = std::move(spareCpu);
  m_digestIdlePriority = idlePriority;
}

bool CDownloader::finishDigests() { return m_digestReader && m_digestReader->Finish(); }

// Walks the ranges from cursor and returns the first offset not yet reached without a gap. With
// ranges 0 to 99 and 100 to 199, the first complete with a writeLimit of 100 and the second at
// 150, the cursor moves to 1 and the result is 150. The next call takes 100 from the range before
// the cursor and looks at the second range only. An empty plan gives 0.
int64_t CDownloader::finishedPrefix(size_t& cursor) const {
  // Ranges in plan order tile the package; complete ones are skipped once for all.
  const auto& tasks = m_taskManager.allTasks();
  int64_t prefix = 0;
  if (cursor > 0 && cursor <= tasks.size())
    prefix = static_cast<const CDownloadTask*>(tasks[cursor - 1].get())->writeLimit();
  while (cursor < tasks.size()) {
    const auto* task = static_cast<const CDownloadTask*>(tasks[cursor].get());
    // A range that does not begin where the last one ended leaves a gap, so the prefix ends here.
    if (task->StartPos != prefix) return prefix;
    // Loaded once, because a worker may advance it: the test and the returned value must use the
    // same position.
    const int64_t at = task->DownloadedPos.load();
    if (at != task->EndPos) return std::max(prefix, at);
    prefix = task->writeLimit();
    ++cursor;
  }
  return prefix;
}

void CDownloader::setState(int32_t state) {
  {
    // Storing under the lock keeps a waiter from missing the change between its check of the state
    // and its sleep.
    std::lock_guard<std::mutex> lock(m_infoLock);
    m_nState.store(state);
  }
  m_changed.notify_all();
}

void CDownloader::waitForChange(uint32_t ms) {
  std::unique_lock<std::mutex> lock(m_infoLock);
  // The state is tested before sleeping too, so a stop set earlier ends the call at once.
  m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                     [this] { return m_nState.load() == DOWNLOADER_STOP; });
}

DownloadInfo CDownloader::getDownloadInfo() const {
  std::lock_guard<std::mutex> lock(m_infoLock);
  return m_downloadInfo;
}

EnumErrorCode CDownloader::downloadInit(const std::string& tag) {
  // Without its supervisor a session would never make progress nor end: no download.
  if (!m_hThread.Valid()) {
    VQ_LOG << " [Error]: "
           << " download supervisor cannot start";
    return CREATE_THREADS_EMPTY;
  }
  EnumErrorCode result = m_taskManager.loadDownloadTask(tag);
  if (result != DOWNLOAD_SUCCESS) {
    VQ_LOG << " [Error]: "
           << "error to loadDownloadTask";
    return result;
  }
  if (!m_digestSinks.empty() && m_taskManager.ContentLength > 0) {
    DigestReader::Options options;
    options.sinks = m_digestSinks;
    options.onProgress = m_onDigestProgress;
    // A hook's yes lets every reader hash, its no none.
    if (m_digestSpareCpu)
      options.spareCores = [spare = m_digestSpareCpu] { return spare() ? 1e9 : 0.0; };
    options.idlePriority = m_digestIdlePriority;
    options.finishedPrefix = [this, cursor = size_t{0}]() mutable {
      return finishedPrefix(cursor);
    };
    m_digestReader =
        std::make_unique<DigestReader>(m_taskManager.ContentLength, std::move(options));
    m_threadManager.setWriteObserver(m_digestReader.get());
  }
  m_threadManager.wholeBodyFallback().setRangesOffered(m_taskManager.rangesOffered());
  int started = m_threadManager.createThreads(m_nThreadCount);
  if (started == -1) return OPEN_LOCAL_FILE_FAIL;
  if (started == 0) {
    VQ_LOG << " [Error]: "
           << " createThreads is empty";
    return CREATE_THREADS_EMPTY;
  }
  // Without its reader the session still downloads; the checks then read the file themselves.
  if (m_digestReader)
    m_digestReader->Start(m_threadManager.packageFd(), m_threadManager.writeLock());
  m_bStarted.store(false);
  return DOWNLOAD_SUCCESS;
}

// Sums the ranges from their atomics before taking the lock, so readers of the record wait only
// for the short copy. A second call within the same tick leaves the record as it is.
int CDownloader::updateDownloadInfo() {
  const uint32_t now = platform::GetTickCount();
  int64_t downloaded = 0;
  int32_t requests = 0;
  for (const auto& base : m_taskManager.allTasks()) {
    const auto* task = static_cast<const CDownloadTask*>(base.get());
    downloaded += task->DownloadedPos.load() - task->StartPos + 1;
    requests += task->RequestTimes.load();
  }
  std::lock_guard<std::mutex> lock(m_infoLock);
  if (now == m_downloadInfo.tick) return 1;
  // Unsigned 32-bit subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
  // gives 32.
  m_taskManager.DownloadTime += static_cast<uint32_t>(now - m_downloadInfo.tick);
  m_downloadInfo.tick = now;
  m_downloadInfo.downloaded = downloaded;
  m_downloadInfo.percent = DownloadPercent(downloaded, m_taskManager.ContentLength);
  m_downloadInfo.elapsed = m_taskManager.DownloadTime;
  m_downloadInfo.requests = requests;
  return 1;
}

bool CDownloader::allTasksComplete() const {
  const auto& tasks = m_taskManager.allTasks();
  if (tasks.empty()) return false;
  for (const auto& base : tasks) {
    const auto* task = static_cast<const CDownloadTask*>(base.get());
    // Both tests are needed: the status must say finished and the position must have reached the
    // last byte.
    if (task->TaskStatus.load() != TASK_FINISH || task->DownloadedPos.load() != task->EndPos)
      return false;
  }
  return true;
}

std::string& CDownloader::getCdnInfo(std::string& out) {
  out.clear();
  std::string remembered;
  std::string list;
  for (CTask* base : m_taskManager.handedOut()) {
    const auto* task = static_cast<const CDownloadTask*>(base);
    remembered = task->CdnResult.str();
    std::string trace = task->getCdnTrace();
    if (!trace.empty()) list += trace + ";";
  }
  if (!list.empty()) out = "T(" + remembered + ");C(" + list + ")";
  return out;
}

// Sets no stop state itself, so the supervisor must have ended before the call. Only the
// constructor starts a supervisor, so another download needs a new object.
int CDownloader::releaseDownload() {
  // The supervisor and the workers go first: nothing they use is freed under them.
  m_hThread.Close();
  m_threadManager.releaseAll();
  if (m_digestReader) m_digestReader->Stop();
  m_taskManager.clearTasks();
  setState(DOWNLOADER_IDLE);
  std::lock_guard<std::mutex> lock(m_infoLock);
  m_downloadInfo.tick = platform::GetTickCount();
  return 1;
}

unsigned CDownloader::downloaderThread(CDownloader* self) {
  CDownloadTaskManager& plan = self->m_taskManager;
  CDownloadThreadManager& pool = self->m_threadManager;
  double saves = 0.0;
  const uint32_t passMs = GetEngineLimits().supervisorPassMs;
  for (;;) {
    const int32_t state = self->m_nState.load();
    if (state == DOWNLOADER_STOP) {
      if (pool.isBusyEmpty()) break;
      pool.wholeBodyFallback().endTransfers();
      pool.recycleFreeThreads();
      plan.recycleFailedTasks();
      self->updateDownloadInfo();
      // Waiting for the running requests to end: a pass each time a worker finishes (or after
      // a short pause) instead of spinning.
      pool.waitActivity(passMs);
    } else if (state == DOWNLOADER_IDLE) {
      SleepMs(1);
    } else if (state == DOWNLOADER_RUN) {
      if (self->getDownloadInfo().percent / 10 > saves) {
        saves += 1;
        plan.saveTaskInfo(pool.packageFd(), &pool.writeFault());
        self->m_nRunningSaves.fetch_add(1);
      }
      if (plan.isQueueEmpty() && plan.allHandedOutFinished() && pool.isBusyEmpty()) {
        // The driver's watch and the supervisor's own next pass see the new state at once.
        self->setState(DOWNLOADER_STOP);
        VQ_LOG << " Download will stop";
        continue;
      }
      self->m_bStarted.store(true);
      pool.recycleFreeThreads();
      plan.recycleFailedTasks();
      self->updateDownloadInfo();
      WholeBodyFallback& whole = pool.wholeBodyFallback();
      if (whole.active()) {
        // The server ignores Range: no range is handed out any more. Once the range requests
        // have ended, one worker fetches the whole body (WholeBodyFallback.h).
        if (pool.isBusyEmpty() && whole.due(MonotonicMs())) {
          if (CTask* first = plan.holdUnfinishedTasks())
            pool.giveWholeTransfer(first, &plan.allTasks());
        }
      } else {
        while (!plan.isQueueEmpty() && pool.freeCount() > 0) {
          CTask* task = plan.getOneTask();
          pool.giveTaskToAThreadTodo(task);
        }
      }
      // The next pass comes when a worker finishes a range, at the latest after a short pause
      // that keeps the progress record fresh.
      pool.waitActivity(passMs);
    }
  }

  bool unfinished = false;
  for (const auto& task : plan.allTasks()) {
    if (task->TaskStatus.load() != TASK_FINISH) unfinished = true;
  }
  if (unfinished) {
    VQ_LOG << " Stopping Download,"
           << "Mission Failed";
    plan.saveTaskInfo(pool.packageFd());
  }
  pool.stopThreads();
  self->updateDownloadInfo();
  VQ_LOG << " Stopping Download,"
         << "Update DownloadInfo";
  plan.saveTaskInfo(pool.packageFd());
  VQ_LOG << " Download Stopped！";
  return 1;
}
