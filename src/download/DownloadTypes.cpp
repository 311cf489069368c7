#include "download/DownloadTypes.h"

#include <cmath>

bool IsKnownDownloadResult(int code) { return FindDownloadResult(code) != nullptr; }

const char* DownloadResultName(int code) {
  const DownloadResultInfo* row = FindDownloadResult(code);
  return row != nullptr ? row->name.data() : "UNKNOWN";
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
