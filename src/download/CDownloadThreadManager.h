// The pool of the download engine: opens the one package file all its workers write into and
// starts CDownloadThread workers that share the write lock "mutex_for_downloadthread".
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "download/CThreadManager.h"
#include "download/WriteLock.h"

class CDownloadThreadManager : public CThreadManager {
 public:
  explicit CDownloadThreadManager(std::string localPath);
  ~CDownloadThreadManager() override;

  // Opens the package file and starts count workers: the number started, or -1 when the
  // package file cannot be opened.
  int createThreads(int count) override;
  // The package file can be opened for reading.
  bool isLocalFileExist() const;
  // Stops and frees the workers, then closes the package file.
  void releaseAll();

  FILE* file() const { return m_pFile; }

  // Windows error code that stands for an errno value in logs and events.
  static int WindowsErrorFromErrno(int err);

 private:
  FILE* openPackage(int& error) const;

  FILE* m_pFile = nullptr;
  std::string m_strLocalPath;
  std::unique_ptr<CWriteLock> m_lock;
};
