// Vocabulary of the download engine: result codes, range tasks, status values and the
// progress record of a download session.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/FlowErrors.h"

#include "download/SharedText.h"

// Results of starting a download session and of the download driver. Only these values are
// produced; callers treat anything else as an unknown download failure. kDownloadResultTable
// below says what each one means to the install flow and the window.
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

// The message box the main window shows when the last attempt of a download failed.
enum class DownloadFailureBox : uint8_t {
  kNone,             // the success: no box
  kUrlFail,          // MSG_URL_FAIL, for every failure without a box of its own
  kInternetFail,     // MSG_INTERNET_FAIL
  kInternetTimeout,  // MSG_INTERNET_TIMEOUT
};

struct DownloadResultInfo {
  EnumErrorCode value;
  std::string_view name;
  // The flow error of a failed attempt with this result (none for the success).
  std::optional<FlowError> flowError;
  // What the window shows after the last failed attempt (UM_DOWNLOAD_FAILED with the result).
  DownloadFailureBox box;
  // The window also counts one more request of the product (the request counter).
  bool countsRequest;
  std::string_view when;  // what ends a session with this result
};

inline constexpr DownloadResultInfo kDownloadResultTable[] = {
    {DOWNLOAD_SUCCESS, "DOWNLOAD_SUCCESS", std::nullopt, DownloadFailureBox::kNone, false,
     "every range in place, file checked"},
    {GET_CONTENT_LENGTH_FAIL, "GET_CONTENT_LENGTH_FAIL", FlowError::DL012,
     DownloadFailureBox::kUrlFail, false, "no usable size after 5 probes"},
    {OPEN_LOCAL_FILE_FAIL, "OPEN_LOCAL_FILE_FAIL", FlowError::DL027, DownloadFailureBox::kUrlFail,
     false,
     "the package file cannot be opened, or a write into it failed (a full disk is told with "
     "UM_NO_SPACE instead)"},
    {CREATE_THREADS_EMPTY, "CREATE_THREADS_EMPTY", FlowError::DL028, DownloadFailureBox::kUrlFail,
     false, "no worker thread started"},
    {NETWORK_NOT_ALIVE, "NETWORK_NOT_ALIVE", FlowError::DL010, DownloadFailureBox::kInternetFail,
     false, "no usable network interface"},
    {NO_SPEED_TIMEOUT, "NO_SPEED_TIMEOUT", FlowError::DL011, DownloadFailureBox::kInternetTimeout,
     false, "no new byte, or less than 1 KiB/s, within the stall limit"},
    {CDN_FAIL, "CDN_FAIL", FlowError::DL029, DownloadFailureBox::kInternetTimeout, true,
     "too many failed requests against a CDN address"},
    {LENGTH_LESS_THAN_REMOTE, "LENGTH_LESS_THAN_REMOTE", FlowError::DL030,
     DownloadFailureBox::kUrlFail, false, "the session ended with bytes missing"},
    {TOO_MANY_REDIRECTS, "TOO_MANY_REDIRECTS", FlowError::DL022, DownloadFailureBox::kUrlFail,
     false, "the probe's redirect chain was too long"},
    {LOCAL_FILE_INVALID, "LOCAL_FILE_INVALID", FlowError::DL031, DownloadFailureBox::kUrlFail,
     false, "the finished file is missing, too small or shorter than the package"},
};

// Every other value, an unknown failure: its flow error and the window's box.
inline constexpr FlowError kOtherDownloadResultFlowError = FlowError::DL017;
inline constexpr DownloadFailureBox kOtherDownloadResultBox = DownloadFailureBox::kUrlFail;

// The row of a value; nullptr for a value the engine does not produce.
constexpr const DownloadResultInfo* FindDownloadResult(int code) {
  for (const DownloadResultInfo& row : kDownloadResultTable)
    if (row.value == code) return &row;
  return nullptr;
}

// True for the values above.
bool IsKnownDownloadResult(int code);
// The name of a result ("DOWNLOAD_SUCCESS"...), "UNKNOWN" for any other value.
const char* DownloadResultName(int code);

namespace download_detail {

// Whether text starts with the decimal digits of value.
constexpr bool StartsWithNumber(std::string_view text, int value) {
  char digits[12] = {};
  int n = 0;
  for (int v = value; v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  if (n == 0 || static_cast<int>(text.size()) < n) return false;
  for (int i = 0; i < n; ++i)
    if (text[static_cast<size_t>(i)] != digits[n - 1 - i]) return false;
  return true;
}

// The flow error table's row of a result's code says "Download result NAME (VALUE)..." and tells
// the window "UM_DOWNLOAD_FAILED, wParam VALUE".
constexpr bool FlowErrorRowNamesResult(const DownloadResultInfo& result) {
  const FlowErrorInfo& row = FlowErrorRow(*result.flowError);
  constexpr std::string_view kMeaning = "Download result ";
  constexpr std::string_view kNotice = "UM_DOWNLOAD_FAILED, wParam ";
  std::string_view meaning = row.meaning;
  if (!meaning.starts_with(kMeaning)) return false;
  meaning.remove_prefix(kMeaning.size());
  if (!meaning.starts_with(result.name)) return false;
  meaning.remove_prefix(result.name.size());
  if (!meaning.starts_with(" (") || !StartsWithNumber(meaning.substr(2), result.value))
    return false;
  return row.notice.starts_with(kNotice) &&
         StartsWithNumber(row.notice.substr(kNotice.size()), result.value) &&
         row.notice.size() == kNotice.size() + (result.value >= 10 ? 2 : 1);
}

constexpr bool ResultTableAgreesWithFlowErrors() {
  for (const DownloadResultInfo& a : kDownloadResultTable) {
    if (a.flowError.has_value() != (a.value != DOWNLOAD_SUCCESS)) return false;
    if ((a.box == DownloadFailureBox::kNone) != (a.value == DOWNLOAD_SUCCESS)) return false;
    if (a.flowError &&
        (*a.flowError == kOtherDownloadResultFlowError || !FlowErrorRowNamesResult(a)))
      return false;
    for (const DownloadResultInfo& b : kDownloadResultTable)
      if (&a != &b &&
          (a.value == b.value || a.name == b.name || (a.flowError && a.flowError == b.flowError)))
        return false;
  }
  // Every code the flow error table gives a download result is some result's code.
  for (const FlowErrorInfo& row : kFlowErrorTable) {
    if (!row.meaning.starts_with("Download result ")) continue;
    bool found = false;
    for (const DownloadResultInfo& r : kDownloadResultTable)
      found = found || r.flowError == row.error;
    if (!found) return false;
  }
  return FlowErrorRow(kOtherDownloadResultFlowError).notice ==
         "UM_DOWNLOAD_FAILED, wParam = the result";
}

}  // namespace download_detail

static_assert(download_detail::ResultTableAgreesWithFlowErrors(),
              "kDownloadResultTable and kFlowErrorTable disagree on a download result");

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
  std::atomic<int32_t> failedInARow{0};
  std::atomic<int64_t> retryAt{0};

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
