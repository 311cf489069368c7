// The installer's main window: one skinned window with three states (setup, running, finish),
// the language choice, the Install click that starts the install thread, and the reactions to
// the messages that thread posts. Its look comes from the skin archive (resource 138): the
// layout "InstallMainWnd.xml" with its pages, the language files and the embedded product
// configuration, whose invisible labels the window answers LabelText from.
//
// Threads. The window lives on the main thread; the install thread reaches it through
// IInstallWindow: posted messages, atomic flags, and reads of values that do not change while
// the running page shows (the configuration labels are copied once at start; the edit box text
// and the language are guarded). Download progress is carried over to the main thread as a
// posted percentage.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "config/CConfigure.h"
#include "config/DownloadInfoQuery.h"
#include "config/LayoutTextSource.h"
#include "platform/ThreadHandle.h"
#include "install/IInstallWindow.h"
#include "kit/WindowImplBase.h"
#include "telemetry/SingleUserLog.h"
#include "ui/LanguageFile.h"
#include "ui/ProgressText.h"

namespace kit {
class Combo;
class Control;
class Edit;
class Option;
class Progress;
class TabLayout;
}  // namespace kit

namespace startup {
class InstanceLock;
}

namespace ui {

class SlideAnimator;
struct WindowControl;

// Window message ids of the main window.
inline constexpr uintptr_t TIMER_SLIDE = 2000;
inline constexpr uintptr_t TIMER_CREEP_VERIFY = 1920;
inline constexpr uintptr_t TIMER_CREEP_INSTALL = 1921;
inline constexpr uintptr_t TIMER_AUTO_INSTALL = 666;
inline constexpr uintptr_t TIMER_AUTO_START = 888;

// The skin archive's resource id.
inline constexpr int kSkinResourceId = 138;

// Timer periods of the main window; tests shorten them.
struct MainWindowTiming {
  unsigned slideMs = 7000;
  unsigned creepVerifyMs = 2000;
  unsigned creepInstallMs = 5000;
  unsigned autoInstallMs = 2000;
  unsigned autoStartMs = 1000;
  unsigned slideStepMs = 50;  // pacing of the 25 steps of a slide transition
  // No new byte of the package for this long: the progress text says the download waits.
  unsigned noDataMs = 5000;
};

class InstallUIMainWnd final : public kit::WindowImplBase,
                               public IInstallWindow,
                               public IDownloadInfoWindow,
                               public IConfigureOwner,
                               public IUserLogMainWindow {
 public:
  using Timing = MainWindowTiming;

  // windowClass: the class name the process entry prepared ("" gives "VQ_UI_Frame").
  explicit InstallUIMainWnd(std::string windowClass, Timing timing = Timing());
  ~InstallUIMainWnd() override;

  // The process's single-instance lock, released by the forced relaunch (may be null).
  void SetSingleInstance(startup::InstanceLock* lock) { m_instanceLock = lock; }
  // The worker threads the process waits for at shutdown: the download-info query and the
  // install thread. A close asks both to stop (their requests end at once; a running installer
  // package is waited for).
  std::vector<ThreadHandle*> WorkerThreads() { return {&m_queryThread, &m_installThread}; }
  // Brings the window to the front (a second start of the installer asked for it). Any thread.
  void RequestRaise();

  // ---- kit::WindowImplBase
  std::string GetWindowClassName() const override;
  std::string GetSkinFolder() override { return "skin\\"; }
  std::string GetSkinFile() override { return "InstallMainWnd.xml"; }
  int GetResourceID() const override { return kSkinResourceId; }
  void InitWindow() override;
  void OnClick(kit::Notification& msg) override;
  void Notify(kit::Notification& msg) override;
  int64_t HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
  int64_t HandleCustomMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                              bool& handled) override;
  int64_t OnClose(uint32_t msg, uintptr_t wparam, intptr_t lparam, bool& handled) override;
  void OnPainted() override;

  // ---- ILayoutTextSource: the embedded configuration's labels, copied at start
  std::string LabelText(const std::string& name) const override { return m_labels.LabelText(name); }

