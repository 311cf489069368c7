// One download of one package into one file: makes or resumes the plan, starts the workers, and
// runs a supervisor thread that hands out ranges, re-queues failed ones, keeps the progress
// record current and saves the plan at every further 10 percent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/CDownloadTaskManager.h"
#include "download/CDownloadThreadManager.h"
#include "download/DigestReader.h"
#include "download/DownloadTypes.h"
#include "platform/ThreadHandle.h"
#include "download/TransferFailure.h"

class CDownloader {
 public:
  // The workers' requests share the stop request of the constructing thread's work
  // (base/ThreadStop.h): a stopped install ends them at once.
  CDownloader(const char* remoteUrl, const char* localPath, const char* taskInfoPath,
              int threadCount);
  ~CDownloader();
  CDownloader(const CDownloader&) = delete;
  CDownloader& operator=(const CDownloader&) = delete;

  // Before downloadInit: the sinks a background reader feeds the package to, in file order,
  // while the session runs (none: no reader), a test hook called on the readers' threads,
  // whether the readers may hash while the download runs (null: DigestReader's own gauge), and
  // whether they run at idle priority (DigestReader::Options::idlePriority).
  void setDigestStream(std::vector<IPackageStreamSink*> sinks,
                       std::function<void(int64_t)> onProgress, std::function<bool()> spareCpu,
                       bool idlePriority);
  // Once every range is complete: the rest is read and the results delivered when the file is
  // still the one that was read; true when they were. False without readers. A second call
  // gives the first one's answer.
  bool finishDigests();

  // Before downloadInit: the size the configuration announced (0: none; see
  // CDownloadTaskManager::setAnnouncedSize).
  void setAnnouncedSize(int64_t size) { m_taskManager.setAnnouncedSize(size); }
  // 1 when the plan is ready and workers run; 6 or 13 (plan), 7 or 8 (workers; 8 also when the
  // supervisor thread could not be started).
  EnumErrorCode downloadInit(const std::string& tag);
  // Refreshes the progress record; always 1.
  int updateDownloadInfo();
  // The CDN summary of the handed-out tasks: "T(<result>);C(<trace>;...)" or empty.
  std::string& getCdnInfo(std::string& out);
  // Frees the plan, the file and the threads once the supervisor has ended; always 1.
  int releaseDownload();

  // State control by the driving thread (and the supervisor).
  void setState(int32_t state);
  int32_t getState() const { return m_nState.load(); }
  // Waits up to ms for the state to become DOWNLOADER_STOP or for the next progress refresh.
  void waitForChange(uint32_t ms);
  // Waits up to ms for the supervisor to end; true when it has.
  bool waitSupervisor(uint32_t ms) { return m_hThread.WaitFor(ms); }

  DownloadInfo getDownloadInfo() const;
  // The errno of the first failed write of the package in this session; 0 while none failed.
  int writeFault() { return m_threadManager.writeFault().Error(); }
  // The bytes of the package the workers received in this session (written or not yet).
  int64_t receivedBytes() const { return m_threadManager.receivedBytes(); }
  bool started() const { return m_bStarted.load(); }
  // Every range of a non-empty plan is finished and has all its bytes.
  bool allTasksComplete() const;
  int32_t tasksCount() const { return m_taskManager.TasksCount; }
  int64_t contentLength() const { return m_taskManager.ContentLength; }

  // The supervisor's procedure; returns 1.
  static unsigned downloaderThread(CDownloader* self);
  // End of the contiguous finished part of the package; cursor: ranges known complete (the
  // reader's thread keeps it between calls).
  int64_t finishedPrefix(size_t& cursor) const;

  CDownloadTaskManager& taskManager() { return m_taskManager; }
  // The session's last failed request (the size probe's or a worker's).
  TransferFailure lastFailure() const { return m_failures.Last(); }
  CDownloadThreadManager& threadManager() { return m_threadManager; }
  // Number of plan saves made while the session ran (tests).
  int savesWhileRunning() const { return m_nRunningSaves.load(); }

 private:
  std::string m_strRemoteUrl;
  std::string m_strLocalPath;
  std::string m_strTaskInfoPath;
  int32_t m_nThreadCount;
  std::atomic<int32_t> m_nState{DOWNLOADER_IDLE};
  ThreadHandle m_hThread;
  std::atomic<bool> m_bStarted{false};
  mutable std::mutex m_infoLock;
  std::condition_variable m_changed;
  uint64_t m_nRefreshes = 0;  // guarded by m_infoLock
  DownloadInfo m_downloadInfo;
  TransferFailureNote m_failures;  // before the plan and the pool, which note into it
  std::vector<IPackageStreamSink*> m_digestSinks;
  std::function<void(int64_t)> m_onDigestProgress;
  std::function<bool()> m_digestSpareCpu;
  bool m_digestIdlePriority = true;
  CDownloadTaskManager m_taskManager;
  // Declared before the pool: its workers may point at it until they are freed.
  std::unique_ptr<DigestReader> m_digestReader;
  CDownloadThreadManager m_threadManager;
  std::atomic<int> m_nRunningSaves{0};
};
