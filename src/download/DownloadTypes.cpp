/*
 * Turns result codes into a validity test and a printable name, guards the CDN trace of a task,
 * and computes the progress percentage. The two switches list the same codes, so a new result has
 * to be added to both.
 */
#include "download/DownloadTypes.h"

#include <cmath>

bool IsKnownDownloadResult(int code) {
  switch (code) {
    case DOWNLOAD_SUCCESS:
    case GET_CONTENT_LENGTH_FAIL:
    case OPEN_LOCAL_FILE_FAIL:
    case CREATE_THREADS_EMPTY:
    case NETWORK_NOT_ALIVE:
    case NO_SPEED_TIMEOUT:
    case CDN_FAIL:
    case LENGTH_LESS_THAN_REMOTE:
    case TOO_MANY_REDIRECTS:
    case LOCAL_FILE_INVALID: return true;
    default: return false;
  }
}

const char* DownloadResultName(int code) {
  switch (code) {
    case DOWNLOAD_SUCCESS: return "DOWNLOAD_SUCCESS";
    case GET_CONTENT_LENGTH_FAIL: return "GET_CONTENT_LENGTH_FAIL";
    case OPEN_LOCAL_FILE_FAIL: return "OPEN_LOCAL_FILE_FAIL";
    case CREATE_THREADS_EMPTY: return "CREATE_THREADS_EMPTY";
    case NETWORK_NOT_ALIVE: return "NETWORK_NOT_ALIVE";
    case NO_SPEED_TIMEOUT: return "NO_SPEED_TIMEOUT";
    case CDN_FAIL: return "CDN_FAIL";
    case LENGTH_LESS_THAN_REMOTE: return "LENGTH_LESS_THAN_REMOTE";
    case TOO_MANY_REDIRECTS: return "TOO_MANY_REDIRECTS";
    case LOCAL_FILE_INVALID: return "LOCAL_FILE_INVALID";
    default: return "UNKNOWN";
  }
}

// Returns a copy made under the lock, since a worker may replace the string while the caller is
// still reading.
std::string CDownloadTask::getCdnTrace() const {
  std::lock_guard<std::mutex> lock(m_traceLock);
  return CdnTrace;
}

void CDownloadTask::setCdnTrace(std::string trace) {
  std::lock_guard<std::mutex> lock(m_traceLock);
  CdnTrace = std::move(trace);
}

// Truncates instead of rounding, so an unfinished download does not show 100: 99999 of 100000
// bytes scales to 9999.9, is cut to 9999 and gives 99.99.
double DownloadPercent(int64_t downloaded, int64_t contentLength) {
  if (contentLength <= 0) return 0.0;
  double scaled = static_cast<double>(downloaded) / static_cast<double>(contentLength) * 10000.0;
  return std::trunc(scaled) / 100.0;
}
