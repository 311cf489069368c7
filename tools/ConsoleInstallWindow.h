// The install flow's window on a terminal: IInstallWindow without a window. The embedded
// configuration comes from a label table, the edit box is a string, the window's own thread is
// the thread that runs RunMessageLoop(), and what the main window would show becomes one short
// line on the output stream: posted messages, download progress (every 5 %), message boxes and
// the product start.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "install/IInstallWindow.h"
#include "config/CConfigure.h"
#include "config/DownloadInfoQuery.h"
#include "config/LayoutTextSource.h"
#include "telemetry/SingleUserLog.h"

namespace startup {
class InstanceLock;
}

namespace vqtool {

class ConsoleInstallWindow final : public IInstallWindow,
                                   public IDownloadInfoWindow,
                                   public IConfigureOwner,
                                   public IUserLogMainWindow {
 public:
  // labels: the embedded configuration. installPathText: the edit box text. language: a
  // UiLanguage value (a row of settings/Languages.h). workDir and startStamp as the main window
  // makes them.
  ConsoleInstallWindow(LayoutTextTable labels, std::string installPathText, int language,
                       std::string workDir, std::string startStamp, std::ostream& out);
  ~ConsoleInstallWindow();
  ConsoleInstallWindow(const ConsoleInstallWindow&) = delete;
  ConsoleInstallWindow& operator=(const ConsoleInstallWindow&) = delete;

  // The process's single-instance lock, released by ReleaseSingleInstance (may be null).
  void SetSingleInstance(startup::InstanceLock* instanceLock) { instanceLock_ = instanceLock; }

  // How the run ended, as the window learnt it from the messages.
  enum class Outcome { kNone, kInstalled, kDownloaded, kFailed, kClosed };

  // Window thread: handles posted messages, progress and start requests in their order until
  // InstallThreadEnded() was called and everything posted before it was handled, or the window
  // was closed. Returns the outcome.
  Outcome RunMessageLoop();
  // Called once the install thread has returned (any thread).
  void InstallThreadEnded();

  // Prints one line (window thread, or before any other thread runs).
  void Say(const std::string& line);

  // --- ILayoutTextSource ---
  std::string LabelText(const std::string& name) const override { return labels_.LabelText(name); }

  // --- IInstallWindow ---
  CConfigure& InstallConfig() override { return config_; }
  void PostWindowMessage(InstallWindowMessage message, uintptr_t wParam) override;
  void SetInstallStarted(bool started) override { installStarted_ = started; }
  void SetVerifyDone(bool done) override { verifyDone_ = done; }
  void SetInstallerDone(bool done) override { installerDone_ = done; }
  void SetAdviceUrl(const std::string& url) override;
  void SetFailureCause(FailureCause cause) override { failureCause_ = cause; }
  std::string GetAdviceUrl() const override;
  void OnDownloadProgress(int64_t downloaded, int64_t total) override;
  int64_t PackageSize() const override { return packageSize_; }
  void RequestStartAppClick() override;
  void CloseMainWindow(int code) override;
  void ReleaseSingleInstance() override;

  bool IsRetried() const override { return false; }
  int Language() const override { return language_; }
  bool GetInstallDir(std::string& path) override;
  std::string GetMainExePath() override;
  bool GetDownloadDir(std::string& folder) override;
  std::string WorkDir() const override { return workDir_; }
  std::string StartStamp() const override { return startStamp_; }
  bool PersistLanguage() override;

  int ShowMessageBox(EnumMsgType type) override;
  std::string InstallPathText() const override;
  void SetInstallPathText(const std::string& text) override;
  void ShowRunningPage() override;

  // --- IDownloadInfoWindow ---
  CConfigure& DownloadInfoRecord() override { return config_; }
  bool IsInstallStarted() const override { return installStarted_; }

  // --- IConfigureOwner ---
  const CConfigure* OwnedConfigure() const override { return &config_; }

  // --- IUserLogMainWindow ---
  std::string UserLogProductVersion() const override { return config_.SoftwareVersion(); }
  std::string UserLogLanguageCode() const override;

 private:
  struct Item {
    enum Kind { kMessage, kProgress, kStartApp, kClose, kThreadEnded } kind;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    int64_t downloaded = 0;
    int64_t total = 0;
  };
  void Post(Item item);
  void HandleMessage(uint32_t message, uintptr_t wParam);
  void HandleProgress(int64_t downloaded, int64_t total);
  void StartProduct();

  const LayoutTextTable labels_;
  CConfigure config_;
  const int language_;
  const std::string workDir_;
  const std::string startStamp_;
  std::ostream& out_;
  startup::InstanceLock* instanceLock_ = nullptr;

  std::atomic<bool> installStarted_{false};
  std::atomic<bool> verifyDone_{false};
  std::atomic<bool> installerDone_{false};
  std::atomic<int64_t> packageSize_{0};
  std::atomic<int> lastPercentQueued_{0};  // 5 % step of the last progress line queued

  mutable std::mutex stateMutex_;  // adviceUrl_, installPath_
  std::string adviceUrl_;
  std::atomic<FailureCause> failureCause_{FailureCause::kNone};
  std::string installPath_;

  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::deque<Item> queue_;

  // Window thread only.
  Outcome outcome_ = Outcome::kNone;
  int lastPercentShown_ = -1;
};

}  // namespace vqtool
