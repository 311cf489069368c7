#include "startup/ProcessEntry.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/Numbers.h"
#include "config/LayoutTextSource.h"
#include "config/UrlKinds.h"
#include "platform/ThreadHandle.h"
#include "install/PackageFiles.h"
#include "install/PreInstallChecks.h"
#include "logging/Logging.h"
#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "telemetry/FlowErrors.h"
#include "telemetry/SingleUserLog.h"

namespace startup {

namespace {

constexpr char kWindowClassPrefix[] = "VQ_UI_Frame_";
constexpr char kMutexPrefix[] = "ZEB_Downloader_";
constexpr int kToolKitDownloaderIds[] = {277, 278};

// Stopping at one character keeps the root "/" from becoming empty; "/a//" becomes "/a".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

EntrySettings ReadEntrySettings(const ILayoutTextSource& labels) {
  EntrySettings settings;
  // The id is kept as text for the window class and as a number for comparisons, so "277x" keeps
  // its full text while downloaderId is 277.
  settings.downloaderIdText = labels.LabelText("Downloader_id");
  settings.downloaderId = base::LeadingInt<int>(settings.downloaderIdText);
  settings.siteId = base::LeadingInt<int>(labels.LabelText("Site_id"));
  settings.mainPid = base::LeadingInt<int>(labels.LabelText("MainPid"));
  settings.softwareName = labels.LabelText("Software_name");
  settings.softwareVersion = labels.LabelText("Software_version");
  // Download_url has precedence. An empty or CDN address is passed over, and when both are,
  // downloadUrl keeps its initial value.
  for (const char* key : {"Download_url", "Extra_download_url"}) {
    const std::string url = labels.LabelText(key);
    if (!url.empty() && !IsCdnUrl(url)) {
      settings.downloadUrl = url;
      break;
    }
  }
  settings.support32System = labels.LabelText("Support32System");
  return settings;
}

bool IsSpecialDownloader(int downloaderId) {
  for (int id : kToolKitDownloaderIds)
    if (downloaderId == id) return true;
  return false;
}

// An empty name tells RaiseRunningInstance that there is nothing to look for.
std::string WindowClassName(const EntrySettings& settings) {
  if (settings.downloaderIdText.empty()) return "";
  return kWindowClassPrefix + settings.downloaderIdText;
}

std::string InstanceMutexName(int downloaderId) {
  return kMutexPrefix + std::to_string(downloaderId);
}

bool RaiseRunningInstance(const std::string& windowClass, bool autoRun) {
  if (windowClass.empty() || autoRun) return false;
  return platform::AskRunningInstanceToRaise(windowClass);
}

InstanceLock::InstanceLock(int downloaderId) : m_mutex(InstanceMutexName(downloaderId)) {}

// AlreadyExisted is asked only once CreateOwned has succeeded. An automated run may proceed beside
// another instance, but still gets kUnavailable when the mutex can't be created.
InstanceLock::Result InstanceLock::Acquire(bool autoRun) {
  if (!m_mutex.CreateOwned()) return Result::kUnavailable;
  if (m_mutex.AlreadyExisted() && !autoRun) return Result::kAnotherRunning;
  return Result::kMayRun;
}

void InstanceLock::Release() { m_mutex.Unlock(); }

std::string EntryWorkFolder(const std::string& downloadUrl) {
  return StemWorkFolder(platform::TempPath(), PackageStemOfUrl(downloadUrl).value_or(""));
}

std::string WindowWorkFolder(const ILayoutTextSource& labels) {
  const std::string base = IsExeUrl(labels.LabelText("Extra_download_url"))
                               ? platform::TempPath()
                               : platform::DesktopDir();
  return WithoutTrailingSlash(
      StemWorkFolder(WithoutTrailingSlash(platform::LongPath(base)), GetPackageStem(labels)));
}

void HandOverProductIdentity(const EntrySettings& settings, const std::string& workFolder) {
  CSingleUserLog::GetInstance()->SetProductInfo(
      settings.siteId, IsSpecialDownloader(settings.downloaderId), settings.mainPid,
      settings.softwareName, settings.downloadUrl, workFolder);
}

bool RefuseUnsupportedSystem(const EntrySettings& settings, bool systemIs64Bit) {
  // Only the exact text "0" refuses a system that is not 64-bit; a missing or empty label lets it
  // start.
  if (settings.support32System != "0" || systemIs64Bit) return false;
  CSingleUserLog::GetInstance()->AddUserLog("Other", "32bitStartupForbided", "", true);
  return true;
}

void PublishDownloadUrl(const EntrySettings& settings) {
  CSingleUserLog::GetInstance()->SetDownloadUrl(settings.downloadUrl);
}

InstallChecks RunInstallChecks(IInstallWindow& window) {
  // Both checks return true to go on. A false from AppIsRunning is reported as kProductRunning,
  // after DL024 is raised; a false from CheckDownloadEnv raises nothing here.
  if (!AppIsRunning(window)) {
    RaiseFlowError(FlowError::DL024);
    VQ_LOG << "app is running";
    return InstallChecks::kProductRunning;
  }
  if (!CheckDownloadEnv(window)) return InstallChecks::kCheckFailed;
  return InstallChecks::kPassed;
}

int WaitForAllThreadExit(std::span<ThreadHandle* const> threads, uint32_t limitMs) {
  VQ_LOG << "InstallUIMainWnd WaitForAllThreadExit";
  // The limit applies to each thread in turn, so three threads at 1000 ms can take about 3000 ms.
  // Wait results are dropped, and the return value is 0 even after a timeout.
  for (ThreadHandle* thread : threads)
    if (thread != nullptr && thread->Valid()) thread->WaitFor(limitMs);
  return 0;
}

bool ShutDown(InstanceLock& lock, std::span<ThreadHandle* const> windowThreads, uint32_t limitMs) {
  lock.Release();
  VQ_LOG << " Wait exit 1";
  WaitForAllThreadExit(windowThreads, limitMs);
  VQ_LOG << " Wait exit 2";
  CSingleUserLog* userLog = CSingleUserLog::GetInstance();
  userLog->WaitThreadForExit();
  VQ_LOG << " Wait exit 3";
  logging::FlushRepeats();
  bool ended = userLog->SenderEnded();
  for (ThreadHandle* thread : windowThreads)
    if (thread != nullptr && !thread->WaitFor(0)) ended = false;
  return ended;
}

int EndProcess(bool threadsEnded, const std::function<void()>& release, int code) {
  if (threadsEnded) {
    if (release) release();
    return code;
  }
  VQ_LOG << " Threads still running after the waits; they end with the process";
  logging::FlushRepeats();
  logging::FlushLogFile();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace startup
