#include "download/CDownloadThread.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stop_token>

#include "base/ThreadStop.h"
#include "download/RetryDelay.h"
#include "download/WriteLock.h"
#include "logging/Logging.h"

CDownloadThread::CDownloadThread(CWriteLock* mutex, FILE* file)
    : CThread(mutex), m_pFile(file), m_pTool(new CLibcurlTool()) {
  if (m_pTool->m_pCurl == nullptr) VQ_LOG << "  m_pCurl init error !!!";
}

CDownloadThread::~CDownloadThread() {
  stopAndJoin();
  delete m_pTool;
}

int CDownloadThread::run() {
  CDownloadTask* task = currentTask();
  if (task == nullptr) return 1;
  if (const auto* ranges = m_pWholeRanges.exchange(nullptr)) return runWhole(*ranges);
  int64_t from = task->DownloadedPos.load();
  if (from == task->EndPos) {
    task->TaskStatus.store(TASK_FINISH);
    return 1;
  }
  beginRequest(from);
  const base::ScopedThreadStopToken stop(m_stop);
  CURLcode code = m_pTool->httpDownloadContent(task->RemotePath.c_str(), from, task->EndPos, this);
  flushBuffer();  // what arrived before the request ended is kept
  if (code != CURLE_OK || task->DownloadedPos.load() != task->EndPos) {
    if (m_pFailures != nullptr) m_pFailures->Note(code, m_nResponseStatus);
    task->RequestTimes.fetch_add(1);
    scheduleRetry(task, task->DownloadedPos.load() != from);
    task->TaskStatus.store(TASK_FAIL);
  } else {
    finishRange(task);
  }
  return 1;
}

void CDownloadThread::finishRange(CDownloadTask* task) {
  // The finished range starts on its way to the disk now, so the flush before the next plan
  // save (and the last one, which the install waits for) finds little left to write.
  ::sync_file_range(::fileno(m_pFile), task->StartPos, task->writeLimit() - task->StartPos,
                    SYNC_FILE_RANGE_WRITE);
  task->TaskStatus.store(TASK_FINISH);
}

void CDownloadThread::scheduleRetry(CDownloadTask* task, bool broughtBytes) {
  // A request that brought bytes starts the count again: the range is moving, only slowly.
  const int inARow = broughtBytes ? 1 : task->failedInARow.load() + 1;
  task->failedInARow.store(inARow);
  // The wait a server asks for is obeyed only when it says it is overloaded or down.
  const CLibcurlTool::RangeAnswer& answer = m_pTool->lastRangeAnswer();
  const bool asked = answer.status == 429 || answer.status == 503;
  const int64_t retryAfter = asked && answer.retryAfter ? answer.retryAfter->count() : 0;
  task->retryAt.store(MonotonicMs() + RangeRetryDelayMs(inARow, retryAfter));
}

void CDownloadThread::beginRequest(int64_t start) {
  flushBuffer();
  m_bWhole = false;
  m_pWriteTask = currentTask();
  m_nRequestStart = start;
  m_nWritePos = start;
  beginResponse(0);
}

int CDownloadThread::runWhole(const std::vector<std::unique_ptr<CTask>>& ranges) {
  CDownloadTask* first = currentTask();
  flushBuffer();
  m_bWhole = true;
  m_pRanges = &ranges;
  m_nRangeIndex = 0;
  m_nStreamPos = 0;
  m_nPackageSize = first->ContentLength;
  m_pWriteTask = nullptr;
  m_nWritePos = 0;
  beginResponse(0);
  const int64_t before = m_nWholeWritten;
  CURLcode code = CURLE_OK;
  {
    // The request ends when the install is cancelled or the session stops.
    std::stop_source end;
    auto relay = [&end] { end.request_stop(); };
    const std::stop_callback onInstallStop(m_stop, relay);
    const std::stop_callback onSessionEnd(
        m_pFallback != nullptr ? m_pFallback->endToken() : std::stop_token(), relay);
    const base::ScopedThreadStopToken stop(end.get_token());
    code = m_pTool->httpDownloadWhole(first->RemotePath.c_str(), m_nPackageSize, this);
  }
  endWholeRange();  // what arrived before the request ended is kept
  // The ranges' bytes decide, not the result: a body cut at the package's end fails the request
  // but completes the package.
  const bool brought = m_nWholeWritten != before;
  // Every range the transfer held ends finished when complete, else failed; the next whole
  // transfer waits as a failed range would.
  std::vector<CDownloadTask*> missing;
  for (const auto& base : ranges) {
    auto* task = static_cast<CDownloadTask*>(base.get());
    if (task->TaskStatus.load() == TASK_FINISH) continue;
    if (task->DownloadedPos.load() == task->EndPos) {
      finishRange(task);
    } else {
      missing.push_back(task);
    }
  }
  if (!missing.empty()) {
    if (m_pFailures != nullptr) m_pFailures->Note(code, m_nResponseStatus);
    const int64_t now = MonotonicMs();
    const int64_t retryAt = m_pFallback != nullptr ? m_pFallback->noteFailure(brought, now) : now;
    missing.front()->RequestTimes.fetch_add(1);
    for (CDownloadTask* task : missing) {
      task->retryAt.store(retryAt);
      task->TaskStatus.store(TASK_FAIL);
    }
  } else if (m_pFallback != nullptr) {
    m_pFallback->noteSuccess();
  }
  m_bWhole = false;
  m_pRanges = nullptr;
  m_pWriteTask = nullptr;
  return 1;
}

