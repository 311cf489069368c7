#include "ConsoleInstallWindow.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "base/Numbers.h"
#include "download/DownloadTypes.h"
#include "install/FuntionImpl.h"
#include "install/InstallFolder.h"
#include "install/InstallerLanguage.h"
#include "install/PackageFiles.h"
#include "install/RequestCounter.h"
#include "settings/Languages.h"
#include "startup/ProcessEntry.h"
#include "logging/Logging.h"

namespace vqtool {

namespace {

// Indexed by the numeric message type in MessageBoxName, so the order decides which name is
// printed. An entry put in the middle shifts all the names after it.
constexpr const char* kMessageBoxNames[] = {
    "MSG_REPLACE",          "MSG_FINISH",
    "MSG_CANCEL",           "MSG_APP_EXIST",
    "MSG_PATH_ERROR",       "MSG_NET_FRAMEWORK",
    "MSG_INSTALL_TIMEOUT",  "MSG_MD5_FAIL",
    "MSG_URL_FAIL",         "MSG_INTERNET_FAIL",
    "MSG_INTERNET_TIMEOUT", "MSG_NO_ENOUGH_SPACE",
    "MSG_CLICK_SHORTCUT",   "MSG_NOT_SUPPORT_SYSTEM",
};

std::string MessageBoxName(int type) {
  // The table covers 0 to 13; type 14, for example, prints as "message box 14" instead of reading
  // past the end.
  if (type >= 0 && type < static_cast<int>(std::size(kMessageBoxNames)))
    return kMessageBoxNames[type];
  return "message box " + std::to_string(type);
}

// Download result codes the failure line names.
std::string DownloadResultText(uintptr_t code) {
  switch (code) {
    case NETWORK_NOT_ALIVE: return " (no network)";
    case NO_SPEED_TIMEOUT: return " (no data for too long)";
    case CDN_FAIL: return " (CDN failure)";
    case kNoUsableDownloadUrl: return " (no usable download address)";
    // Other codes add no text; the caller has already printed the number.
    default: return "";
  }
}

// One decimal place, so 1572864 bytes give "1.5".
std::string Mebibytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

// config_ reads the member labels_, not the parameter, which has been moved from by then. This
// relies on labels_ being declared before config_ in the class. out is kept as a reference, so the
// stream must outlive this object.
ConsoleInstallWindow::ConsoleInstallWindow(LayoutTextTable labels, std::string installPathText,
                                           int language, std::string workDir,
                                           std::string startStamp, std::ostream& out)
    : labels_(std::move(labels)),
      config_(base::LeadingInt<int>(labels_.LabelText("Downloader_id")),
              base::LeadingInt<int>(labels_.LabelText("Language_id")),
              base::LeadingInt<int>(labels_.LabelText("Site_id"))),
      language_(language),
      workDir_(std::move(workDir)),
      startStamp_(std::move(startStamp)),
      out_(out),
      installPath_(std::move(installPathText)) {
  // As the main window does right after creating its record: the embedded values, not committed.
  config_.loadFromLayout(labels_, false);
}

ConsoleInstallWindow::~ConsoleInstallWindow() = default;

// std::endl flushes, so a line shows up at once even during a long download.
void ConsoleInstallWindow::Say(const std::string& line) { out_ << line << std::endl; }

// --- Contact from other threads: everything goes through the queue to the window thread ---

void ConsoleInstallWindow::Post(Item item) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(item);
  }
  // Notified after the lock's scope has ended, so the woken loop does not run straight into a held
  // mutex.
  queued_.notify_one();
}

void ConsoleInstallWindow::PostWindowMessage(InstallWindowMessage message, uintptr_t wParam) {
  Item item{Item::kMessage};
  item.message = message;
  item.wParam = wParam;
  Post(item);
}

void ConsoleInstallWindow::RequestStartAppClick() { Post(Item{Item::kStartApp}); }

void ConsoleInstallWindow::CloseMainWindow(int code) {
  Item item{Item::kClose};
  item.wParam = static_cast<uintptr_t>(code);
  Post(item);
}

void ConsoleInstallWindow::InstallThreadEnded() { Post(Item{Item::kThreadEnded}); }

