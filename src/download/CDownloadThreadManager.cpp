#include "download/CDownloadThreadManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "download/CDownloadThread.h"
#include "download/DownloadEvents.h"
#include "platform/Process.h"
#include "logging/Logging.h"

namespace {
constexpr int kErrorSharingViolation = 32;

// Ends every process that runs from the given file (the package may be a running installer).
void EndProcessesRunningFrom(const std::string& path) {
  for (const platform::ProcessEntry& entry : platform::ListProcesses()) {
    if (entry.pid == platform::CurrentProcessId()) continue;
    if (platform::ProcessImagePath(entry.pid) == path) platform::TerminateProcess(entry.pid);
  }
}
}  // namespace

CDownloadThreadManager::CDownloadThreadManager(std::string localPath)
    : m_strLocalPath(std::move(localPath)), m_lock(std::make_unique<CWriteLock>()) {
  m_hMutex = m_lock.get();
}

CDownloadThreadManager::~CDownloadThreadManager() { releaseAll(); }

void CDownloadThreadManager::releaseAll() {
  releaseThreads();
  if (m_pFile != nullptr) {
    m_packageFd.store(-1);
    std::fclose(m_pFile);
    m_pFile = nullptr;
  }
}

int CDownloadThreadManager::WindowsErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT:
    case ENOTDIR: return 3;  // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return 5;  // ERROR_ACCESS_DENIED
    case ETXTBSY:
    case EBUSY: return kErrorSharingViolation;
    case EMFILE:
    case ENFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case ENOSPC:
    case EDQUOT: return 112;        // ERROR_DISK_FULL
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    default: return 1000 + err;
  }
}

bool CDownloadThreadManager::isLocalFileExist() const {
  struct stat st;
  return ::lstat(m_strLocalPath.c_str(), &st) == 0;
}

FILE* CDownloadThreadManager::openPackage(int& error) const {
  // An existing partial package keeps its bytes; a missing one is created, exclusively, so an
  // entry planted in the meantime is never taken over. A symbolic link is never followed and
  // only a regular file is written into.
  const bool exists = isLocalFileExist();
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (exists ? 0 : O_CREAT | O_EXCL);
  const int fd = ::open(m_strLocalPath.c_str(), flags, 0666);
  if (fd < 0) {
    // ELOOP: the package path is a symbolic link.
    error = WindowsErrorFromErrno(errno == ELOOP ? EACCES : errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = WindowsErrorFromErrno(EACCES);
    return nullptr;
  }
  FILE* file = ::fdopen(fd, "rb+");
  if (file == nullptr) {
    error = WindowsErrorFromErrno(errno);
    ::close(fd);
    return nullptr;
  }
  error = 0;
  return file;
}

int CDownloadThreadManager::giveWholeTransfer(CTask* first,
                                              const std::vector<std::unique_ptr<CTask>>* ranges) {
  CThread* worker = getOneFreeThreads();
  if (worker == nullptr) return 0;
  // Set before doTask, which hands the task over with a sequentially consistent status.
  static_cast<CDownloadThread*>(worker)->setWholeTransfer(ranges);
  worker->doTask(first);
  m_busyList.push_back(worker);
  return 1;
}

int CDownloadThreadManager::createThreads(int count) {
  int error = 0;
  FILE* file = openPackage(error);
  if (file == nullptr) {
    VQ_LOG << "local file is NULL error code = " << error;
    if (error == kErrorSharingViolation) {
      EndProcessesRunningFrom(m_strLocalPath);
      file = openPackage(error);
    }
  }
  if (file == nullptr) {
    VQ_LOG << "after kill local file is NULL error code = " << error;
    SendDownloadEvent("Other", "OpenFileErrCode", std::to_string(error));
    return -1;
  }
  // Unbuffered: each worker's seek-and-write reaches the file at once, so a position that a
  // worker publishes (and the plan saves) never runs ahead of the bytes on disk.
  std::setvbuf(file, nullptr, _IONBF, 0);
  m_pFile = file;
  m_packageFd.store(::fileno(file));
  VQ_LOG << " Create threads and init: " << count;
  for (int i = 0; i < count; ++i) {
    auto worker = std::make_unique<CDownloadThread>(m_hMutex, m_pFile);
    worker->setActivityEvent(&m_activity);
    worker->setWriteObserver(m_pObserver);
    worker->setFailureNote(m_pFailures);
    worker->setStopToken(m_stop);
    worker->setWriteFault(&m_writeFault);
    worker->setReceivedCounter(&m_received);
    worker->setWholeBodyFallback(&m_wholeBody);
    if (worker->init() == 1) adopt(std::move(worker));
  }
  return static_cast<int>(handleCount());
}
