// The plan of one download: probes the package size (following redirects and noting the CDN),
// splits the package into 4 MiB ranges, saves the plan to the task-info file beside the
// package and, on the next start, reads it back, checks it against the server and resumes.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download/CTaskManager.h"
#include "download/DownloadTypes.h"
#include "download/TransferFailure.h"
#include "download/WriteFault.h"

namespace tinyxml2 {
class XMLPrinter;
}

class CDownloadTaskManager : public CTaskManager {
 public:
  CDownloadTaskManager(std::string remoteUrl, std::string localPath, std::string taskInfoPath);

  // 1 when a plan is ready, else the failure code of generateDownloadTask.
  EnumErrorCode loadDownloadTask(const std::string& tag);
  // Probes the size (up to 5 times) and plans the ranges: 1, 6 or 13.
  EnumErrorCode generateDownloadTask(const std::string& tag);
  // The package size; 0 when none was obtained. code: result of the last header probe;
  // cdnResult: the "X-Cache: " value when one was seen.
  int64_t getContentLength(CURLcode& code, std::string& cdnResult);
  // Reads the plan from the task-info file (ParseTaskInfo). True when every task read is
  // finished, also when none is: a file that cannot be read or whose numbers fail the checks
  // leaves the plan empty, which checkTaskInfo then refuses.
  bool readTaskInfo();
  // Writes the plan over the task-info file; always 1. With the package's descriptor, the
  // package data is flushed to disk (fdatasync) after the plan is taken and before it replaces
  // the old one, so a plan on disk never claims bytes that a power cut could lose; when the flush
  // fails the old plan stays, and the failure is noted in fault (when given).
  int saveTaskInfo(int packageFd = -1, PackageWriteFault* fault = nullptr);
  // 1 valid, 2 the server's size differs, 3 the ranges do not tile the package
  // (RangesTilePackage).
  int checkTaskInfo();
  bool isTaskInfoExist() const;

  // Splits size into the plan's ranges (pure): the task count and each task's bounds.
  static int64_t TaskCountForSize(int64_t size);
  // Sizes the parser accepts as a package: 1 byte up to this (1 TiB).
  static constexpr int64_t kMaxPackageSize = ::kMaxPackageSize;
  // Reads a decimal number as a stream extraction would (blanks skipped, stops at the first
  // non-digit); 0 when nothing can be read.
  static int64_t ParseSize(const std::string& text, size_t pos);
  // The XML text of the current plan, as saveTaskInfo writes it.
  std::string taskInfoText() const;
  // Prints the plan into printer in the layout tinyxml2 writes a document in (without building
  // one). drain (may be empty), called whenever the printed text passes 64 KiB and at the end,
  // takes the text away (false: the printing stops and fails). positions (may be null) stand for
  // the tasks' DownloadedPos, in plan order.
  bool printTaskInfo(tinyxml2::XMLPrinter& printer,
                     const std::function<bool(tinyxml2::XMLPrinter&)>& drain,
                     const std::vector<int64_t>* positions = nullptr) const;

  // The size the configuration announced for the package (0: none). A probe that claims another
  // size gives no size, and a plan of another size is refused like the plan of a changed package.
  void setAnnouncedSize(int64_t size) { m_nAnnouncedSize = size; }
  // A size the engine may plan: 1 byte ... kMaxPackageSize, and the announced size when there is
  // one.
  bool sizeAcceptable(int64_t size) const;

  // Whether the last size probe's answer offered ranges ("Accept-Ranges: bytes"); true when no
  // probe answered (the size came from the cache), since most servers do.
  bool rangesOffered() const { return m_bRangesOffered; }

  const std::string& remoteUrl() const { return m_strRemoteUrl; }
  const std::string& localPath() const { return m_strLocalPath; }
  const std::string& taskInfoPath() const { return m_strTaskInfoPath; }
  // Where a failed size probe is noted (null: nowhere).
  void setFailureNote(TransferFailureNote* note) { m_pFailures = note; }

  int64_t ContentLength = 0;
  int64_t DownloadTime = 0;

 protected:
  // A failed range waits until its retryAt (RetryDelay.h).
  bool retryDue(const CTask* task) const override;

 private:
  int64_t probeContentLength(CURLcode& code, std::string& cdnResult);
  // Progress the plan claims beyond the bytes the package file holds is taken back.
  void reconcileWithPackage();

  std::string m_strTaskInfoPath;
  std::string m_strRemoteUrl;
  std::string m_strLocalPath;
  TransferFailureNote* m_pFailures = nullptr;
  int64_t m_nAnnouncedSize = 0;
  bool m_bRangesOffered = true;
};