void ConsoleInstallWindow::OnDownloadProgress(int64_t downloaded, int64_t total) {
  // Without a known total there is no percentage, and a zero total must not reach the division
  // below.
  if (total <= 0) return;
  int64_t none = 0;
  packageSize_.compare_exchange_strong(none, total);  // the first total is the package size
  const int percent = static_cast<int>(downloaded >= total ? 100 : downloaded * 100 / total);
  // One line per 5 % step; a new attempt that starts lower is shown as well.
  const int step = percent - percent % 5;
  // When another thread changes the step first, the failed exchange reloads last and the test runs
  // again, so two callers reaching the same step together queue it once. The stored step starts at
  // 0, so a first report of 0 to 4 % queues nothing. A report of 37 % counts as step 35, but the
  // line will show 37.
  int last = lastPercentQueued_.load();
  do {
    if (step == last) return;
  } while (!lastPercentQueued_.compare_exchange_weak(last, step));
  Item item{Item::kProgress};
  item.downloaded = downloaded;
  item.total = total;
  Post(item);
}

void ConsoleInstallWindow::SetAdviceUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  adviceUrl_ = url;
}

std::string ConsoleInstallWindow::GetAdviceUrl() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return adviceUrl_;
}

void ConsoleInstallWindow::ReleaseSingleInstance() {
  if (instanceLock_ != nullptr) instanceLock_->Release();
}

// --- Window operations read by the flow ---

bool ConsoleInstallWindow::GetInstallDir(std::string& path) {
  path = ComposeInstallDir(InstallPathText(), labels_.LabelText("Software_name"));
  return true;
}

std::string ConsoleInstallWindow::GetMainExePath() {
  // Until the configuration is loaded the result is empty, which StartProduct reports as program
  // not found.
  if (config_.LoadState() != kLoadStateLoaded) return "";
  std::string dir;
  GetInstallDir(dir);
  return FindMainExePath(dir, config_.Snapshot().ProcessName);
}

bool ConsoleInstallWindow::GetDownloadDir(std::string& folder) {
  // The leading :: is needed: the member of the same name hides the free function.
  return ::GetDownloadDir(labels_, folder);
}

bool ConsoleInstallWindow::PersistLanguage() {
  return PersistLanguageValue(base::LeadingInt<int>(labels_.LabelText("Downloader_id")), language_,
                              config_.Snapshot().Software_name);
}

std::string ConsoleInstallWindow::UserLogLanguageCode() const {
  return std::string(settings::LanguageReportCode(language_));
}

// --- Window thread ---

int ConsoleInstallWindow::ShowMessageBox(EnumMsgType type) {
  VQ_LOG << " ShowMsgBox: " << static_cast<int>(type);
  Say("message box: " + MessageBoxName(type));
  // Nobody is there to answer: the box is confirmed. Confirming the time-out and digest boxes
  // discards the package, as their Yes button does.
  if (type == MSG_INSTALL_TIMEOUT || type == MSG_MD5_FAIL) PostWindowMessage(UM_DISCARD_PACKAGE, 0);
  return 1;
}

std::string ConsoleInstallWindow::InstallPathText() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return installPath_;
}

void ConsoleInstallWindow::SetInstallPathText(const std::string& text) {
  {
    // The lock ends before Say, so stateMutex_ is not held during stream output.
    std::lock_guard<std::mutex> lock(stateMutex_);
    installPath_ = text;
  }
  Say("install folder moved to " + text);
}

void ConsoleInstallWindow::ShowRunningPage() {}

ConsoleInstallWindow::Outcome ConsoleInstallWindow::RunMessageLoop() {
  for (;;) {
    Item item;
    {
      // The item is copied out and the lock dropped before handling, because a handler may call
      // Post, which takes the same non-recursive mutex.
      std::unique_lock<std::mutex> lock(queueMutex_);
      queued_.wait(lock, [this] { return !queue_.empty(); });
      item = queue_.front();
      queue_.pop_front();
    }
    switch (item.kind) {
      case Item::kMessage: HandleMessage(item.message, item.wParam); break;
      case Item::kProgress: HandleProgress(item.downloaded, item.total); break;
      case Item::kStartApp: StartProduct(); break;
      // A close ends the loop at once: items still queued are not handled, and kClosed replaces
      // any earlier outcome.
      case Item::kClose:
        Say("window closed (code " + std::to_string(item.wParam) + ")");
        outcome_ = Outcome::kClosed;
        return outcome_;
      case Item::kThreadEnded: {
        // Messages posted while handling the last ones (the package discard) still run.
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Example: a digest failure is handled with the end marker already queued, and its box
        // posts a discard behind the marker. The marker finds the queue not empty and goes to the
        // back, the discard runs, and the marker then returns kFailed.
        if (queue_.empty()) return outcome_;
        // Pushed directly since Post would lock queueMutex_ a second time. No notify is needed, as
        // this thread is the one that reads the queue.
        queue_.push_back(item);
        break;
      }
    }
  }
}

