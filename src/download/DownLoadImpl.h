// The download engine's face to the install workflow: SuperDownloadFile downloads one package
// into one file and watches the session (stall, CDN and network rules); checkMD5 verifies the
// package and leaves the ".db" record beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download/DigestReader.h"
#include "download/TransferFailure.h"

// Receives the download progress (the main window). Called on the downloading thread.
class IDownloadProgressTarget {
 public:
  virtual void OnDownloadProgress(int64_t downloaded, int64_t total) = 0;
  // At every turn of the watch, before the progress: the bytes of the package received so far
  // in this download session, whether already written or still gathered by a worker (the
  // progress moves only as they are written, so on a slow link it may stand still while bytes
  // arrive). The count starts again from 0 with each session.
  virtual void OnDownloadReceived(int64_t received) { (void)received; }

 protected:
  ~IDownloadProgressTarget() = default;
};

class CDownLoadImpl {
 public:
  // What the driver asks of the machine; empty members use the real machine.
  struct Hooks {
    std::function<bool()> isNetworkAlive;  // default: platform::IsNetworkAlive
    int processorCount = 0;                // default: the processors of this machine
    // Fed the package in file order while it downloads, by a background reader of the session
    // (DigestReader.h); none: no reader, the checks read the file afterwards.
    std::vector<IPackageStreamSink*> digestSinks;
    // Called with the bytes fed to every sink so far (tests; DigestReader::Options::onProgress).
    std::function<void(int64_t)> onDigestProgress;
    // Whether the readers may hash while the download runs (null: only while the machine has
    // idle CPU time; tests answer true to make the readers progress whatever the load).
    std::function<bool()> digestSpareCpu;
    // Whether the reader runs at idle priority (DigestReader::Options::idlePriority).
    bool digestIdlePriority = true;
  };

  CDownLoadImpl() = default;
  explicit CDownLoadImpl(Hooks hooks) : m_hooks(std::move(hooks)) {}

  // Downloads url into localPath (its folder must exist), resuming from localPath + ".xml".
  // Returns an EnumErrorCode value; cdnInfo receives the session's CDN summary or stays empty.
  // When the calling thread's work is stopped (base/ThreadStop.h) the session ends within a
  // watch turn: its requests end, its plan is saved for the next start, and the result is
  // LENGTH_LESS_THAN_REMOTE (the package is not complete).
  // A package that cannot be written (no space, an I/O error) ends the download at once with
  // OPEN_LOCAL_FILE_FAIL; lastWriteError then tells the errno.
  int SuperDownloadFile(const std::string& url, const std::string& localPath, std::string& cdnInfo);
  // The package size the configuration announced (0, the default: none). A server that claims
  // another size is not planned (GET_CONTENT_LENGTH_FAIL), and a saved plan of another size is
  // discarded (DL025) like the plan of a changed package.
  void SetAnnouncedSize(int64_t size) { m_nAnnouncedSize = size; }
  // The errno of the failed write that ended the last SuperDownloadFile; 0 when none did.
  int lastWriteError() const { return m_nWriteError; }

  // 1 when the file's MD5 equals md5 or md5Extra (exactly), else 0. Writes filePath + ".db":
  // version, "###", the digest in lower-case hex. A digest that cannot be computed gives 0
  // whatever md5 and md5Extra are, and removes the record instead.
  // With streamed, a digest computed while the package downloaded: used when the file opened is
  // still the one it was computed from, else the file is read.
  int checkMD5(const std::string& filePath, const std::string& md5, const std::string& md5Extra,
               const std::string& version, const StreamedFileDigest* streamed = nullptr);

  // MD5 of a file as 32 lower-case hex digits; "" when it cannot be computed (the file does not
  // open, a read fails, the digest fails).
  static std::string FileMd5Hex(const std::string& filePath,
                                const StreamedFileDigest* streamed = nullptr);
  // The result of a session that ended by itself: LENGTH_LESS_THAN_REMOTE when the plan holds
  // fewer bytes than the content length (or a range is unfinished), LOCAL_FILE_INVALID when the
  // file does not open or is smaller than 1 MiB or than the package, else DOWNLOAD_SUCCESS.
  static int CompletionResult(int64_t downloaded, int64_t contentLength, bool allRangesComplete,
                              bool fileOpens, uint64_t fileSize);
  // Workers for a machine: processors * 8 / 5, at least 4.
  static int WorkerCount(int processors);
  // A CDN address (base::IsCdnUrl): the text contains "cdn." or "dl.".
  static bool IsCdnAddress(const std::string& url);

  // The published progress target (null: none). Thread-safe.
  static void SetProgressTarget(IDownloadProgressTarget* target);

  // The last failed request of the last SuperDownloadFile (zeros when none failed).
  TransferFailure lastTransferFailure() const { return m_lastFailure; }

 private:
  Hooks m_hooks;
  TransferFailure m_lastFailure;
  int64_t m_nAnnouncedSize = 0;
  int m_nWriteError = 0;
};
