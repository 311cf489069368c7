// The worker of the download pool: for the range it is given, requests the part still missing
// and writes what arrives into the shared package file at the right offset.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "download/CLibcurlTool.h"
#include "download/DigestReader.h"
#include "download/CThread.h"
#include "download/DownloadTypes.h"
#include "download/TransferFailure.h"
#include "download/WriteFault.h"

class CDownloadThread : public CThread {
 public:
  CDownloadThread(CWriteLock* mutex, FILE* file);
  ~CDownloadThread() override;

  int run() override;

  CDownloadTask* currentTask() const { return static_cast<CDownloadTask*>(getTask()); }
  CLibcurlTool* tool() { return m_pTool; }
  // Told about each write, under the write lock (null: nobody).
  void setWriteObserver(IPackageWriteObserver* observer) { m_pObserver = observer; }
  // Where a failed request is noted (null: nowhere).
  void setFailureNote(TransferFailureNote* note) { m_pFailures = note; }
  // The stop request of the download's work: a request running when it comes ends at once.
  // Set before the thread starts.
  void setStopToken(std::stop_token token) { m_stop = std::move(token); }
  // Where a failed write of the package is noted (null: nowhere).
  void setWriteFault(PackageWriteFault* fault) { m_pWriteFault = fault; }
  // Counts the bytes of accepted answers as they arrive (null: nothing counts).
  void setReceivedCounter(std::atomic<int64_t>* counter) { m_pReceived = counter; }

  // Per-request bookkeeping used by the callbacks (the worker's own thread only).
  void beginRequest(int64_t start);
  // A new response of the request begins (its status line): forget the previous one's range.
  void beginResponse(long status) {
    m_nResponseStatus = status;
    m_bRangeSeen = false;
    m_nRangeStart = -1;
    m_bBodyChecked = false;
  }
  void noteContentRange(int64_t rangeStart) {
    m_bRangeSeen = true;
    m_nRangeStart = rangeStart;
  }

  // Takes one block; libcurl's write callback forwards here.
  size_t writeBlock(const char* data, size_t size, size_t nmemb);
  // Writes the bytes gathered so far at their place in the package; false on a short write.
  bool flushBuffer();

  // Blocks are gathered up to this many bytes before one seek-and-write.
  static constexpr size_t kWriteBufferSize = 256 * 1024;

 private:
  // One seek-and-write under the write lock at the running request's position; publishes the
  // new position. Returns the bytes written.
  size_t writeAt(const char* data, size_t count);
  // The body may be written only when it is the answer to the range asked for.
  bool bodyAcceptable();
  // After a failed request: when the range may be handed out again (RetryDelay.h).
  void scheduleRetry(CDownloadTask* task, bool broughtBytes);

  FILE* m_pFile;
  CLibcurlTool* m_pTool;
  IPackageWriteObserver* m_pObserver = nullptr;
  TransferFailureNote* m_pFailures = nullptr;
  std::stop_token m_stop;
  PackageWriteFault* m_pWriteFault = nullptr;
  std::atomic<int64_t>* m_pReceived = nullptr;
  int64_t m_nRequestStart = 0;
  int64_t m_nWritePos = 0;  // next offset of the running request that is in the file
  std::unique_ptr<char[]> m_buffer;
  size_t m_nBuffered = 0;      // bytes gathered after m_nWritePos, not yet in the file
  long m_nResponseStatus = 0;  // HTTP status of the running response
  bool m_bRangeSeen = false;
  int64_t m_nRangeStart = -1;
  bool m_bBodyChecked = false;
  bool m_bBodyOk = false;
};

// libcurl write callback of ranged GETs; userdata is the worker.
size_t downloadFunc(void* data, size_t size, size_t nmemb, void* userdata);