bool CDownloadThread::bodyAcceptable() {
  if (m_bBodyChecked) return m_bBodyOk;
  m_bBodyChecked = true;
  const long status = m_nResponseStatus;
  const int64_t packageSize = currentTask()->ContentLength;
  // The whole package: a 200 without Content-Range whose length, when it gives one, is the
  // package's (a body of another length is another file, or a lie).
  const bool wholePackage =
      status == 200 && !m_bRangeSeen && (m_nBodyLength < 0 || m_nBodyLength == packageSize);
  if (m_bWhole) {
    m_bBodyOk = wholePackage;
    if (!m_bBodyOk) {
      VQ_LOG << " Whole answer refused, status " << status << ", length " << m_nBodyLength
             << ", expected " << packageSize;
    }
    return m_bBodyOk;
  }
  // Only a partial answer that starts where the request asked may land in the package: an error
  // page, or a whole body sent in place of the range, would be written at the wrong offset.
  m_bBodyOk = status == 206 && m_bRangeSeen && m_nRangeStart == m_nRequestStart;
  if (m_bBodyOk) {
    if (m_pFallback != nullptr) m_pFallback->notePartialAnswer();
    return true;
  }
  VQ_LOG << " Range answer refused, status " << status << ", range start " << m_nRangeStart
         << ", asked " << m_nRequestStart;
  // Asking again cannot change an answer that ignores the Range (WholeBodyFallback.h).
  if (wholePackage && m_pFallback != nullptr) m_pFallback->noteWholeAnswer();
  return false;
}

size_t CDownloadThread::writeAt(const char* data, size_t count) {
  CDownloadTask* task = m_pWriteTask;
  size_t written = 0;
  {
    // A write lock that stays taken makes this write fail: the range is fetched again later.
    CWriteLock::Scoped lock(*m_hMutex);
    if (!lock.held()) return 0;
    if (m_pObserver != nullptr) m_pObserver->BeforeWrite(m_nWritePos, count);
    errno = 0;
    if (count > 0 && std::fseek(m_pFile, static_cast<long>(m_nWritePos), SEEK_SET) == 0) {
      written = std::fwrite(data, 1, count, m_pFile);
    }
    // No space, a quota, an I/O error: the package cannot be written, and asking the server
    // again would not change that.
    if (written != count && m_pWriteFault != nullptr) m_pWriteFault->Note(errno);
    if (m_pObserver != nullptr) m_pObserver->AfterWrite();
  }
  m_nWritePos += static_cast<int64_t>(written);
  // DownloadedPos equals EndPos only once every byte of the range is in the file: a full range
  // whose transfer stops one byte short keeps its position one below EndPos. It never runs
  // ahead of the bytes on disk, so a saved plan never claims bytes the file lacks.
  const int64_t limit = task->writeLimit();
  int64_t published = m_nWritePos >= limit ? task->EndPos : std::min(m_nWritePos, task->EndPos - 1);
  task->DownloadedPos.store(std::max(published, task->StartPos));
  return written;
}

bool CDownloadThread::flushBuffer() {
  if (m_nBuffered == 0) return true;
  const size_t count = m_nBuffered;
  m_nBuffered = 0;  // bytes that did not fit on disk are fetched again from the published position
  return writeAt(m_buffer.get(), count) == count;
}

size_t CDownloadThread::put(const char* data, size_t count) {
  if (count == 0) return 0;
  if (m_nBuffered + count > kWriteBufferSize && !flushBuffer()) return 0;
  if (count >= kWriteBufferSize) return writeAt(data, count);  // straight from libcurl's buffer
  if (!m_buffer) m_buffer = std::make_unique<char[]>(kWriteBufferSize);
  std::memcpy(m_buffer.get() + m_nBuffered, data, count);
  m_nBuffered += count;
  return count;
}

