#include "download/CDownloadThread.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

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
    // The finished range starts on its way to the disk now, so the flush before the next plan
    // save (and the last one, which the install waits for) finds little left to write.
    ::sync_file_range(::fileno(m_pFile), task->StartPos, task->writeLimit() - task->StartPos,
                      SYNC_FILE_RANGE_WRITE);
    task->TaskStatus.store(TASK_FINISH);
  }
  return 1;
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
  m_nRequestStart = start;
  m_nWritePos = start;
  beginResponse(0);
}

bool CDownloadThread::bodyAcceptable() {
  if (m_bBodyChecked) return m_bBodyOk;
  m_bBodyChecked = true;
  const long status = m_nResponseStatus;
  // Only a partial answer that starts where the request asked may land in the package: an error
  // page, or a whole body sent in place of the range, would be written at the wrong offset.
  m_bBodyOk = status == 206 && m_bRangeSeen && m_nRangeStart == m_nRequestStart;
  if (!m_bBodyOk) {
    VQ_LOG << " Range answer refused, status " << status << ", range start " << m_nRangeStart
           << ", asked " << m_nRequestStart;
  }
  return m_bBodyOk;
}

size_t CDownloadThread::writeAt(const char* data, size_t count) {
  CDownloadTask* task = currentTask();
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

size_t CDownloadThread::writeBlock(const char* data, size_t size, size_t nmemb) {
  CDownloadTask* task = currentTask();
  if (task == nullptr || !bodyAcceptable()) return 0;
  const int64_t bytes = static_cast<int64_t>(size) * static_cast<int64_t>(nmemb);
  const int64_t limit = task->writeLimit();
  const int64_t received = m_nWritePos + static_cast<int64_t>(m_nBuffered);
  // A block that reaches past the range is cut at its end.
  const size_t toWrite =
      static_cast<size_t>(std::max<int64_t>(0, std::min(bytes, limit - received)));
  if (m_pReceived != nullptr && toWrite > 0)
    m_pReceived->fetch_add(static_cast<int64_t>(toWrite), std::memory_order_relaxed);
  size_t accepted = 0;
  bool ok = true;
  if (m_nBuffered + toWrite > kWriteBufferSize) ok = flushBuffer();
  if (ok && toWrite >= kWriteBufferSize) {
    accepted = writeAt(data, toWrite);  // large blocks go straight from libcurl's buffer
  } else if (ok && toWrite > 0) {
    if (!m_buffer) m_buffer = std::make_unique<char[]>(kWriteBufferSize);
    std::memcpy(m_buffer.get() + m_nBuffered, data, toWrite);
    m_nBuffered += toWrite;
    accepted = toWrite;
    if (m_nWritePos + static_cast<int64_t>(m_nBuffered) >= limit && !flushBuffer()) accepted = 0;
  }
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
