// Vocabulary of the download engine: result codes, range tasks, status values and the
// progress record of a download session.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "download/SharedText.h"

// Results of starting a download session and of the download driver. Only these values are
// produced; callers treat anything else as an unknown download failure.
enum EnumErrorCode : int {
  DOWNLOAD_SUCCESS = 1,
  GET_CONTENT_LENGTH_FAIL = 6,
  OPEN_LOCAL_FILE_FAIL = 7,
  CREATE_THREADS_EMPTY = 8,
  NETWORK_NOT_ALIVE = 9,
  NO_SPEED_TIMEOUT = 10,
  CDN_FAIL = 11,
  LENGTH_LESS_THAN_REMOTE = 12,
  TOO_MANY_REDIRECTS = 13,
  LOCAL_FILE_INVALID = 15,
};

// True for the values above.
bool IsKnownDownloadResult(int code);
// The name of a result ("DOWNLOAD_SUCCESS"...), "UNKNOWN" for any other value.
const char* DownloadResultName(int code);

// Task status (also stored as plain integers in the task-info file).
enum TaskStatus : int32_t { TASK_WAIT = 0, TASK_FINISH = 1, TASK_FAIL = 2, TASK_RUNNING = 3 };

// Worker thread status.
enum ThreadStatus : int32_t { THREAD_STOP = 0, THREAD_BUSY = 1, THREAD_IDLE = 2 };

// Download session states.
enum DownloaderState : int32_t { DOWNLOADER_STOP = 0, DOWNLOADER_RUN = 1, DOWNLOADER_IDLE = 2 };

// Size of one planned range: 4 MiB.
inline constexpr int64_t kDownloadTaskSize = 4194304;
// Sizes the engine accepts as a package: 1 byte up to this (1 TiB).
inline constexpr int64_t kMaxPackageSize = int64_t(1) << 40;

// The generic task handed to a worker. Both fields are read and written by the supervisor and
// the workers at the same time.
class CTask {
 public:
  virtual ~CTask() = default;
  std::atomic<int32_t> TaskStatus{TASK_WAIT};
  std::atomic<int32_t> TaskId{0};
};

// One byte range of the package.
class CDownloadTask : public CTask {
 public:
  // The same for (nearly) every task of a plan: shared, not copied (SharedText.h).
  SharedText RemotePath;
  SharedText LocalPath;
  SharedText CdnResult;
  int64_t StartPos = 0;
  // Last byte of the range (inclusive); for the last task of a plan the content length itself.
  int64_t EndPos = 0;
  // Next offset to write; the range is complete when it equals EndPos. Published by the worker
  // that holds the task and read by the supervisor while the transfer runs.
  std::atomic<int64_t> DownloadedPos{0};
  int64_t ContentLength = 0;
  std::atomic<int32_t> RequestTimes{0};
  // Failed requests since the last one that brought bytes, and when (MonotonicMs) the range may
  // be handed out again after the last failure. Written by the worker that holds the task.
  std::atomic<int32_t> FailedInARow{0};
  std::atomic<int64_t> RetryAt{0};

  // CDN data-centre codes and cache states seen by this task's range requests. Written by the
  // worker's header callback, read by whoever summarises the session.
  std::string getCdnTrace() const;
  void setCdnTrace(std::string trace);

  // One past the last byte this task must write: EndPos + 1 for a full range, EndPos for the
  // last range of a plan (whose EndPos is the content length).
  int64_t writeLimit() const { return EndPos >= ContentLength ? EndPos : EndPos + 1; }

 private:
  mutable std::mutex m_traceLock;
  std::string CdnTrace;
};

// Progress record of a download session.
struct DownloadInfo {
  uint32_t tick = 0;       // GetTickCount of the last refresh
  int64_t downloaded = 0;  // sum over tasks of (DownloadedPos - StartPos + 1)
  double percent = 0.0;    // truncated to two decimals
  int64_t elapsed = 0;     // total download time of the plan, ms
  int32_t requests = 0;    // sum of RequestTimes

  // Bytes per second: 0 when elapsed is 0, else (downloaded / elapsed) * 1000.
  int64_t getAverageSpeed() const { return elapsed == 0 ? 0 : (downloaded / elapsed) * 1000; }
};

// percent of DownloadInfo: integer part of (downloaded / contentLength * 10000) / 100;
// 0 when the content length is not known.
double DownloadPercent(int64_t downloaded, int64_t contentLength);