bool CDownloadThread::endWholeRange() {
  CDownloadTask* task = m_pWriteTask;
  if (task == nullptr) return true;
  if (!flushBuffer()) return false;
  if (task->DownloadedPos.load() == task->EndPos) {
    finishRange(task);
    m_pWriteTask = nullptr;
  }
  return true;
}

size_t CDownloadThread::writeWholeBlock(const char* data, size_t count) {
  size_t used = 0;
  while (used < count && m_nStreamPos < m_nPackageSize) {
    if (m_pWriteTask == nullptr) {
      // The stream enters the next range; its bytes below its position are in the package
      // already and are skipped.
      if (m_nRangeIndex >= m_pRanges->size()) break;
      auto* next = static_cast<CDownloadTask*>((*m_pRanges)[m_nRangeIndex++].get());
      if (next->StartPos != m_nStreamPos) break;  // ranges tile the package (checked at load)
      const int64_t at = next->DownloadedPos.load();
      m_pWriteTask = next;
      m_nWritePos = at == next->EndPos ? next->writeLimit() : at;
    }
    const int64_t limit = m_pWriteTask->writeLimit();
    const size_t span = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(count - used), limit - m_nStreamPos));
    const int64_t wanted = m_nWritePos + static_cast<int64_t>(m_nBuffered);
    if (wanted < m_nStreamPos) break;  // a gap cannot be written
    const size_t skip =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(span), wanted - m_nStreamPos));
    const size_t fresh = span - skip;
    if (fresh > 0) {
      if (m_pReceived != nullptr)
        m_pReceived->fetch_add(static_cast<int64_t>(fresh), std::memory_order_relaxed);
      const size_t taken = put(data + used + skip, fresh);
      m_nWholeWritten += static_cast<int64_t>(taken);
      if (taken != fresh) return used + skip + taken;
    }
    used += span;
    m_nStreamPos += static_cast<int64_t>(span);
    if (m_nStreamPos >= limit && !endWholeRange()) return used;
  }
  return used;
}

size_t CDownloadThread::writeBlock(const char* data, size_t size, size_t nmemb) {
  CDownloadTask* task = currentTask();
  if (task == nullptr || !bodyAcceptable()) return 0;
  const int64_t bytes = static_cast<int64_t>(size) * static_cast<int64_t>(nmemb);
  if (m_bWhole) {
    const size_t taken = writeWholeBlock(data, static_cast<size_t>(bytes));
    const size_t items = size == 0 ? 0 : taken / size;
    if (items != nmemb && m_nStreamPos >= m_nPackageSize) {
      // More than the package: cut at its end, as a range is.
      VQ_LOG << " Whole answer longer than the package, cut at " << m_nPackageSize;
    } else if (items != nmemb) {
      VQ_LOG << " Thread: " << task->TaskId.load()
             << " Whole Write Error. Stream at:" << m_nStreamPos << " Receive:" << nmemb
             << " Write:" << items;
    }
    return items;
  }
  const int64_t limit = task->writeLimit();
  const int64_t received = m_nWritePos + static_cast<int64_t>(m_nBuffered);
  // A block that reaches past the range is cut at its end.
  const size_t toWrite =
      static_cast<size_t>(std::max<int64_t>(0, std::min(bytes, limit - received)));
  if (m_pReceived != nullptr && toWrite > 0)
    m_pReceived->fetch_add(static_cast<int64_t>(toWrite), std::memory_order_relaxed);
  size_t accepted = put(data, toWrite);
  if (accepted == toWrite && m_nWritePos + static_cast<int64_t>(m_nBuffered) >= limit &&
      !flushBuffer())
    accepted = 0;
  size_t items = size == 0 ? 0 : accepted / size;
  if (items != nmemb) {
    VQ_LOG << " Thread: " << task->TaskId.load() << " Write Error. Task id：" << task->TaskId.load()
           << " Download to:" << task->DownloadedPos.load() << " Receive:" << nmemb
           << " Write:" << items << " Task EndPos:" << task->EndPos;
  }
  return items;
}

size_t downloadFunc(void* data, size_t size, size_t nmemb, void* userdata) {
  auto* worker = static_cast<CDownloadThread*>(userdata);
  if (worker == nullptr) return 0;
  return worker->writeBlock(static_cast<const char*>(data), size, nmemb);
}
