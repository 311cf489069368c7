// The main window as the install flow sees it. The install thread and the pre-install checks
// reach the window only through this interface: posted messages, word-sized flags and a few
// operations that read state which does not change while the running page is shown. The main
// window implements it; tests implement it without any window.
//
// Threads. PostWindowMessage, the flag setters, SetAdviceUrl/GetAdviceUrl, SetFailureCause,
// OnDownloadProgress, OnDownloadReceived, PackageSize and RequestStartAppClick may be called from
// any thread and must be safe there.
// The other operations read values that only change on the window's own thread while no install
// thread runs (edit box text, language, retry flag, labels). ShowMessageBox, InstallPathText,
// SetInstallPathText and ShowRunningPage are called by the pre-install checks on the window's
// own thread only.
#pragma once

#include <cstdint>
#include <string>

#include "download/DownLoadImpl.h"
#include "install/FailureCause.h"
#include "install/InstallMessages.h"
#include "config/LayoutTextSource.h"

class CConfigure;

class IInstallWindow : public ILayoutTextSource, public IDownloadProgressTarget {
 public:
  // The configuration record the flow loads, reads and updates. The same object for the
  // window's whole life.
  virtual CConfigure& InstallConfig() = 0;

  // --- Contact by message and flags (any thread) ---
  // Posts a UM_ message; the window handles it on its own thread.
  virtual void PostWindowMessage(InstallWindowMessage message, uintptr_t wParam) = 0;
  // The install thread has begun; the background configuration query then drops its answer.
  virtual void SetInstallStarted(bool started) = 0;
  // Whether the verification stage is over (false when it starts, true when the package may be
  // installed). While it is false after UM_VERIFY_STARTED the window may creep its progress
  // bar forward; true stops that creep.
  virtual void SetVerifyDone(bool done) = 0;
  // The same for the installer run: false when the installer starts, true when it has ended.
  virtual void SetInstallerDone(bool done) = 0;
  // The URL the failure page offers and failure reports name.
  virtual void SetAdviceUrl(const std::string& url) = 0;
  // Why the download did not complete; set before UM_DOWNLOAD_FAILED is posted, for the
  // failure page.
  virtual void SetFailureCause(FailureCause cause) = 0;
  virtual std::string GetAdviceUrl() const = 0;
  // Size in bytes of the package, as the first download progress report with a known total
  // gave it; 0 before such a report. Later reports do not change it.
  virtual int64_t PackageSize() const = 0;
  // Asks the window to perform a click on start_app on its own thread.
  virtual void RequestStartAppClick() = 0;
  // Closes the main window with an exit code (the forced relaunch).
  virtual void CloseMainWindow(int code) = 0;
  // Releases and closes the single-instance lock of the process (the forced relaunch).
  virtual void ReleaseSingleInstance() = 0;

  // --- Window state read by the flow ---
  // True once the user has pressed Try again after a failure; stays true.
  virtual bool IsRetried() const = 0;
  // The UI language the user chose, a UiLanguage value 0..19.
  virtual int Language() const = 0;
  // The install folder: the edit box text with "/" and the product folder name appended when
  // the text does not hold that name (ComposeInstallDir).
  virtual bool GetInstallDir(std::string& path) = 0;
  // The product's main executable in the install folder (FindMainExePath); "" when the record
  // is not loaded or the file is not found.
  virtual std::string GetMainExePath() = 0;
  // The download folder (GetDownloadDir of PackageFiles.h with the window's labels).
  virtual bool GetDownloadDir(std::string& folder) = 0;
  // The window's working folder (log file; package of a download that is not an installer).
  virtual std::string WorkDir() const = 0;
  // The local time the window started, 17 digits from the year to the millisecond
  // (logging::RunTimeStamp); part of the log file's and the package's names.
  virtual std::string StartStamp() const = 0;
  // Records the chosen language for the installed product. True when written.
  virtual bool PersistLanguage() = 0;

  // --- Window thread only (pre-install checks) ---
  virtual int ShowMessageBox(EnumMsgType type) = 0;
  virtual std::string InstallPathText() const = 0;
  virtual void SetInstallPathText(const std::string& text) = 0;
  // Leaves the setup page for the running page (the finish page is the next page to show) and
  // enables the close button.
  virtual void ShowRunningPage() = 0;

 protected:
  ~IInstallWindow() = default;
};