  // ---- IInstallWindow
  CConfigure& InstallConfig() override { return *m_pConfig; }
  void PostWindowMessage(InstallWindowMessage message, uintptr_t wParam) override;
  void SetInstallStarted(bool started) override { m_bInstallStarted = started; }
  void SetVerifyDone(bool done) override { m_bVerifyDone = done; }
  void SetInstallerDone(bool done) override { m_bInstallerDone = done; }
  void SetAdviceUrl(const std::string& url) override;
  std::string GetAdviceUrl() const override;
  void SetFailureCause(FailureCause cause) override { m_failureCause = cause; }
  void OnDownloadProgress(int64_t downloaded, int64_t total) override;
  void OnDownloadReceived(int64_t received) override;
  int64_t PackageSize() const override { return m_nPackageSize; }
  void RequestStartAppClick() override;
  void CloseMainWindow(int code) override;
  void ReleaseSingleInstance() override;
  bool IsRetried() const override { return m_bRetried; }
  int Language() const override { return m_nLanguage; }
  bool GetInstallDir(std::string& path) override;
  std::string GetMainExePath() override;
  bool GetDownloadDir(std::string& folder) override;
  std::string WorkDir() const override { return m_strWorkDir; }
  std::string StartStamp() const override { return m_strStartStamp; }
  bool PersistLanguage() override;
  int ShowMessageBox(EnumMsgType type) override;
  std::string InstallPathText() const override;
  void SetInstallPathText(const std::string& text) override;
  void ShowRunningPage() override;

  // ---- IDownloadInfoWindow
  CConfigure& DownloadInfoRecord() override { return *m_pConfig; }
  bool IsInstallStarted() const override { return m_bInstallStarted; }

  // ---- IConfigureOwner
  const CConfigure* OwnedConfigure() const override { return m_pConfig.get(); }

  // ---- IUserLogMainWindow
  std::string UserLogProductVersion() const override;
  std::string UserLogLanguageCode() const override;

  // ---- operations of the window (main thread)
  int BeginInstallTask();
  void ShowFailurePage();
  void SetProgress(int percent);
  void StartSlideShow();
  void StopSlideShow();
  void ApplyLanguage();
  void StartProduct();
  void BrowseInstallDir();
  void UpdateDiskSpace(const std::string& folder);
  void RequestClose();
  void ResizeWindowHeight(bool expanded);

  // ---- state, for tests and the close table
  int CloseMode() const { return m_nCloseMode; }
  int CurrentSlide() const { return m_nCurSlide; }
  // The slide frames the skin holds (CountSlideFrames), counted at the first use: counting
  // decodes every slide picture, which the setup page and so the first frame never show.
  int SlideCount();
  const SlideAnimator* Slides() const { return m_slides.get(); }
  bool IsStarting() const { return m_bStarting; }
  const std::string& ProgressFormat() const { return m_strProgressFormat; }
  const ProgressTexts& DetailTexts() const { return m_progressTexts; }
  // The text of an "install_page" key in the current language ("" when missing).
  std::string InstallPageText(std::string_view key) const { return FindText(m_installTexts, key); }
  const std::string& WaitingFormat() const { return m_strWaitingFormat; }
  const std::string& DefaultDir() const { return m_strDefaultDir; }
  // The close reason and state of the window as it stands ("", "" for none).
  std::pair<std::string, std::string> CloseReason() const;

 private:
  void OnTimer(uintptr_t id);
  // WM_SYSCOMMAND SC_CLOSE: the window manager's close (its button, Alt+F4).
  void OnWindowManagerClose();
  // The end of a failure page: Finish, then (AutoRun) the timer of the automatic Try again.
  void FinishFailurePage();
  // The failure form is shown and its page finished: Try again may start the next install.
  bool IsFailurePageComplete() const;
  void OnLanguageSelect(kit::Notification& msg);
  void OnSlideSelect(kit::Notification& msg);
  void OnLink(kit::Notification& msg);
  // Finds the controls of the manifest (MainWindowManifest.h), whose rows keep them in the
  // members below.
  void LookUpControls();
  friend std::vector<WindowControl> MainWindowManifest();
  void InitLanguage();
  void SelectLanguageItem(int wanted);
  void InstallClicked();
  void StartAppClicked();
  void SettingsToggle(bool& flag);
  void LicenceToggle();
  void OpenAdviceUrl();
  void Finish();
  void ReportStartEvents();
  void ReportMachineOnce();
  std::string LanguageText(const char* section, const char* key) const;
  bool IsFailureFormShown() const;
  int ProgressValue() const;
  // The running page's detail line (sizes, speed, time left, or the phase).
  void SetProgressDetail(const std::string& text);
  void OnDownloadBytes(int64_t downloaded, int64_t total);
  // The disabled Install button says why: the tooltip and accessible description.
  void UpdateInstallHint();
  // The finish page's texts beside the headline: the cause of a failure and the log link, or
  // the success headline.
  void ShowFinishTexts(bool failed);
  void OpenLogFolder();
  void UpdateOptionsArrow();

  // Construction values.
  const std::string m_windowClass;
  const Timing m_timing;
  startup::InstanceLock* m_instanceLock = nullptr;

