#include "install/InstallThread.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/Numbers.h"
#include "base/ThreadStop.h"
#include "download/DownLoadImpl.h"
#include "download/DownloadTypes.h"
#include "install/AlertReport.h"
#include "install/DownloadUrl.h"
#include "install/DownloadFlowError.h"
#include "install/InstallEvents.h"
#include "install/IInstallWindow.h"
#include "install/InstallFlowOptions.h"
#include "install/InstallerRun.h"
#include "install/PackageDigests.h"
#include "install/PackageFiles.h"
#include "install/VerifyEmbeddedSignature.h"
#include "platform/Disk.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Shell.h"
#include "platform/SystemInfo.h"
#include "config/CConfigure.h"
#include "settings/LocalSettings.h"
#include "settings/ScrambledStrings.h"
#include "config/UrlKinds.h"
#include "device/DeviceFacts.h"
#include "logging/Logging.h"
#include "telemetry/FlowErrors.h"

namespace {

constexpr int kDownloadAttempts = 4;

// Product page label of each UI language, in UiLanguage order.
constexpr const char* kProductUrlLabels[] = {
    "product_url_english",    "product_url_japanese",    "product_url_chinesesimp",
    "product_url_spanish",    "product_url_german",      "product_url_french",
    "product_url_russian",    "product_url_portuguese",  "product_url_arabic",
    "product_url_italiano",   "product_url_chinesetrad", "product_url_korean",
    "product_url_nederlands", "product_url_indonesian",  "product_url_turkish",
    "product_url_hindi",      "product_url_thai",        "product_url_malay",
    "product_url_swedish",    "product_url_czech",
};

// Milliseconds since a tick, across the 32-bit wrap.
uint32_t MillisecondsSince(uint32_t tick) { return platform::GetTickCount() - tick; }

std::string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// value cut (not rounded) to two decimals.
double TruncateTwoDecimals(double value) { return std::trunc(value * 100.0) / 100.0; }

void DeleteIfExists(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// The install was stopped (the window closed): the thread ends here, without a word to the
// window, which is gone.
int Stopped(const char* step) {
  VQ_LOG << " Install stopped: the window was closed (" << step << ")";
  return -1;
}

// Waits ms, or less when the install is stopped meanwhile; true when it was not stopped.
bool PauseUnlessStopped(uint32_t ms) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> lock(mutex);
  wake.wait_for(lock, base::ThreadStopToken(), std::chrono::milliseconds(ms), [] { return false; });
  return !base::ThreadStopRequested();
}

// What the download stage ended with: the driver's last result and, when a write of the package
// failed, its errno.
struct DownloadOutcome {
  int result = 0;
  int writeError = 0;
  TransferFailure lastFailure;  // the last attempt's last failed request
};

// Download stage: up to four attempts of the download driver; a package that cannot be written
// ends the stage at once, since a further attempt would meet the same disk. digests (may be
// null) are fed while each attempt downloads; announcedSize (0: none) is the size the package
// must have. A stopped install ends the stage at once: an attempt it ended is no failure and
// raises nothing.
DownloadOutcome DownloadWithRetries(IInstallWindow& window, const std::string& url,
                                    const std::string& packagePath, const ConfigureData& config,
                                    int64_t announcedSize, PackageDigests* digests) {
  int result = 0;
  for (int attempt = 1;; ++attempt) {
    InstallParameterEvent("SliceDownloadStart", "", "");
    std::string cdnInfo;
    CDownLoadImpl::Hooks hooks;
    if (digests != nullptr) hooks.digestSinks = digests->Sinks();
    CDownLoadImpl driver(hooks);
    driver.SetAnnouncedSize(announcedSize);
    result = driver.SuperDownloadFile(url, packagePath, cdnInfo);
    if (base::ThreadStopRequested()) return {result, 0, {}};
    const TransferFailure lastFailure = driver.lastTransferFailure();
    if (!cdnInfo.empty()) InstallEvent("Other", "CDNInfor", cdnInfo);
    if (result == DOWNLOAD_SUCCESS) {
      if (attempt > 1)
        VQ_LOG << "Success"
               << "\xEF\xBC\x8C"
               << "The Retry Frequency is: " << attempt - 1;
      return {result, 0, lastFailure};
    }
    RaiseFlowError(DownloadFlowError(result));
    if (result == TOO_MANY_REDIRECTS) {
      SendAlertReport(RedirectAlertBody(config.Downloader_id, window.InstallConfig().getQueryUrl(),
                                        window.GetAdviceUrl()),
                      AlertKind::kTooManyRedirects);
    }
    if (driver.lastWriteError() != 0) {
      VQ_LOG << " The package cannot be written; no further attempt. The Retry Frequency is: "
             << attempt - 1;
      return {result, driver.lastWriteError(), lastFailure};
    }
    if (attempt == kDownloadAttempts) {
      VQ_LOG << " The Retry Frequency is: " << kDownloadAttempts - 1;
      return {result, 0, lastFailure};
    }
    VQ_LOG << " The Retry Frequency is: " << attempt - 1;
  }
}

// No folder for the package that only we can change: the package cannot be opened there, so the
// attempt ends as a local-file failure the window can offer to try again.
int FailWithoutSafeFolder(IInstallWindow& window) {
  VQ_LOG << " No safe package folder; the download cannot start";
  RaiseFlowError(DownloadFlowError(OPEN_LOCAL_FILE_FAIL));
  InstallEvent("Other", "DownErrorCode", "error_" + std::to_string(OPEN_LOCAL_FILE_FAIL));
  window.SetFailureCause(FailureCause::kDiskFull);
  window.PostWindowMessage(UM_DOWNLOAD_FAILED, OPEN_LOCAL_FILE_FAIL);
  return -1;
}

// The download's time and speed events, success or not.
void ReportDownloadTime(IInstallWindow& window, uint32_t downloadTick) {
  const uint32_t elapsedMs = MillisecondsSince(downloadTick);
  InstallFunnelStep(3, "Downloading", "DownFinsh");
  const uint32_t seconds = elapsedMs / 1000;
  InstallEvent("Other", "MDownloadTime", std::to_string(seconds));
  InstallFunnelStep(0, "Downloading", "CoreFuncEnd");
  // Single precision as the collector has always received it; 0 s gives "inf".
  const float speed = static_cast<float>(window.PackageSize()) / static_cast<float>(seconds) *
                      (1.0f / 1024) * (1.0f / 1024);
  InstallEvent("Other", "DownloadSpeed", Format("%.2fMB/s", speed));
  const int wholeSeconds = static_cast<int>(elapsedMs / 1000.0);
  InstallEvent("Other", "DownloadTime", std::to_string(wholeSeconds));
  VQ_LOG << " DownloadTime total use " << wholeSeconds;
}

// The check verdicts that do not let the package through unreported.
struct CheckFailure {
  FlowError flowError;
  const char* exceptionCode;
  bool stop;
};

const CheckFailure* ClassifyChecks(bool md5Match, bool signatureValid) {
  static constexpr CheckFailure kBoth{FlowError::DL015, "MD5_Hash_Check_Fail_Cfg", true};
  static constexpr CheckFailure kMd5Only{FlowError::DL013, "MD5_Check_Fail_Cfg", false};
  static constexpr CheckFailure kSignatureOnly{FlowError::DL014, "Hash_Check_Fail_Cfg", true};
  if (!md5Match && !signatureValid) return &kBoth;
  if (!md5Match) return &kMd5Only;
  if (!signatureValid) return &kSignatureOnly;
  return nullptr;
}

// Verification gate. True when the package may be installed. digests (may be null): computed
// while the package downloaded; each check reads the package itself when they do not belong to
// the file as it is now.
bool VerifyPackage(IInstallWindow& window, const std::string& packagePath,
                   const ConfigureData& config, const PackageDigests* digests) {
  const uint32_t checkTick = platform::GetTickCount();
  window.SetVerifyDone(false);
  window.PostWindowMessage(UM_VERIFY_STARTED, 0);
  InstallEvent("Download", "Md5CheckStart", "");
  InstallFunnelStep(1, "Md5Check", "Md5CheckStart");

  // A record from the embedded file carries no digest of the package the service would hand out.
  bool md5Match = true;
  if (config.m_nLoadSource != kLoadSourceEmbedded) {
    CDownLoadImpl driver;
    md5Match = driver.checkMD5(packagePath, config.Md5, config.Md5_extra, config.Software_version,
                               digests != nullptr ? digests->Md5() : nullptr) != 0;
  }
  VQ_LOG << " after md5 ";
  const bool signatureValid = FuntionImpl::VerifyEmbeddedSignature(
      packagePath, digests != nullptr ? digests->Signature() : nullptr);

  InstallEvent("Other", "MMD5CheckTime", std::to_string(MillisecondsSince(checkTick) / 1000));
  InstallFunnelStep(2, "Md5Check", "Md5CheckFinsh");
  InstallEvent("Other", "MD5CheckTime", std::to_string(MillisecondsSince(checkTick) / 1000));
  InstallFunnelStep(0, "Md5Check", "CoreFuncEnd");
  InstallEvent("Download", "Md5CheckFinsh", "");

  const CheckFailure* failure = ClassifyChecks(md5Match, signatureValid);
  if (failure == nullptr) return true;
  RaiseFlowError(failure->flowError);
  const int embeddedDownloaderId = base::LeadingInt<int>(window.LabelText("Downloader_id"));
  SendAlertReport(
      PackageCheckAlertBody(failure->exceptionCode, embeddedDownloaderId, config.m_nLoadSource,
                            window.InstallConfig().getQueryUrl(), window.GetAdviceUrl()),
      AlertKind::kPackageCheck);
  if (failure->stop) {
    window.PostWindowMessage(UM_MD5_FAILED, 0);
    return false;
  }
  return true;
}

// Automated runs start over: the package data goes, the lock is handed on, a fresh installer
// starts and this window closes.
void ForceRelaunch(IInstallWindow& window, const PackagePaths& paths) {
  if (!PauseUnlessStopped(GetInstallFlowOptions().relaunchDelayMs)) return;
  VQ_LOG << " Force Exit 1";
  DeleteIfExists(paths.package);
  VQ_LOG << " Force Exit 2";
  DeleteIfExists(paths.taskInfo);
  VQ_LOG << " Force Exit 3";
  DeleteIfExists(paths.resume);
  VQ_LOG << " Force Exit 4";
  window.ReleaseSingleInstance();
  VQ_LOG << " Force Exit 5";
  const std::string self = platform::ExecutablePath();
  VQ_LOG << " Force Exit 6";
  platform::SpawnOptions options;
  options.detach = true;
  const int pid = platform::SpawnProcess({self}, options);
  const int lastError = pid < 0 ? errno : 0;
  VQ_LOG << " Force Exit 7 error code = " << pid << ", " << lastError;
  window.CloseMainWindow(0);
  VQ_LOG << " Force Exit 8";
}

// After the installer finished: product page, language hand-over, the window's finish page,
// the optional relaunch and product start. Stopped while the installer ran: the installed
// product keeps the chosen language, and nothing is opened or started.
void Finish(IInstallWindow& window, const PackagePaths& paths, uint32_t startTick) {
  if (base::ThreadStopRequested()) {
    window.PersistLanguage();
    Stopped("after the installer");
    return;
  }
  const int language = window.Language();
  if (language >= 0 && language < static_cast<int>(std::size(kProductUrlLabels))) {
    const std::string page = window.LabelText(kProductUrlLabels[language]);
    if (!page.empty()) {
      VQ_LOG << " Open Url: " << page;
      platform::OpenUrl(page);
    }
  }
  window.PersistLanguage();
  window.PostWindowMessage(UM_INSTALL_DONE, 0);
  const double minutes = TruncateTwoDecimals(MillisecondsSince(startTick) / 1000.0 / 60.0);
  VQ_LOG << " Install Totally Take " << Format("%.1f", minutes) << " minutes And Send To Server";
  if (IsAutoRun()) ForceRelaunch(window, paths);
  if (base::ThreadStopRequested()) return;
  if (base::LeadingInt<int>(window.LabelText("NeedStart_flag")) == 1) window.RequestStartAppClick();
}

}  // namespace

