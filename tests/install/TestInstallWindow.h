// A window for the install-flow tests: IInstallWindow over plain members, with the messages,
// message boxes and requests it received recorded (and waitable), and the window operations
// built from the same pieces the main window uses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/Numbers.h"
#include "install/IInstallWindow.h"
#include "install/InstallFolder.h"
#include "install/InstallerLanguage.h"
#include "install/PackageFiles.h"
#include "config/CConfigure.h"
#include "config/LayoutTextSource.h"

namespace install_test {

class TestInstallWindow : public IInstallWindow {
 public:
  // labels: the embedded configuration (Downloader_id, Site_id, Language_id and the rest).
  explicit TestInstallWindow(LayoutTextTable labels)
      : labels_(std::move(labels)),
        config_(base::LeadingInt<int>(labels_.LabelText("Downloader_id")),
                base::LeadingInt<int>(labels_.LabelText("Language_id")),
                base::LeadingInt<int>(labels_.LabelText("Site_id"))) {}

  // --- Test set-up ---
  LayoutTextTable& Labels() { return labels_; }
  // This setter and the three below write plain members without taking mutex_, and the flow reads
  // them without it too. Call them before the flow starts on another thread.
  void SetLanguage(int language) { language_ = language; }
  void SetRetried(bool retried) { retried_ = retried; }
  void SetWorkDir(std::string dir) { workDir_ = std::move(dir); }
  void SetStartStamp(std::string stamp) { startStamp_ = std::move(stamp); }