void ConsoleInstallWindow::HandleMessage(uint32_t message, uintptr_t wParam) {
  switch (message) {
    case UM_DISCARD_PACKAGE:
      Say("discarding the downloaded package");
      clearAppData(labels_, config_.SoftwareVersion());
      break;
    case UM_DOWNLOAD_FAILED: {
      Say("download failed: code " + std::to_string(wParam) + DownloadResultText(wParam));
      if (const std::string cause = FailureCauseDescription(failureCause_); !cause.empty())
        Say("cause: " + cause);
      EnumMsgType box = MSG_URL_FAIL;
      if (wParam == NETWORK_NOT_ALIVE) {
        box = MSG_INTERNET_FAIL;
      } else if (wParam == NO_SPEED_TIMEOUT) {
        box = MSG_INTERNET_TIMEOUT;
      } else if (wParam == CDN_FAIL) {
        IncreaseRequestCounter(config_.Snapshot().Software_name);
        box = MSG_INTERNET_TIMEOUT;
      }
      ShowMessageBox(box);
      CSingleUserLog::GetInstance()->AddUserLog("Download", "8.DownFail",
                                                IsRetried() ? "Retry" : "First", false);
      outcome_ = Outcome::kFailed;
      break;
    }
    case UM_DOWNLOAD_ONLY_DONE:
      Say("download finished (the package is not an installer; nothing to run)");
      PersistLanguage();
      outcome_ = Outcome::kDownloaded;
      break;
    case UM_VERIFY_STARTED: {
      // The download is complete; its last progress report may have come before the end.
      const int64_t size = packageSize_.load();
      if (size > 0 && lastPercentShown_ != 100) HandleProgress(size, size);
      Say("verifying package");
      break;
    }
    case UM_INSTALLER_STARTED: Say("installer started"); break;
    case UM_INSTALL_FAILED:
      Say("install failed: the installer did not finish in time");
      ShowMessageBox(MSG_INSTALL_TIMEOUT);
      outcome_ = Outcome::kFailed;
      break;
    case UM_INSTALL_DONE:
      Say("install finished");
      outcome_ = Outcome::kInstalled;
      break;
    case UM_MD5_FAILED:
      Say("package rejected: digest or signature check failed");
      ShowMessageBox(MSG_MD5_FAIL);
      outcome_ = Outcome::kFailed;
      break;
    case UM_NO_SPACE:
      Say("not enough disk space");
      ShowMessageBox(MSG_NO_ENOUGH_SPACE);
      outcome_ = Outcome::kFailed;
      break;
    default: Say("window message " + std::to_string(message)); break;
  }
}

void ConsoleInstallWindow::HandleProgress(int64_t downloaded, int64_t total) {
  // Callers pass a total above 0: OnDownloadProgress filters the others out, and the verify step
  // checks the size first.
  const int percent = static_cast<int>(downloaded >= total ? 100 : downloaded * 100 / total);
  // Only a repeat of the last percentage is dropped, so a new attempt that starts lower still
  // prints.
  if (percent == lastPercentShown_) return;
  lastPercentShown_ = percent;
  char line[96];
  // Half of 100 MiB prints as "download  50% (50.0 of 100.0 MiB)"; the padded width keeps the
  // columns aligned.
  std::snprintf(line, sizeof line, "download %3d%% (%s of %s MiB)", percent,
                Mebibytes(downloaded).c_str(), Mebibytes(total).c_str());
  Say(line);
}

void ConsoleInstallWindow::StartProduct() {
  const std::string exe = GetMainExePath();
  if (exe.empty()) {
    Say("start: the product's program was not found in the install folder");
    return;
  }
  const int adminFlag = base::LeadingInt<int>(labels_.LabelText("admin_flag"));
  // The quotes keep a path with spaces together as one program name. A result of 0 counts as
  // launched.
  if (FuntionImpl::StartTargetMainExe("\"" + exe + "\"", adminFlag) == 0)
    Say("start: launched " + exe);
  else Say("start: could not launch " + exe);
}

}  // namespace vqtool
