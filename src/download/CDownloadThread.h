// The worker of the download pool: for the range it is given, requests the part still missing
// and writes what arrives into the shared package file at the right offset.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "download/CLibcurlTool.h"
#include "download/DigestReader.h"
#include "download/CThread.h"
#include "download/DownloadTypes.h"
#include "download/TransferFailure.h"
#include "download/WholeBodyFallback.h"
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
  // Where range answers that ignored the Range are reported (null: they are only refused).
  void setWholeBodyFallback(WholeBodyFallback* fallback) { m_pFallback = fallback; }
  // Before the next doTask: the task given is the first unfinished range of the plan, and the
  // worker fetches the whole body instead of that range, advancing every range of ranges (the
  // plan in offset order; the supervisor marked the unfinished ones running and hands out
  // nothing while this runs) as the stream passes it.
  void setWholeTransfer(const std::vector<std::unique_ptr<CTask>>* ranges) {
    m_pWholeRanges.store(ranges);
  }

  // Per-request bookkeeping used by the callbacks (the worker's own thread only).
  void beginRequest(int64_t start);
  // A new response of the request begins (its status line): forget the previous one's range.
  void beginResponse(long status) {
    m_nResponseStatus = status;
    m_bRangeSeen = false;
    m_nRangeStart = -1;
    m_nBodyLength = -1;
    m_bBodyChecked = false;
  }
  void noteContentRange(int64_t rangeStart) {
    m_bRangeSeen = true;
    m_nRangeStart = rangeStart;
  }
  void noteContentLength(int64_t length) { m_nBodyLength = length; }

  // Takes one block; libcurl's write callback forwards here.
  size_t writeBlock(const char* data, size_t size, size_t nmemb);
  // Writes the bytes gathered so far at their place in the package; false on a short write.
  bool flushBuffer();

  // Blocks are gathered up to this many bytes before one seek-and-write.
  static constexpr size_t kWriteBufferSize = 256 * 1024;

 private:
  // One seek-and-write under the write lock at m_nWritePos; publishes the new position of the
  // range written (m_pWriteTask). Returns the bytes written.
  size_t writeAt(const char* data, size_t count);
  // Appends count bytes at m_nWritePos + m_nBuffered (gathered, or written at once when large);
  // returns the bytes taken.
  size_t put(const char* data, size_t count);
  // The body may be written only when it is the answer to the range asked for, or in the whole
  // transfer the whole package.
  bool bodyAcceptable();
  // After a failed request: when the range may be handed out again (RetryDelay.h).
  void scheduleRetry(CDownloadTask* task, bool broughtBytes);
  // Starts the write-back of a complete range and marks it finished.
  void finishRange(CDownloadTask* task);

  // The whole transfer (setWholeTransfer): runs it; always 1.
  int runWhole(const std::vector<std::unique_ptr<CTask>>& ranges);
  // Takes one block of the whole body at m_nStreamPos; returns the bytes taken (fewer past the
  // package's end or on a failed write).
  size_t writeWholeBlock(const char* data, size_t count);
  // Flushes the range being written and, when complete, finishes it; false on a failed write.
  bool endWholeRange();

  FILE* m_pFile;
  CLibcurlTool* m_pTool;
  IPackageWriteObserver* m_pObserver = nullptr;
  TransferFailureNote* m_pFailures = nullptr;
  std::stop_token m_stop;
  PackageWriteFault* m_pWriteFault = nullptr;
  std::atomic<int64_t>* m_pReceived = nullptr;
  WholeBodyFallback* m_pFallback = nullptr;
  std::atomic<const std::vector<std::unique_ptr<CTask>>*> m_pWholeRanges{nullptr};
  CDownloadTask* m_pWriteTask = nullptr;  // the range m_nWritePos and the buffer belong to
  int64_t m_nRequestStart = 0;
  int64_t m_nWritePos = 0;  // next offset of the running request that is in the file
  std::unique_ptr<char[]> m_buffer;
  size_t m_nBuffered = 0;      // bytes gathered after m_nWritePos, not yet in the file
  long m_nResponseStatus = 0;  // HTTP status of the running response
  bool m_bRangeSeen = false;
  int64_t m_nRangeStart = -1;
  int64_t m_nBodyLength = -1;  // the running response's Content-Length; -1 when none
  bool m_bBodyChecked = false;
  bool m_bBodyOk = false;

  // The running whole transfer (m_bWhole): the plan's ranges, the next range to write and the
  // package offset of the next body byte.
  bool m_bWhole = false;
  const std::vector<std::unique_ptr<CTask>>* m_pRanges = nullptr;
  size_t m_nRangeIndex = 0;
  int64_t m_nStreamPos = 0;
  int64_t m_nPackageSize = 0;
  int64_t m_nWholeWritten = 0;  // bytes the whole transfers of this worker wrote
};

// libcurl write callback of ranged GETs; userdata is the worker.
size_t downloadFunc(void* data, size_t size, size_t nmemb, void* userdata);