  // --- What the window received ---
  struct Posted {
    InstallWindowMessage message;
    uintptr_t wParam;
  };
  // Returns a copy made under the lock, so a test can walk the list while the flow keeps posting.
  std::vector<Posted> Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // Waits until a message of this kind arrived; true when it did.
  bool WaitForMessage(InstallWindowMessage message,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate searches the whole history, so a message that arrived before the call counts
    // and the wait ends at once. It also covers spurious wake-ups and notifications for other
    // changes, such as a flag set through Set(). The wait releases mutex_, which lets
    // PostWindowMessage append meanwhile. When the limit runs out the predicate is checked a last
    // time and its answer is returned.
    return changed_.wait_for(lock, limit, [&] {
      for (const Posted& p : messages_)
        if (p.message == message) return true;
      return false;
    });
  }
  std::vector<EnumMsgType> MessageBoxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }
  int StartAppClicks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return startAppClicks_;
  }
  std::vector<int> CloseCodes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closeCodes_;
  }
  bool SingleInstanceReleased() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return singleInstanceReleased_;
  }
  bool InstallStarted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return installStarted_;
  }
  bool VerifyDone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return verifyDone_;
  }
  bool InstallerDone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return installerDone_;
  }
  bool RunningPageShown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runningPage_;
  }
  // Progress reports: (downloaded, total), in order.
  std::vector<std::pair<int64_t, int64_t>> Progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  // Answer of the next message boxes (1 yes, 2 no).
  void SetMessageBoxAnswer(int answer) { boxAnswer_ = answer; }

  // --- IInstallWindow ---
  std::string LabelText(const std::string& name) const override { return labels_.LabelText(name); }
  // Hands out the object itself rather than a copy, and mutex_ does not cover what callers do with
  // it.
  CConfigure& InstallConfig() override { return config_; }

  void PostWindowMessage(InstallWindowMessage message, uintptr_t wParam) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back({message, wParam});
    changed_.notify_all();
  }
  void SetInstallStarted(bool started) override { Set(installStarted_, started); }
  void SetVerifyDone(bool done) override { Set(verifyDone_, done); }
  void SetInstallerDone(bool done) override { Set(installerDone_, done); }
  void SetAdviceUrl(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mutex_);
    adviceUrl_ = url;
  }
  std::string GetAdviceUrl() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return adviceUrl_;
  }
  void SetFailureCause(FailureCause cause) override {
    std::lock_guard<std::mutex> lock(mutex_);
    failureCause_ = cause;
  }
  FailureCause Cause() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failureCause_;
  }
  // As the main window does: the first total reported is the package size.
  void OnDownloadProgress(int64_t downloaded, int64_t total) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.emplace_back(downloaded, total);
    if (packageSize_ == 0) packageSize_ = total;
  }
  int64_t PackageSize() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return packageSize_;
  }
  void RequestStartAppClick() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++startAppClicks_;
    changed_.notify_all();
  }
  void CloseMainWindow(int code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    closeCodes_.push_back(code);
  }
  void ReleaseSingleInstance() override { Set(singleInstanceReleased_, true); }

  bool IsRetried() const override { return retried_; }
  int Language() const override { return language_; }
  bool GetInstallDir(std::string& path) override {
    // InstallPathText() takes mutex_ itself. The mutex is not recursive, so this method must not
    // be called, and the path not composed, while the lock is held.
    path = ComposeInstallDir(InstallPathText(), labels_.LabelText("Software_name"));
    return true;
  }
  std::string GetMainExePath() override {
    // The program name comes from the configuration snapshot, so until the load state is
    // kLoadStateLoaded the answer is an empty path. The result of GetInstallDir can be ignored
    // below because this class's version returns true in every case.
    if (config_.LoadState() != kLoadStateLoaded) return "";
    std::string dir;
    GetInstallDir(dir);
    return FindMainExePath(dir, config_.Snapshot().ProcessName);
  }
  // The leading :: is needed: inside the class the plain name finds this one-argument member,
  // which hides the free function with two.
  bool GetDownloadDir(std::string& folder) override { return ::GetDownloadDir(labels_, folder); }
  std::string WorkDir() const override { return workDir_; }
  std::string StartStamp() const override { return startStamp_; }
  bool PersistLanguage() override {
    // The id comes from the embedded labels, but the product name comes from the current
    // configuration snapshot, so the value written depends on what config_ holds at the time of
    // the call.
    return PersistLanguageValue(base::LeadingInt<int>(labels_.LabelText("Downloader_id")),
                                language_, config_.Snapshot().Software_name);
  }

  int ShowMessageBox(EnumMsgType type) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Does not block as a real box would: it records the type and returns the preset answer at
    // once. The same answer serves each later box until SetMessageBoxAnswer changes it.
    boxes_.push_back(type);
    return boxAnswer_;
  }
  std::string InstallPathText() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return installPath_;
  }
  void SetInstallPathText(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    installPath_ = text;
  }
  void ShowRunningPage() override { Set(runningPage_, true); }

 private:
  // The flag must be one of the members guarded by mutex_. It is passed by reference so that the
  // write itself happens under the lock, and the notification lets waiters check their condition
  // again.
  void Set(bool& flag, bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    flag = value;
    changed_.notify_all();
  }

  // Must stay declared before config_: members are initialised in declaration order, and the
  // constructor reads three ids from labels_ to build config_.
  LayoutTextTable labels_;
  CConfigure config_;
  int language_ = 0;
  bool retried_ = false;
  std::string workDir_;
  // A fixed default, so StartStamp() gives the same text on each run unless a test sets its own.
  std::string startStamp_ = "20261215090000000";
  int boxAnswer_ = 1;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Posted> messages_;
  std::vector<EnumMsgType> boxes_;
  std::vector<std::pair<int64_t, int64_t>> progress_;
  std::string adviceUrl_;
  FailureCause failureCause_ = FailureCause::kNone;
  std::string installPath_;
  int64_t packageSize_ = 0;
  int startAppClicks_ = 0;
  std::vector<int> closeCodes_;
  bool installStarted_ = false;
  bool verifyDone_ = false;
  bool installerDone_ = false;
  bool singleInstanceReleased_ = false;
  bool runningPage_ = false;
};

}  // namespace install_test