  // Controls, looked up once by InitWindow (null when the layout lacks one).
  kit::Control* m_closeBtn = nullptr;
  kit::Control* m_minBtn = nullptr;
  kit::TabLayout* m_mainTab = nullptr;
  kit::Edit* m_pathEdit = nullptr;
  kit::Progress* m_progress = nullptr;
  kit::Control* m_progressLabel = nullptr;
  kit::Control* m_spaceFree = nullptr;
  kit::Control* m_spaceNeed = nullptr;
  kit::Control* m_installSetting = nullptr;
  kit::Control* m_licenseLink = nullptr;
  kit::Option* m_licenseCheck = nullptr;
  kit::Control* m_improvementCheck = nullptr;
  kit::TabLayout* m_setLayout = nullptr;
  kit::TabLayout* m_pageLayout = nullptr;
  kit::Control* m_installBtn = nullptr;
  kit::Control* m_licenseText = nullptr;
  kit::Control* m_licenseTextLayout = nullptr;
  kit::Combo* m_languageCombo = nullptr;
  kit::Control* m_slideHost = nullptr;
  kit::Control* m_backgroundLayout = nullptr;
  kit::Control* m_failRetry = nullptr;
  kit::Control* m_failAdvice = nullptr;
  kit::Control* m_warningIcon = nullptr;
  kit::Control* m_startApp = nullptr;
  kit::Control* m_startShortcut = nullptr;
  kit::Control* m_progressDetail = nullptr;
  kit::Control* m_failCause = nullptr;
  kit::Control* m_failLog = nullptr;
  kit::Control* m_successTitle = nullptr;
  std::vector<kit::Option*> m_slideDots;

  // Window state (main thread unless noted).
  LayoutTextTable m_labels;  // the embedded configuration; never changes after InitWindow
  std::unique_ptr<CConfigure> m_pConfig;
  std::string m_strProgressFormat;
  std::string m_strWaitingFormat;
  bool m_bNoData = false;  // the progress text says no data arrives
  std::string m_strSpaceNeedFormat;
  std::string m_strSpaceFreeFormat;
  LanguageTexts m_installTexts;  // the current language's "install_page" section
  ProgressTexts m_progressTexts;
  ProgressEstimator m_estimator;
  std::string m_strProgressDetail;  // the detail line as the download last told it
  float m_fFreeGiB = 0;
  std::string m_strProductName;
  std::string m_strDefaultDir;
  std::string m_strWorkDir;
  std::string m_strStartStamp;
  int m_nCurSlide = 1;
  int m_nSlideCount = -1;  // -1: not counted yet (SlideCount)
  std::unique_ptr<SlideAnimator> m_slides;
  std::atomic<int> m_nLanguage{0};  // read by the install thread and telemetry
  int m_nCloseMode = 2;
  int m_nSlidePeriod = 7000;
  int m_nGifDuration = 0;
  int m_nDownloaderId = 0;
  int m_nSiteId = 0;
  int m_nNeedStart = 0;
  int m_nAdminFlag = 0;
  std::atomic<bool> m_bRetried{false};
  std::atomic<bool> m_bInstallStarted{false};
  std::atomic<bool> m_bVerifyDone{false};
  std::atomic<bool> m_bInstallerDone{false};
  std::atomic<int64_t> m_nPackageSize{0};
  std::atomic<int> m_nLastPostedPercent{-1};
  // The install thread's last report (bytes) and when it last posted one to the window (tick).
  std::atomic<int64_t> m_nLastDownloaded{0};
  std::atomic<uint32_t> m_nLastBytesPost{0};
  // Where the bar starts when the next install thread resumes a download (-1: at 0).
  int m_nResumePercent = -1;
  bool m_bVerifyStarted = false;  // the download is over: the detail line tells the phase
  std::atomic<FailureCause> m_failureCause{FailureCause::kNone};
  // The download as OnDownloadReceived last heard of it: the bytes received, since when (tick),
  // and whether the window was last told that no data arrives. Guarded by m_quietMutex.
  std::mutex m_quietMutex;
  int64_t m_nQuietBytes = -1;
  uint32_t m_nQuietSince = 0;
  bool m_bQuietPosted = false;
  bool m_bStarting = false;
  bool m_bClosing = false;  // the window is closing: no more boxes or pages
  bool m_bSettingsFlag = false;
  bool m_bLicenceFlag = false;
  uint32_t m_nInitTick = 0;
  bool m_userLogRegistered = false;
  bool m_firstFrameLogged = false;
  ThreadHandle m_queryThread;
  ThreadHandle m_installThread;
  std::stop_source m_workStop;  // asked at close: the query and the install thread stop

  mutable std::mutex m_stateMutex;  // m_strAdviceUrl, m_strInstallPath
  std::string m_strAdviceUrl;
  std::string m_strInstallPath;  // the edit box text as the install thread reads it
};

}  // namespace ui
