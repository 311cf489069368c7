#include "download/DownLoadImpl.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "base/CdnUrl.h"
#include "base/FileIdentity.h"
#include "base/Files.h"
#include "base/Hex.h"
#include "base/ThreadStop.h"
#include "download/CDownloadThreadManager.h"
#include "download/CDownloader.h"
#include "download/DownloadEvents.h"
#include "download/EngineLimits.h"
#include "download/SpeedFloor.h"
#include "platform/SystemInfo.h"
#include "logging/Logging.h"

namespace {

std::atomic<IDownloadProgressTarget*> g_progressTarget{nullptr};

void ReportProgress(int64_t downloaded, int64_t total) {
  IDownloadProgressTarget* target = g_progressTarget.load();
  if (target != nullptr) target->OnDownloadProgress(downloaded, total);
}

void ReportReceived(int64_t received) {
  IDownloadProgressTarget* target = g_progressTarget.load();
  if (target != nullptr) target->OnDownloadReceived(received);
}

// Waits for the supervisor. The plan, the file and the threads must not be freed while it may
// still use them, so a supervisor that outlives the limit is waited for until it ends.
void WaitSupervisor(CDownloader& session) {
  const uint32_t limit = GetEngineLimits().supervisorWaitMs;
  while (!session.waitSupervisor(limit)) {
    VQ_LOG << " Download supervisor still running after " << limit << " ms, waiting on";
  }
}

// Ends a session: stops it, waits for its supervisor, hands its CDN summary to the caller and
// frees it. Returns code, the result of the download.
int StopAndRelease(CDownloader& session, std::string& cdnInfo, int code) {
  session.setState(DOWNLOADER_STOP);
  WaitSupervisor(session);
  session.getCdnInfo(cdnInfo);
  session.releaseDownload();
  return code;
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

void CDownLoadImpl::SetProgressTarget(IDownloadProgressTarget* target) {
  g_progressTarget.store(target);
}

int CDownLoadImpl::WorkerCount(int processors) {
  int count = processors * 8 / 5;
  return count < 4 ? 4 : count;
}

bool CDownLoadImpl::IsCdnAddress(const std::string& url) { return base::IsCdnUrl(url); }

int CDownLoadImpl::SuperDownloadFile(const std::string& url, const std::string& localPath,
                                     std::string& cdnInfo) {
  const std::string taskInfoPath = localPath + ".xml";
  const bool isCdn = IsCdnAddress(url);
  int processors = m_hooks.processorCount > 0
                       ? m_hooks.processorCount
                       : static_cast<int>(std::thread::hardware_concurrency());
  if (processors <= 0) processors = 1;
  auto networkAlive = [this] {
    return m_hooks.isNetworkAlive ? m_hooks.isNetworkAlive() : platform::IsNetworkAlive();
  };
  const EngineLimits limits = GetEngineLimits();

  m_nWriteError = 0;
  CDownloader session(url.c_str(), localPath.c_str(), taskInfoPath.c_str(),
                      WorkerCount(processors));
  // However the session ends, its last failed request is kept for the caller.
  struct KeepFailure {
    const CDownloader& session;
    TransferFailure& out;
    ~KeepFailure() { out = session.lastFailure(); }
  } keepFailure{session, m_lastFailure};
  session.setDigestStream(m_hooks.digestSinks, m_hooks.onDigestProgress, m_hooks.digestSpareCpu,
                          m_hooks.digestIdlePriority);
  session.setAnnouncedSize(m_nAnnouncedSize);
  EnumErrorCode init = session.downloadInit("Download");
  if (init != DOWNLOAD_SUCCESS) return StopAndRelease(session, cdnInfo, init);
  session.setState(DOWNLOADER_RUN);
  SendDownloadFunnelEx("Download", "SliceDownloading");

  int64_t lastBytes = 0;
  uint32_t lastTick = platform::GetTickCount();
  double lowest = 102400.0;
  double highest = 0.0;
  if (!networkAlive()) {
    VQ_LOG << "network is  no  alive";
    return StopAndRelease(session, cdnInfo, NETWORK_NOT_ALIVE);
  }
  const int64_t contentLength = session.contentLength();
  SpeedFloor floor(limits.stallMs, limits.speedFloorBytesPerSec);
  for (;;) {
    // The install was cancelled: the workers' requests end at once (they share this thread's
    // stop request), the plan is saved as it stands and the next start resumes from it.
    if (base::ThreadStopRequested()) {
      VQ_LOG << " Download stopped: the install was cancelled";
      return StopAndRelease(session, cdnInfo, LENGTH_LESS_THAN_REMOTE);
    }
    if (const int error = session.writeFault()) {
      VQ_LOG << " Package write failed: " << std::strerror(error) << " (" << error << ")";
      m_nWriteError = error;
      SendDownloadEvent("Other", "OpenFileErrCode",
                        std::to_string(CDownloadThreadManager::WindowsErrorFromErrno(error)));
      return StopAndRelease(session, cdnInfo, OPEN_LOCAL_FILE_FAIL);
    }
    const DownloadInfo info = session.getDownloadInfo();
    const int64_t bytes = info.downloaded;
    const int32_t sinceLast = static_cast<int32_t>(info.tick - lastTick);
    if (bytes > lastBytes) {
      if (sinceLast > 0) {
        double speed = static_cast<double>(bytes - lastBytes) / 1048576.0 / (sinceLast / 1000.0);
        if (speed > highest) highest = speed;
        if (speed < lowest) lowest = speed;
      }
      lastBytes = bytes;
      lastTick = info.tick;
    } else if (bytes == lastBytes && sinceLast >= 0 &&
               static_cast<uint32_t>(sinceLast) >= limits.stallMs) {
      VQ_LOG << "too long no speed:";
      return StopAndRelease(session, cdnInfo, NO_SPEED_TIMEOUT);
    }
    int64_t arrived = 0;
    if (floor.Below(info.tick, bytes, &arrived)) {
      VQ_LOG << "too long no speed: " << arrived << " bytes in " << limits.stallMs << " ms";
      return StopAndRelease(session, cdnInfo, NO_SPEED_TIMEOUT);
    }
    if (isCdn && info.requests > 3 * session.tasksCount()) {
      VQ_LOG << " ---cdn fail:" << info.requests << " > 3 * " << session.tasksCount();
      return StopAndRelease(session, cdnInfo, CDN_FAIL);
    }
    if (session.getState() == DOWNLOADER_STOP) break;
    ReportReceived(session.receivedBytes());
    ReportProgress(bytes, contentLength);
    if (!networkAlive()) {
      VQ_LOG << "network is  no  alive";
      return StopAndRelease(session, cdnInfo, NETWORK_NOT_ALIVE);
    }
    // Pacing: the next turn comes when the session stops or after a short pause, instead of
    // spinning on the progress call and the network check.
    session.waitForChange(limits.watchPaceMs);
  }

  // Completion. When every range is in place the digests read their rest now, while the
  // supervisor closes the session (its last plan save flushes the package to disk).
  if (session.allTasksComplete()) session.finishDigests();
  WaitSupervisor(session);
  session.updateDownloadInfo();
  const DownloadInfo info = session.getDownloadInfo();
  if (CompletionResult(info.downloaded, contentLength, session.allTasksComplete(), true,
                       UINT64_MAX) == LENGTH_LESS_THAN_REMOTE) {
    session.getCdnInfo(cdnInfo);
    VQ_LOG << " lenth is error, less than remote file.";
    session.releaseDownload();
    return LENGTH_LESS_THAN_REMOTE;
  }
  // Everything the plan holds is in place: the digests read the rest (unless done above). Then
  // release the file before looking at it.
  session.finishDigests();
  const bool started = session.started();
  std::string summary;
  session.getCdnInfo(summary);
  session.releaseDownload();

  std::error_code ec;
  // Bytes past the package's end (left by an older, longer file of the same name) are cut off.
  uintmax_t size = std::filesystem::file_size(localPath, ec);
  if (!ec && size > static_cast<uintmax_t>(contentLength)) {
    std::filesystem::resize_file(localPath, static_cast<uintmax_t>(contentLength), ec);
    size = std::filesystem::file_size(localPath, ec);
  }
  std::ifstream probe(localPath, std::ios::binary);
  if (CompletionResult(info.downloaded, contentLength, true, probe.is_open() && !ec, size) !=
      DOWNLOAD_SUCCESS) {
    return LOCAL_FILE_INVALID;
  }
  if (started) {
    double average =
        std::trunc(static_cast<double>(info.getAverageSpeed()) / 1048576.0 * 100.0) / 100.0;
    VQ_LOG << " Average speed: " << Format("%.1fMB/s", average);
    VQ_LOG << " Download speed range " << Format("%.1f MB/s", lowest) << " - "
           << Format("%.1f MB/s", highest);
  } else {
    // The plan was complete before the session began: the progress shows the whole package.
    ReportProgress(contentLength, contentLength);
  }
  cdnInfo = summary;
  return DOWNLOAD_SUCCESS;
}

int CDownLoadImpl::CompletionResult(int64_t downloaded, int64_t contentLength,
                                    bool allRangesComplete, bool fileOpens, uint64_t fileSize) {
  if (downloaded < contentLength || !allRangesComplete) return LENGTH_LESS_THAN_REMOTE;
  if (!fileOpens || fileSize < 1048576 || fileSize < static_cast<uint64_t>(contentLength)) {
    return LOCAL_FILE_INVALID;
  }
  return DOWNLOAD_SUCCESS;
}

std::string CDownLoadImpl::FileMd5Hex(const std::string& filePath,
                                      const StreamedFileDigest* streamed) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return std::string();
  const int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  if (streamed != nullptr && base::IdentityOf(fd) == streamed->identity) {
    ::close(fd);
    return streamed->hex;
  }
  std::vector<char> block(1048576);
  bool whole = false;
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) whole = true;
    // A read error leaves a digest of part of the file, which is no digest of the file.
    if (got <= 0 || EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(got)) != 1) break;
  }
  ::close(fd);
  if (!whole) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1 || digestLength == 0)
    return std::string();
  return base::HexEncode(digest, digestLength);
}

int CDownLoadImpl::checkMD5(const std::string& filePath, const std::string& md5,
                            const std::string& md5Extra, const std::string& version,
                            const StreamedFileDigest* streamed) {
  const std::string digest = FileMd5Hex(filePath, streamed);
  VQ_LOG << " MD5 of file " << filePath << " is " << digest;
  const std::string record = filePath + ".db";
  if (digest.empty()) {
    // A digest that could not be computed matches nothing, and no record vouches for the file.
    std::error_code ec;
    std::filesystem::remove(record, ec);
    return 0;
  }
  base::WriteFileAtomically(record, version + "###" + digest);
  return digest == md5 || digest == md5Extra ? 1 : 0;
}