int InstallThreadFunc(IInstallWindow* windowPointer, std::stop_token stop) {
  IInstallWindow& window = *windowPointer;
  // Every transfer of this thread, and of the download's workers, ends once a stop is requested.
  const base::ScopedThreadStopToken stopScope(std::move(stop));
  const uint32_t startTick = platform::GetTickCount();
  window.SetInstallStarted(true);

  // Configuration: the service's answer, else the embedded file.
  CConfigure& record = window.InstallConfig();
  record.LoadForInstall(window);
  if (base::ThreadStopRequested()) return Stopped("configuration");
  const ConfigureData config = record.Snapshot();
  InstallParameterEvent("DownloadConfigReady", "default_config",
                        config.m_nLoadSource == kLoadSourceEmbedded ? "1" : "0");

  std::string downloadDir;
  if (!window.GetDownloadDir(downloadDir)) return FailWithoutSafeFolder(window);

  // Address.
  float osVersion = 0.0f;
  GetOsName(&osVersion);
  const std::string chosen = checkRemotePath(config.m_vecUrls, config.Software_name);
  const std::string url = CheckLegacyPackageUrl(chosen, window, osVersion);
  // The service's answer tells the size of the package it names; a server that claims another
  // size is not trusted.
  const int64_t announcedSize =
      config.m_nLoadSource == kLoadSourceService && url == chosen ? config.Filesize : 0;
  window.SetAdviceUrl(url);
  if (url.size() < 5) {
    VQ_LOG << "url is empty";
    record.SetLoadState(kLoadStateNotLoaded);  // Try again asks the service again
    RaiseFlowError(FlowError::DL023);
    window.SetFailureCause(DownloadFailureCause(kNoUsableDownloadUrl, {}));
    window.PostWindowMessage(UM_DOWNLOAD_FAILED, kNoUsableDownloadUrl);
    return -1;
  }
  VQ_LOG << " Speed-Test Totally Take " << TruncateTwoDecimals(MillisecondsSince(startTick))
         << " ms";
  const uint32_t downloadTick = platform::GetTickCount();

  // Package files; a stale package goes, a verified or partial one of this version stays.
  const std::string folder =
      GetPackageFolder(config.Extra_download_url, downloadDir, window.WorkDir());
  if (folder.empty()) return FailWithoutSafeFolder(window);
  const PackagePaths paths = MakePackagePaths(
      folder, GetPackageFileName(window, config.Software_version, window.StartStamp(), true));
  CheckResumeRecord(paths, config.Software_version, config.Md5, config.Md5_extra);

  CDownLoadImpl::SetProgressTarget(&window);
  if (config.m_nLoadSource == kLoadSourceEmbedded) {
    VQ_LOG << " Configure Load From File, clearAppData Before Download! ";
    clearAppData(window, config.Software_version);
  }

  const char* attemptLabel = window.IsRetried() ? "Retry" : "First";
  InstallEvent("Download", "3.Downloading...", attemptLabel);
  InstallFunnelStep(2, "Downloading", "Downloading");
  // The digests follow the download, so the checks need not read the package again.
  std::optional<PackageDigests> digests;
  if (GetInstallFlowOptions().streamDigests)
    digests.emplace(config.m_nLoadSource != kLoadSourceEmbedded);
  const DownloadOutcome download = DownloadWithRetries(
      window, url, paths.package, config, announcedSize, digests ? &*digests : nullptr);
  const int result = download.result;
  // The driver calls the window only while it downloads; the window may go once this thread ends.
  CDownLoadImpl::SetProgressTarget(nullptr);
  if (base::ThreadStopRequested()) return Stopped("download");
  ReportDownloadTime(window, downloadTick);
  if (result != DOWNLOAD_SUCCESS) {
    InstallEvent("Other", "DownErrorCode", "error_" + std::to_string(result));
    VQ_LOG << " Download failed: result " << result << ", last request: curl "
           << download.lastFailure.curlCode << ", HTTP " << download.lastFailure.httpStatus
           << ", write error " << download.writeError;
    // A full disk is told as such; the window goes back to the setup page, and the plan stays for
    // the next Install once there is room.
    const bool noSpace = download.writeError == ENOSPC || download.writeError == EDQUOT;
    if (noSpace) {
      window.PostWindowMessage(UM_NO_SPACE, 0);
    } else {
      // Any other failed write of the package is the disk's too.
      window.SetFailureCause(download.writeError != 0
                                 ? FailureCause::kDiskFull
                                 : DownloadFailureCause(result, download.lastFailure));
      window.PostWindowMessage(UM_DOWNLOAD_FAILED, static_cast<uintptr_t>(result));
    }
    return -1;
  }
  InstallParameterEvent("DownloadSuccess", "", "");

  // Only an installer package goes on to verification and installation.
  if (!IsExeUrl(config.Extra_download_url)) {
    window.PostWindowMessage(UM_DOWNLOAD_ONLY_DONE, 0);
    VQ_LOG << "APP DownloaderSucceed";
    return 1;
  }
  // From here on only we may change the package folder, so the package that is checked is the
  // package that runs.
  if (!platform::FolderIsOursAlone(folder)) VQ_LOG << " Package folder is not ours: " << folder;
  if (!VerifyPackage(window, paths.package, config, digests ? &*digests : nullptr)) return -1;
  if (base::ThreadStopRequested()) return Stopped("package check");

  window.SetVerifyDone(true);
  InstallEvent("Download", UnscrambleString(scrambled::kInstallActionName), attemptLabel);
  if (RunInstaller(window, paths.package, config) != InstallerRunResult::kFinished) return -1;

  Finish(window, paths, startTick);
  return 0;
}
