// The pool of the download engine: opens the one package file all its workers write into and
// starts CDownloadThread workers that share the write lock "mutex_for_downloadthread".
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "download/CThreadManager.h"
#include "download/DigestReader.h"
#include "download/TransferFailure.h"
#include "download/WholeBodyFallback.h"
#include "download/WriteFault.h"
#include "download/WriteLock.h"

class CDownloadThreadManager : public CThreadManager {
 public:
  explicit CDownloadThreadManager(std::string localPath);
  ~CDownloadThreadManager() override;

  // Opens the package file and starts count workers: the number started, or -1 when the
  // package file cannot be opened.
  int createThreads(int count) override;
  // An entry exists at the package path (a file, or anything planted in its place).
  bool isLocalFileExist() const;
  // Stops and frees the workers, then closes the package file.
  void releaseAll();

  // Workers started afterwards tell observer about each write (under the write lock).
  void setWriteObserver(IPackageWriteObserver* observer) { m_pObserver = observer; }
  // Workers started afterwards note their failed requests there (null: nowhere).
  void setFailureNote(TransferFailureNote* note) { m_pFailures = note; }
  // Workers started afterwards end their requests once a stop is requested through token.
  void setStopToken(std::stop_token token) { m_stop = std::move(token); }
  CWriteLock& writeLock() { return *m_lock; }

  // The first failed write of the package, by a worker or a flush of the plan's save.
  PackageWriteFault& writeFault() { return m_writeFault; }
  // The bytes of the package the workers received (accepted answers only), written or not yet.
  int64_t receivedBytes() const { return m_received.load(std::memory_order_relaxed); }

  FILE* file() const { return m_pFile; }
  // Descriptor of the open package file (-1 when none is open); safe from any thread.
  int packageFd() const { return m_packageFd.load(); }

  // Whether the server ignores Range, as the workers' answers tell (WholeBodyFallback.h).
  WholeBodyFallback& wholeBodyFallback() { return m_wholeBody; }
  // Gives a free worker the whole transfer of the plan whose ranges are given: first is its
  // first unfinished range (CTaskManager::holdUnfinishedTasks). 1 given, 0 no free worker.
  int giveWholeTransfer(CTask* first, const std::vector<std::unique_ptr<CTask>>* ranges);

  // Windows error code that stands for an errno value in logs and events.
  static int WindowsErrorFromErrno(int err);

 private:
  FILE* openPackage(int& error) const;

  FILE* m_pFile = nullptr;
  std::atomic<int> m_packageFd{-1};
  std::string m_strLocalPath;
  std::unique_ptr<CWriteLock> m_lock;
  IPackageWriteObserver* m_pObserver = nullptr;
  TransferFailureNote* m_pFailures = nullptr;
  std::stop_token m_stop;
  PackageWriteFault m_writeFault;
  std::atomic<int64_t> m_received{0};
  WholeBodyFallback m_wholeBody;
};
