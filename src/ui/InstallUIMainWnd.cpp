#include "ui/InstallUIMainWnd.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/CdnUrl.h"
#include "base/Numbers.h"
#include "base/ThreadStop.h"
#include "config/UrlKinds.h"
#include "device/DeviceFacts.h"
#include "download/DownloadTypes.h"
#include "install/FuntionImpl.h"
#include "install/InstallFolder.h"
#include "install/InstallThread.h"
#include "install/InstallerLanguage.h"
#include "install/LogUpload.h"
#include "install/PackageFiles.h"
#include "install/RequestCounter.h"
#include "kit/Attributes.h"
#include "kit/Button.h"
#include "kit/Combo.h"
#include "kit/Containers.h"
#include "kit/Edit.h"
#include "kit/FolderPicker.h"
#include "kit/SystemMessage.h"
#include "kit/Label.h"
#include "kit/MessageLoop.h"
#include "kit/Progress.h"
#include "kit/Resources.h"
#include "logging/Logging.h"
#include "ui/PageShots.h"
#include "ui/ProductName.h"
#include "platform/Disk.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Shell.h"
#include "platform/StartupTimes.h"
#include "platform/SystemInfo.h"
#include "settings/LocalSettings.h"
#include "settings/ScrambledStrings.h"
#include "startup/ProcessEntry.h"
#include "telemetry/FlowErrors.h"
#include "ui/LanguageFile.h"
#include "ui/MainWindowManifest.h"
#include "ui/SlideAnimator.h"
#include "ui/SlideStrip.h"
#include "settings/Languages.h"
#include "ui/UiLanguage.h"
#include "ui/MessageBoxWnd.h"
#include "ui/StartWindow.h"

namespace ui {

namespace {

// The window's own message: a new download percentage from the install thread (wParam).
constexpr uint32_t UM_PROGRESS_PERCENT = kit::WM_USER + 100;
// A second start of the installer asked for this window.
constexpr uint32_t UM_RAISE = kit::WM_USER + 101;
// From the install thread: no byte of the package arrived for a while (wParam 1), or bytes
// arrive again (0).
constexpr uint32_t UM_DOWNLOAD_QUIET = kit::WM_USER + 103;
// The install thread's download report: bytes downloaded (wParam) of the package's (lParam).
constexpr uint32_t UM_PROGRESS_BYTES = kit::WM_USER + 104;
// The install thread reports bytes at most this often (and always the last one).
constexpr uint32_t kBytesPostMs = 100;

// The language key of each cause the failure page names.
constexpr std::pair<FailureCause, std::string_view> kFailureCauseKeys[] = {
    {FailureCause::kServer, "fail_cause_server"},
    {FailureCause::kUnreachable, "fail_cause_unreachable"},
    {FailureCause::kCertificate, "fail_cause_certificate"},
    {FailureCause::kDiskFull, "fail_cause_disk"},
    {FailureCause::kPackageCheck, "fail_cause_package"},
    {FailureCause::kInstaller, "fail_cause_installer"},
};

std::string_view FailureCauseKey(FailureCause cause) {
  for (const auto& [c, key] : kFailureCauseKeys)
    if (c == cause) return key;
  return {};
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ResizeWindowHeight switches between these two heights, and the start of an install puts the
// window back to the collapsed one.
constexpr int kCollapsedHeight = 360;
constexpr int kExpandedHeight = 560;
constexpr int kWindowWidth = 650;

// Language names reported with the Install click, by UiLanguage.
CSingleUserLog& UserLog() { return *CSingleUserLog::GetInstance(); }

// The message box of a failed download.
EnumMsgType FailureMessageBox(DownloadFailureBox box) {
  switch (box) {
    case DownloadFailureBox::kInternetFail: return MSG_INTERNET_FAIL;
    case DownloadFailureBox::kInternetTimeout: return MSG_INTERNET_TIMEOUT;
    case DownloadFailureBox::kNone:
    case DownloadFailureBox::kUrlFail: break;
  }
  return MSG_URL_FAIL;
}

void Event(const std::string& category, const std::string& action, const std::string& label,
           bool wait = false) {
  UserLog().AddUserLog(category, action, label, wait);
}

// Supplies the arguments that are the same for these events. The order differs from the wrapped
// call: here coreFunction comes before step, there step comes first.
void Funnel(const char* category, const char* action, const char* coreFunction, int step,
            const char* type, bool wait = false) {
  UserLog().AddUserLog_funnel(category, action, step, "null", coreFunction, type, wait, false);
}

// The crash-test hook of the local settings: the process ends abnormally at the Install click.
[[noreturn]] void RunCrashTest() {
  VQ_LOG << " Crash test: ending the process abnormally";
  logging::FlushLogFile();
  std::abort();
}

// Whether the process already reported the time of its first Install click.
bool g_startTimeReported = false;

// The embedded configuration: the labels of the "Product_config" container, name -> text.
LayoutTextTable CopyConfigurationLabels(kit::Control* root) {
  LayoutTextTable table;
  if (root == nullptr) return table;
  if (auto* container = dynamic_cast<kit::Container*>(root->FindSubControl("Product_config"))) {
    for (int i = 0; i < container->GetCount(); ++i) {
      kit::Control* c = container->GetItemAt(i);
      if (!c->GetName().empty()) table.Set(c->GetName(), c->GetText());
    }
  }
  return table;
}

}  // namespace

InstallUIMainWnd::InstallUIMainWnd(std::string windowClass, Timing timing)
    : m_windowClass(std::move(windowClass)), m_timing(timing) {}

InstallUIMainWnd::~InstallUIMainWnd() {
  // Threads that still run hold a pointer to this window: the process entry deletes the window
  // only once they have ended (a thread still running after its waits ends with the process),
  // and tests wait for them too.
  m_queryThread.Close();
  m_installThread.Close();
  // A window whose InitWindow never ran did not register itself and must not cut the link of
  // another one. After registration the log holds a pointer to this window, which would dangle
  // without this reset.
  if (m_userLogRegistered) UserLog().SetMainWindow(nullptr);
  SetConfigureOwner(nullptr);
}

std::string InstallUIMainWnd::GetWindowClassName() const {
  return m_windowClass.empty() ? "VQ_UI_Frame" : m_windowClass;
}

// ---- InitWindow --------------------------------------------------------------------------

void InstallUIMainWnd::InitWindow() {
  // 1. The telemetry link to this window.
  UserLog().SetMainWindow(this);
  m_userLogRegistered = true;
  m_nInitTick = platform::GetTickCount();
  platform::startup_times::Mark("init");

  // 2. Fresh state; the slides the skin holds.
  m_bRetried = false;
  m_bInstallStarted = false;
  m_nSlideCount = -1;  // counted when the slide show needs it (SlideCount)
  m_nPackageSize = 0;

  // 3.-5. Controls.
  LookUpControls();
  for (kit::Control* c : {m_failRetry, m_failAdvice, m_warningIcon})
    if (c != nullptr) c->SetVisible(false);
  SetAdviceUrl("");
  for (int i = 1;; ++i) {
    auto* dot = FindControl<kit::Option>("image_play_option" + std::to_string(i));
    if (dot == nullptr) break;
    m_slideDots.push_back(dot);
  }
  platform::startup_times::Mark("controls");

  // 6. The embedded configuration and the record built from it.
  m_labels = CopyConfigurationLabels(GetPaintManager().Root());
  m_nDownloaderId = base::LeadingInt<int>(LabelText("Downloader_id"));
  m_nSiteId = base::LeadingInt<int>(LabelText("Site_id"));
  const int languageId = base::LeadingInt<int>(LabelText("Language_id"));
  m_nGifDuration = base::LeadingInt<int>(LabelText("Gif_duration"));
  m_nNeedStart = base::LeadingInt<int>(LabelText("NeedStart_flag"));
  m_nAdminFlag = base::LeadingInt<int>(LabelText("admin_flag"));
  m_pConfig = std::make_unique<CConfigure>(m_nDownloaderId, languageId, m_nSiteId);
  m_pConfig->loadFromLayout(*this, false);
  SetConfigureOwner(this);
  platform::startup_times::Mark("configuration");

  // 7. Start time stamp (log file and package names).
  m_strStartStamp = logging::RunTimeStamp();

  // 8. Default install folder, named after the product.
  m_strProductName = ui::ProductDisplayName(LabelText("Software_name"));
  m_strDefaultDir = platform::ProgramFilesDir() + "/" + m_strProductName;
  SetInstallPathText(m_strDefaultDir);
  if (kit::Control* name = FindControl("text_product_name")) name->SetText(m_strProductName);

  // 9. Working folder and the log file in it.
  m_strWorkDir = startup::WindowWorkFolder(*this);
  if (!m_strWorkDir.empty()) {
    const std::string logFile =
        logging::LogFilePath(m_strWorkDir, LabelText("Extra_download_url"), m_strStartStamp);
    logging::ConfigureDefaultLogger(logFile);
    platform::MarkCloseOnExec(logFile);  // the log library opens it without the flag
    UserLog().SetLogFilePath(logFile);
    VQ_LOG << " Working folder: " << m_strWorkDir;
  }
  platform::startup_times::Mark("log-file");

  // 10. The background configuration query.
  // The query's request ends at once when the window closes.
  if (!m_queryThread.Start([this, stop = m_workStop.get_token()] {
        const base::ScopedThreadStopToken scope(stop);
        AsyncGetCbsInfoThreadFunc(this);
      }))
    VQ_LOG << " Download info query thread could not be started";
  m_nSlidePeriod = static_cast<int>(m_timing.slideMs);
  platform::startup_times::Mark("query");

  // 11. Who and where we are.
  const std::string exe = platform::ExecutablePath();
  VQ_LOG << " Downloader version: " << GetFileVersionText(exe)
         << ", 64Bit: " << (platform::Is64BitSystem() ? "True" : "False");
  int width = 0, height = 0;
  const double scale = GetDisplayMetrics(&width, &height);
  char screen[64];
  std::snprintf(screen, sizeof screen, "%d*%d, %g", width, height, scale);
  VQ_LOG << " Screen: " << screen;
  VQ_LOG << " Request For Product Config -- [Downloader Id]: " << m_nDownloaderId
         << " [Site Id]: " << m_nSiteId << " [Language Id]: " << languageId;
  platform::startup_times::Mark("facts");

  // 12.-14. Start events.
  ReportStartEvents();
  platform::startup_times::Mark("events");

  // 15. Window icon.
  SetIcon("skin\\icon.png");

  // 16. Language; the window starts collapsed.
  InitLanguage();
  platform::startup_times::Mark("language");

  // 17. Time from start to a usable window.
  Event("Other", "ClickToShowTime",
        std::to_string(static_cast<int>(platform::GetTickCount() - m_nInitTick)));

  // 18. AutoRun clicks Install by itself.
  if (IsAutoRun()) SetTimer(TIMER_AUTO_INSTALL, m_timing.autoInstallMs);
  ui::RequestPageShot(*this, ui::kShotSetup);
}

void InstallUIMainWnd::LookUpControls() {
  for (const WindowControl& row : MainWindowManifest()) {
    kit::Control* c = FindControl(row.name);
    if (c == nullptr) {
      if (row.need == Need::kRequired) VQ_LOG << " Control not found in the layout: " << row.name;
      continue;
    }
    if (row.keep != nullptr && !row.keep(*this, c))
      VQ_LOG << " Control " << row.name << " is <" << c->GetClass() << ">; not used";
  }
}

// Sends the launch events in order. CoreFuncStart and CoreFuncEnd, both with step 0, bracket the
// numbered Launch step of the BeforeDownload phase.
void InstallUIMainWnd::ReportStartEvents() {
  Event("CrashRate", "Start", "");
  Funnel("CorePublicModule", "Start", "null", 0, "Keypoint");
  ReportMachineOnce();
  Event("Download", "1.Launch", "");
  Funnel("Download", "CoreFuncStart", "BeforeDownload", 0, "CoreFuncEvent");
  Funnel("Download", "Launch", "BeforeDownload", 1, "CoreFuncEvent");
  Funnel("Download", "CoreFuncEnd", "BeforeDownload", 0, "CoreFuncEvent");
}

// Sends the machine facts once, using the GA_PC registry value as the marker. The marker is
// written last, so a process that ends midway, or a write that fails, leads to the events being
// sent again at the next start.
void InstallUIMainWnd::ReportMachineOnce() {
  const std::string key = "SOFTWARE\\" + GetMakerKeyName() + "\\Downloader2.5.0";
  if (!ReadHklmString(key, "GA_PC").empty()) return;
  Event("PC", "SysOS", GetOsVersionText());
  Event("PC", "SysLanguage", GetUiLocaleName());
  int width = 0, height = 0;
  GetDisplayMetrics(&width, &height);
  char size[32];
  std::snprintf(size, sizeof size, "%d*%d", width, height);
  Event("PC", "SysScreenResolution", size);
  WriteHklmString(key, "GA_PC", "1");
}

// ---- Languages ---------------------------------------------------------------------------

void InstallUIMainWnd::InitLanguage() {
  if (m_languageCombo != nullptr) FillLanguageCombo(*m_languageCombo);
  m_nLanguage = settings::LanguageForLangId(platform::UserDefaultUiLanguage());
  SelectLanguageItem(m_nLanguage);
  ApplyLanguage();
  ResizeWindowHeight(false);
}

// Item positions in the list equal language numbers. The wanted item wins if it exists and is
// visible, then item 0, then the first visible one: with 5 wanted but hidden and 0 hidden too, a
// visible 3 is chosen. Without a list, or with nothing visible, the language becomes 0.
void InstallUIMainWnd::SelectLanguageItem(int wanted) {
  int choice = 0;
  if (m_languageCombo != nullptr) {
    const int count = m_languageCombo->GetCount();
    auto visible = [&](int i) {
      kit::ListLabelElement* item = m_languageCombo->GetItem(i);
      return item != nullptr && item->IsVisible();
    };
    int firstVisible = -1;
    for (int i = 0; i < count && firstVisible < 0; ++i)
      if (visible(i)) firstVisible = i;
    if (wanted >= 0 && wanted < count && visible(wanted)) choice = wanted;
    else if (count > 0 && visible(0)) choice = 0;
    else if (firstVisible >= 0) choice = firstVisible;
    m_languageCombo->SelectItem(choice, false);
  }
  m_nLanguage = choice;
}

void InstallUIMainWnd::ApplyLanguage() {
  std::shared_ptr<const kit::SkinArchive> skin = kit::Resources::Zip(kSkinResourceId);
  const LanguageFormats formats =
      ApplyLanguageTexts(GetPaintManager(), skin, m_nLanguage, m_nSiteId);
  // A language without a file leaves every text, the templates included, as it was.
  if (!formats.texts.empty()) {
    m_installTexts = formats.texts;
    ReadProgressTexts(m_installTexts, m_progressTexts);
  }
  if (!formats.progress.empty()) m_strProgressFormat = formats.progress;
  if (!formats.waiting.empty()) m_strWaitingFormat = formats.waiting;
  if (!formats.spaceNeed.empty()) m_strSpaceNeedFormat = formats.spaceNeed;
  if (!formats.spaceFree.empty()) m_strSpaceFreeFormat = formats.spaceFree;
  if (m_spaceFree != nullptr) {
    if (auto text = FormatNumberTemplate(m_strSpaceFreeFormat, m_fFreeGiB))
      m_spaceFree->SetText(*text);
  }
  if (m_spaceNeed != nullptr) {
    if (auto text = FormatTextTemplate(m_strSpaceNeedFormat, LabelText("ProductSize")))
      m_spaceNeed->SetText(*text);
  }
  UpdateInstallHint();
}

void InstallUIMainWnd::UpdateInstallHint() {
  if (m_installBtn == nullptr) return;
  // Disabled, Install says what enables it; enabled, its caption says it all.
  const std::string hint = m_installBtn->IsEnabled() ? "" : InstallPageText("install_btn_hint");
  m_installBtn->SetToolTip(hint);
  m_installBtn->SetAccessibleDescription(hint);
  m_installBtn->Invalidate();
}

void InstallUIMainWnd::OnLanguageSelect(kit::Notification& msg) {
  // Other lists raise the same notification, and their positions are not language numbers.
  if (msg.sender == nullptr || msg.sender != m_languageCombo) return;
  m_nLanguage = m_languageCombo->GetCurSel();
  ApplyLanguage();
}

bool InstallUIMainWnd::PersistLanguage() {
  return PersistLanguageValue(m_pConfig->Snapshot().Downloader_id, m_nLanguage,
                              m_pConfig->Snapshot().Software_name);
}

std::string InstallUIMainWnd::UserLogLanguageCode() const {
  return std::string(settings::LanguageReportCode(m_nLanguage));
}

std::string InstallUIMainWnd::UserLogProductVersion() const {
  // InitWindow registers this window with the user log before it creates m_pConfig, so the log may
  // ask for the version while there is none.
  return m_pConfig ? m_pConfig->SoftwareVersion() : std::string();
}

std::string InstallUIMainWnd::LanguageText(const char* section, const char* key) const {
  return LoadLanguageString(kit::Resources::Zip(kSkinResourceId), section, key, m_nLanguage);
}

// ---- Notifications -----------------------------------------------------------------------

void InstallUIMainWnd::Notify(kit::Notification& msg) {
  // Compared without regard to case, unlike the types below, and outside their else chain.
  if (kit::attr::EqualsNoCase(msg.type, "link")) OnLink(msg);
  if (msg.type == "itemselect") OnLanguageSelect(msg);
  else if (msg.type == "selectchanged") OnSlideSelect(msg);
  else if (msg.type == "textchanged" && msg.sender != nullptr && msg.sender == m_pathEdit) {
    // Keeps a copy of the edit's text under the lock, so that InstallPathText can answer without
    // touching the control.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_strInstallPath = m_pathEdit->GetText();
  }
  // The base class does not get to see this type; all others are passed on to it.
  if (msg.type == "headerclick") return;
  kit::WindowImplBase::Notify(msg);
}

void InstallUIMainWnd::OnClick(kit::Notification& msg) {
  kit::Control* sender = msg.sender;
  // A closing window takes no click, also none the install thread asked for (start_app).
  if (sender == nullptr || m_bClosing) return;
  const std::string& name = sender->GetName();
  if (sender == m_closeBtn) return RequestClose();
  if (sender == m_minBtn || name == "install_minbtn") return Minimize();
  if (name == "install_closebtn") return RequestClose();
  if (name == "step_last") {
    KillTimer(TIMER_SLIDE);
    if (m_mainTab != nullptr) m_mainTab->SelectItem(kSettingPage.index);
    return;
  }
  if (name == "install_btn") return InstallClicked();
  if (name == "finish_btn") return Close(0);
  if (name == "browser_btn") return BrowseInstallDir();
  if (name == "cancel_btn") return RequestClose();
  if (sender == m_licenseCheck) {
    // The click arrives before the box toggles.
    if (m_installBtn != nullptr) m_installBtn->SetEnabled(!m_licenseCheck->IsSelected());
    UpdateInstallHint();
    return;
  }
  if (name == "start_app") return StartAppClicked();
  if (name == "install_setting") return SettingsToggle(m_bSettingsFlag);
}

void InstallUIMainWnd::InstallClicked() {
  if (IsCrashTest()) RunCrashTest();
  Event("Download", "2.DownStart", "");
  Funnel("Download", "CoreFuncStart", "Downloading", 0, "CoreFuncEvent");
  Funnel("Download", "DownStart", "Downloading", 1, "CoreFuncEvent");
  if (!g_startTimeReported) {
    g_startTimeReported = true;
    const std::string time = FuntionImpl::GetChinaTimeString();
    Event("Download", "StartTimeDate", time.substr(0, 10));
    Event("Download", "StartTimeHour", time.size() >= 13 ? time.substr(11, 2) : "");
  }
  Event("Other", "SetLanguage", std::string(settings::LanguageInstallName(m_nLanguage)));
  if (InstallPathText() != m_strDefaultDir) Event("Other", "SetPath", "");
  BeginInstallTask();
}

void InstallUIMainWnd::StartAppClicked() {
  if (IsFailureFormShown()) {
    // Try again starts the next install only from the finished failure page: never while the
    // failure's box is still open and its page still to be finished.
    if (!IsFailurePageComplete()) return;
    Event("Download", "8-1.ClickTryAgain", m_bRetried ? "Retry" : "First");
    Funnel("Download", "CoreFuncStart", "Downloading", 0, "CoreFuncEvent");
    if (m_progress != nullptr) m_progress->SetValue(0);
    // The download resumes where it stopped: the bar starts from the bytes already on disk,
    // unless the package is fetched afresh (a record from the embedded configuration).
    const int64_t total = m_nPackageSize;
    if (total > 0 && m_pConfig->Snapshot().m_nLoadSource != kLoadSourceEmbedded)
      m_nResumePercent = static_cast<int>(static_cast<float>(m_nLastDownloaded) /
                                          static_cast<float>(total) * 80.0f);
    m_bRetried = true;
    BeginInstallTask();
    return;
  }
  if (IsExeUrl(m_pConfig->Snapshot().Extra_download_url)) {
    std::string installDir;
    GetInstallDir(installDir);
    if (FuntionImpl::WillShowNetFrameCheck(installDir)) m_nGifDuration = 0;
    Event("Download", "7.ProgramLaunch", "", m_nGifDuration == 0);
    Funnel("Download", "CoreFuncStart", "Starting", 0, "CoreFuncEvent");
    Funnel("Download", "ProgramLaunch", "Starting", 1, "CoreFuncEvent");
    StartProduct();
    return;
  }
  // The package is no installer: show the downloaded file.
  platform::ShowInFileManager(
      m_strWorkDir + "/" +
      GetPackageFileName(*this, m_pConfig->SoftwareVersion(), m_strStartStamp, true));
}

void InstallUIMainWnd::StartProduct() {
  m_bStarting = true;
  const std::string command = "\"" + GetMainExePath() + "\"";
  Event("Download", "9.StartWindow", std::to_string(m_nGifDuration), m_nGifDuration == 0);
  Funnel("Download", "StartWindow", "Starting", 2, "CoreFuncEvent");
  Funnel("Download", "CoreFuncEnd", "Starting", 0, "CoreFuncEvent");
  if (m_nGifDuration != 0) {
    ShowWindow(false, false);
    const ConfigureData record = m_pConfig->Snapshot();
    // The start window launches the product and deletes itself when it closes.
    (new CAlientWnd(m_nAdminFlag, command, record.Software_version, record.Software_name,
                    m_nGifDuration, m_nLanguage))
        ->Show();
  } else if (FuntionImpl::StartTargetMainExe(command, m_nAdminFlag) == -1) {
    RaiseFlowError(FlowError::DL019);
    kit::ShowSystemMessage(LanguageText("message_page", "ClickShortcutToLaunchText"));
  }
  Close(0);
}

void InstallUIMainWnd::SettingsToggle(bool& flag) {
  if (m_setLayout == nullptr) return;
  if (flag && m_setLayout->GetCurSel() == kSettingsPanel.index) {
    ResizeWindowHeight(false);
    flag = false;
  } else if (flag) {
    ResizeWindowHeight(true);
    m_setLayout->SelectItem(kSettingsPanel.index);
  } else {
    m_setLayout->SelectItem(kSettingsPanel.index);
    ResizeWindowHeight(true);
    flag = true;
  }
  UpdateOptionsArrow();
}

void InstallUIMainWnd::LicenceToggle() {
  if (m_setLayout == nullptr) return;
  bool& flag = m_bLicenceFlag;
  if (flag && m_setLayout->GetCurSel() == kLicencePanel.index) {
    ResizeWindowHeight(false);
    flag = false;
  } else if (flag) {
    m_setLayout->SelectItem(kLicencePanel.index);
    ResizeWindowHeight(true);
  } else {
    m_setLayout->SelectItem(kLicencePanel.index);
    ResizeWindowHeight(true);
    flag = true;
  }
  UpdateOptionsArrow();
}

void InstallUIMainWnd::OnLink(kit::Notification& msg) {
  if (msg.sender == nullptr) return;
  if (msg.sender == m_installSetting) return SettingsToggle(m_bLicenceFlag);
  if (msg.sender == m_licenseLink) return LicenceToggle();
  if (msg.sender == m_failAdvice) OpenAdviceUrl();
  if (msg.sender != nullptr && msg.sender == m_failLog) OpenLogFolder();
}

void InstallUIMainWnd::OpenLogFolder() {
  const std::string log = UserLog().GetLogFilePath();
  if (log.empty()) return;
  VQ_LOG << " Open the log's folder: " << log;
  platform::ShowInFileManager(log);
}

void InstallUIMainWnd::OpenAdviceUrl() {
  Event("Download", "8-2.ClickInstallLink", m_bRetried ? "Retry" : "First");
  std::string url = GetAdviceUrl();
  if (url.empty()) {
    const ConfigureData record = m_pConfig->Snapshot();
    // With no advice address set, the first fitting download address is used: types 1 and 3 take
    // one that is not on a CDN, type 2 takes a CDN one. Any other type finds nothing, and no page
    // is opened.
    for (const std::string& candidate : record.m_vecUrls) {
      const bool cdn = base::IsCdnUrl(candidate);
      if (((record.Downloader_type == 1 || record.Downloader_type == 3) && !cdn) ||
          (record.Downloader_type == 2 && cdn)) {
        url = candidate;
        break;
      }
    }
  }
  if (url.empty()) return;
  // The channel tag of our own file name: the text between its last "_" and its last ".".
  const std::string exe = platform::ExecutablePath();
  // When the path has no slash, find_last_of gives npos, and adding 1 wraps to 0, which keeps the
  // whole text.
  const std::string fileName = exe.substr(exe.find_last_of('/') + 1);
  const size_t underscore = fileName.find_last_of('_');
  if (underscore != std::string::npos) {
    const size_t dot = fileName.find_last_of('.');
    // For "setup_ab12.exe" the underscore is at 5 and the dot at 10, so 4 characters are taken:
    // "ab12". Without a dot after the underscore the tag runs to the end of the name.
    const std::string tag = fileName.substr(
        underscore + 1,
        dot != std::string::npos && dot > underscore ? dot - underscore - 1 : std::string::npos);
    url += "?rnclid=" + tag + "&package=" + fileName;
  }
  VQ_LOG << " Open Advice Url: " << url;
  platform::OpenUrl(url);
}

// ---- Install task ------------------------------------------------------------------------

int InstallUIMainWnd::BeginInstallTask() {
  switch (startup::RunInstallChecks(*this)) {
    case startup::InstallChecks::kProductRunning:
    case startup::InstallChecks::kCheckFailed: return -1;
    case startup::InstallChecks::kPassed: break;
  }
  const kit::Rect r = GetWindowRect();
  MoveWindow(r.left, r.top, kWindowWidth, kCollapsedHeight);
  CenterWindow();
  if (m_progressLabel != nullptr)
    m_progressLabel->SetText(FormatNumberTemplate(m_strProgressFormat, 0.0).value_or(""));
  for (kit::Control* c :
       {m_failRetry, m_failAdvice, m_warningIcon, m_failCause, m_failLog, m_successTitle})
    if (c != nullptr) c->SetVisible(false);
  m_failureCause = FailureCause::kNone;
  m_bVerifyStarted = false;
  SetProgressDetail("");
  m_estimator.Reset();
  if (m_startApp != nullptr) m_startApp->SetText(LanguageText("install_page", "start_app"));
  if (m_backgroundLayout != nullptr) m_backgroundLayout->SetBkImage("skin/backgroud_complete.png");
  StartSlideShow();
  // A close asks again while this install runs (a Try again follows a finished one).
  m_nCloseMode = 2;
  // A Try again follows an install thread that has ended: it posted its last message and
  // returned, so this join does not wait.
  m_installThread.Close();
  m_nLastPostedPercent = -1;
  m_nLastBytesPost = 0;
  m_bNoData = false;
  if (m_nResumePercent > 0) {
    // Try again: the bar carries on from what the last attempt left on disk.
    SetProgress(m_nResumePercent);
    m_nLastPostedPercent = m_nResumePercent;
  }
  m_nResumePercent = -1;
  {
    std::lock_guard<std::mutex> lock(m_quietMutex);
    m_nQuietBytes = -1;
    m_bQuietPosted = false;
  }
  if (!m_installThread.Start(
          [this, stop = m_workStop.get_token()] { InstallThreadFunc(this, stop); })) {
    VQ_LOG << " Install thread could not be started";
    return -1;
  }
  return 0;
}

void InstallUIMainWnd::ShowRunningPage() {
  if (m_mainTab != nullptr) m_mainTab->SelectItem(kRunningPage.index);
  if (m_pageLayout != nullptr) m_pageLayout->SelectItem(kFinishForm.index);
  if (m_closeBtn != nullptr) m_closeBtn->SetEnabled(true);
  ui::RequestPageShot(*this, ui::kShotRunning);
}

void InstallUIMainWnd::Finish() {
  KillTimer(TIMER_SLIDE);
  if (m_mainTab != nullptr) m_mainTab->SelectItem(kSettingPage.index);
  m_nCloseMode = 1;
}

void InstallUIMainWnd::ShowFinishTexts(bool failed) {
  if (m_successTitle != nullptr) m_successTitle->SetVisible(!failed);
  if (m_failCause != nullptr) {
    const std::string_view key = FailureCauseKey(m_failureCause);
    const std::string cause = key.empty() ? std::string() : InstallPageText(key);
    m_failCause->SetText(cause);
    m_failCause->SetVisible(failed && !cause.empty());
  }
  if (m_failLog != nullptr) m_failLog->SetVisible(failed && !UserLog().GetLogFilePath().empty());
}

void InstallUIMainWnd::ShowFailurePage() {
  for (kit::Control* c : {m_failRetry, m_failAdvice, m_warningIcon})
    if (c != nullptr) c->SetVisible(true);
  ShowFinishTexts(true);
  VQ_LOG << " Failure page: " << FailureCauseDescription(m_failureCause);
  if (m_startApp != nullptr) {
    m_startApp->SetEnabled(true);
    m_startApp->SetText(LanguageText("install_page", "retry_btn"));
    m_startApp->SetVisible(true);
  }
  if (m_startShortcut != nullptr) m_startShortcut->SetVisible(false);
  if (kit::Control* finish = FindControl("finish_label"))
    finish->SetText("Install failed, please install again!");
  ui::RequestPageShot(*this, ui::kShotFailure);
}

void InstallUIMainWnd::FinishFailurePage() {
  Finish();
  // Only the complete failure page offers Try again, so the unattended one waits for it: it
  // never runs inside the box of a failure whose page is not finished yet.
  if (IsAutoRun()) SetTimer(TIMER_AUTO_START, m_timing.autoStartMs);
}

bool InstallUIMainWnd::IsFailurePageComplete() const {
  return IsFailureFormShown() && m_nCloseMode == 1;
}

bool InstallUIMainWnd::IsFailureFormShown() const {
  // All three controls have to exist as well as be visible. In a layout that lacks one, the
  // failure form never counts as shown.
  return m_failRetry != nullptr && m_failAdvice != nullptr && m_warningIcon != nullptr &&
         m_failRetry->IsVisible() && m_failAdvice->IsVisible() && m_warningIcon->IsVisible();
}

// ---- Messages ----------------------------------------------------------------------------

void InstallUIMainWnd::PostWindowMessage(InstallWindowMessage message, uintptr_t wParam) {
  // The result is handled later by HandleCustomMessage in the window's message loop, which keeps
  // control changes out of the install thread.
  PostMessage(message, wParam, 0);
}

int64_t InstallUIMainWnd::HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (msg == kit::WM_TIMER) OnTimer(wparam);
  if (msg == kit::WM_SYSCOMMAND && wparam == kit::SC_CLOSE) {
    OnWindowManagerClose();
    return 0;
  }
  return kit::WindowImplBase::HandleMessage(msg, wparam, lparam);
}

void InstallUIMainWnd::OnWindowManagerClose() {
  // On the running page the window manager's close is the close button's: it asks first. On
  // any other page it closes at once, as it always has.
  if (m_mainTab != nullptr && m_mainTab->GetCurSel() == kRunningPage.index) return RequestClose();
  ShowWindow(false, false);
  m_bClosing = true;
  Close(0);
}

int64_t InstallUIMainWnd::HandleCustomMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                                              bool& handled) {
  handled = false;
  // Once the user has chosen to close, nothing changes on screen any more: the install thread's
  // news shows no box or page, and a second start does not bring the window back. Only a box's
  // request to discard the package is still carried out.
  if (m_bClosing && msg != UM_DISCARD_PACKAGE) return 0;
  switch (msg) {
    case UM_DISCARD_PACKAGE: clearAppData(*this, m_pConfig->SoftwareVersion()); break;
    case UM_DOWNLOAD_FAILED: {
      const DownloadResultInfo* result = FindDownloadResult(static_cast<int>(wparam));
      if (result != nullptr && result->countsRequest)
        IncreaseRequestCounter(m_pConfig->Snapshot().Software_name);
      ShowMessageBox(FailureMessageBox(result != nullptr ? result->box : kOtherDownloadResultBox));
      if (m_closeBtn != nullptr) m_closeBtn->SetEnabled(true);
      Event("Download", "8.DownFail", m_bRetried ? "Retry" : "First");
      ShowFailurePage();
      FinishFailurePage();
      break;
    }
    case UM_DOWNLOAD_ONLY_DONE:
      m_bNoData = false;
      SetProgress(100);
      ShowFinishTexts(false);
      PersistLanguage();
      if (m_closeBtn != nullptr) m_closeBtn->SetEnabled(true);
      Finish();
      break;
    case UM_VERIFY_STARTED:
      m_bNoData = false;
      SetProgress(80);
      m_bVerifyStarted = true;
      SetProgressDetail(m_progressTexts.verifying);
      SetTimer(TIMER_CREEP_VERIFY, m_timing.creepVerifyMs);
      break;
    case UM_INSTALLER_STARTED:
      KillTimer(TIMER_CREEP_VERIFY);
      SetProgress(90);
      SetProgressDetail(m_progressTexts.installing);
      SetTimer(TIMER_CREEP_INSTALL, m_timing.creepInstallMs);
      break;
    case UM_INSTALL_FAILED:
      m_failureCause = FailureCause::kInstaller;
      ShowFailurePage();
      ShowMessageBox(MSG_INSTALL_TIMEOUT);
      FinishFailurePage();
      break;
    case UM_INSTALL_DONE:
      if (m_closeBtn != nullptr) m_closeBtn->SetEnabled(true);
      Finish();
      ShowFinishTexts(false);
      if (m_startApp != nullptr) m_startApp->SetVisible(true);
      if (m_startShortcut != nullptr) m_startShortcut->SetVisible(false);
      ui::RequestPageShot(*this, ui::kShotFinish);
      break;
    case UM_MD5_FAILED:
      m_failureCause = FailureCause::kPackageCheck;
      ShowMessageBox(MSG_MD5_FAIL);
      if (m_closeBtn != nullptr) m_closeBtn->SetEnabled(true);
      ShowFailurePage();
      FinishFailurePage();
      break;
    case UM_NO_SPACE:
      ShowMessageBox(MSG_NO_ENOUGH_SPACE);
      if (m_closeBtn != nullptr) m_closeBtn->SetEnabled(true);
      KillTimer(TIMER_SLIDE);
      if (m_mainTab != nullptr) m_mainTab->SelectItem(kSettingPage.index);
      if (m_pageLayout != nullptr) m_pageLayout->SelectItem(kSetupForm.index);
      break;
    case UM_PROGRESS_PERCENT: SetProgress(static_cast<int>(wparam)); break;
    case UM_PROGRESS_BYTES:
      OnDownloadBytes(static_cast<int64_t>(wparam), static_cast<int64_t>(lparam));
      break;
    case UM_DOWNLOAD_QUIET:
      // The notice takes the place of the detail line, and the line comes back with the bytes.
      m_bNoData = wparam != 0;
      SetProgress(ProgressValue());
      SetProgressDetail(m_strProgressDetail);
      break;
    case ui::UM_PAGE_SHOT:
      ui::SavePageShot(*this, static_cast<ui::PageShot>(wparam),
                       {"install_btn", "start_app", "closebtn", "minbtn", "install_setting"});
      break;
    case UM_RAISE:
      VQ_LOG << " Brought to the front for a second start of the installer";
      Restore();
      ShowWindow(true, true);
      break;
    default: break;
  }
  return 0;
}

void InstallUIMainWnd::OnTimer(uintptr_t id) {
  switch (id) {
    case TIMER_SLIDE: {
      // The next dot; selecting it raises "selectchanged", which runs the transition.
      const int count = static_cast<int>(m_slideDots.size());
      const int next =
          (m_nCurSlide >= 1 && m_nCurSlide <= 4 && m_nCurSlide + 1 <= count) ? m_nCurSlide + 1 : 1;
      if (next >= 1 && next <= count) m_slideDots[static_cast<size_t>(next - 1)]->Selected(true);
      break;
    }
    case TIMER_CREEP_VERIFY: {
      const int next = ProgressValue() + 1;
      if (m_bVerifyDone || next > 90) KillTimer(TIMER_CREEP_VERIFY);
      else SetProgress(next);
      break;
    }
    case TIMER_CREEP_INSTALL: {
      const int next = ProgressValue() + 1;
      if (m_bInstallerDone || next >= 100) KillTimer(TIMER_CREEP_INSTALL);
      else SetProgress(next);
      break;
    }
    case TIMER_AUTO_INSTALL:
      if (!IsAutoRun()) break;
      KillTimer(TIMER_AUTO_INSTALL);
      if (m_installBtn != nullptr) SendClick(m_installBtn);
      break;
    case TIMER_AUTO_START:
      if (!IsAutoRun() || m_bClosing) break;
      KillTimer(TIMER_AUTO_START);
      if (m_startApp != nullptr) SendClick(m_startApp);
      break;
    default: break;
  }
}

// ---- Progress and slides -----------------------------------------------------------------

int InstallUIMainWnd::ProgressValue() const {
  return m_progress != nullptr ? m_progress->GetValue() : 0;
}

void InstallUIMainWnd::SetProgress(int percent) {
  if (m_progressLabel == nullptr || m_progress == nullptr) return;
  const std::string& format =
      m_bNoData && !m_strWaitingFormat.empty() ? m_strWaitingFormat : m_strProgressFormat;
  if (auto text = FormatNumberTemplate(format, static_cast<double>(percent)))
    m_progressLabel->SetText(*text);
  m_progress->SetValue(percent);
}

void InstallUIMainWnd::OnDownloadProgress(int64_t downloaded, int64_t total) {
  int64_t none = 0;
  if (m_nPackageSize.compare_exchange_strong(none, total) && total != 0) {
    char size[32];
    std::snprintf(size, sizeof size, "%.2fMB", static_cast<double>(total) / 1048576.0);
    Event("Other", "PackageSize", size);
  }
  if (total <= 0) return;
  m_nLastDownloaded = downloaded;
  int percent =
      static_cast<int>(static_cast<float>(downloaded) / static_cast<float>(total) * 80.0f);
  if (percent < 0) percent = 0;
  // Only a higher percentage travels to the window: the bar never goes back.
  if (percent > m_nLastPostedPercent.load()) {
    m_nLastPostedPercent = percent;
    PostMessage(UM_PROGRESS_PERCENT, static_cast<uintptr_t>(percent), 0);
  }
  // The bytes for the detail line, a few times a second and at the end.
  const uint32_t now = platform::GetTickCount();
  if (downloaded >= total || now - m_nLastBytesPost.load() >= kBytesPostMs) {
    m_nLastBytesPost = now;
    PostMessage(UM_PROGRESS_BYTES, static_cast<uintptr_t>(downloaded),
                static_cast<intptr_t>(total));
  }
}

void InstallUIMainWnd::OnDownloadBytes(int64_t downloaded, int64_t total) {
  // Reports that arrive after the download (the package check has begun) change nothing.
  if (m_mainTab == nullptr || m_mainTab->GetCurSel() != kRunningPage.index || m_bVerifyStarted)
    return;
  if (m_estimator.Update(SteadyMs(), downloaded, total))
    SetProgressDetail(m_estimator.Line(m_progressTexts));
}

void InstallUIMainWnd::SetProgressDetail(const std::string& text) {
  m_strProgressDetail = text;
  // While no data arrives the percentage line says so, and the sizes and speed are not shown.
  if (m_progressDetail != nullptr) m_progressDetail->SetText(m_bNoData ? std::string() : text);
}

void InstallUIMainWnd::OnDownloadReceived(int64_t received) {
  // Whether bytes still arrive: the page says so when none came for a while (a server that
  // fails, a connection that hangs), and the window hears only of a change. Each download
  // attempt counts from 0 again, which is no new byte.
  const uint32_t now = platform::GetTickCount();
  std::lock_guard<std::mutex> lock(m_quietMutex);
  if (received > m_nQuietBytes) m_nQuietSince = now;
  m_nQuietBytes = received;
  const bool quiet = now - m_nQuietSince >= m_timing.noDataMs;
  if (quiet != m_bQuietPosted) {
    m_bQuietPosted = quiet;
    PostMessage(UM_DOWNLOAD_QUIET, quiet ? 1 : 0, 0);
  }
}

// ---- Close -------------------------------------------------------------------------------

void InstallUIMainWnd::RequestClose() {
  if (m_bClosing) return;
  if (m_nCloseMode == 1) {
    ShowWindow(false, false);
    m_bClosing = true;
    Close(0);
    return;
  }
  const int mode = m_nCloseMode;
  if (ShowMessageBox(static_cast<EnumMsgType>(mode)) == 1 && (mode == 1 || mode == 2)) {
    // The box hid the window; the install stops at once, before the close is handled.
    m_bClosing = true;
    m_workStop.request_stop();
    Close(0);
  }
}

std::pair<std::string, std::string> InstallUIMainWnd::CloseReason() const {
  if (m_mainTab == nullptr || m_pageLayout == nullptr) return {"", ""};
  const int main = m_mainTab->GetCurSel();
  const int page = m_pageLayout->GetCurSel();
  if (main == kSettingPage.index && page == kSetupForm.index) return {"close01", "BeforeDownload"};
  if (main == kRunningPage.index) {
    const int progress = ProgressValue();
    if (progress < 80) return {"close02", "Downloading"};
    if (progress <= 90) return {"close04", "Md5Check"};
    return {"close03", "Installing"};
  }
  if (main == kSettingPage.index && page == kFinishForm.index) {
    if (m_failRetry != nullptr && m_failRetry->IsVisible()) return {"close05", "Installing"};
    if (!m_bStarting) return {"close06", "Installing"};
    return {"close07", "Starting"};
  }
  return {"", ""};
}

int64_t InstallUIMainWnd::OnClose(uint32_t, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  const auto [reason, state] = CloseReason();
  // The window goes from the screen first and the install thread and the query stop (their
  // requests end, a download saves its plan); the log upload and the close reports follow on
  // this thread while they wind down. A running installer package is left to finish.
  m_bClosing = true;
  ShowWindow(false, false);
  m_workStop.request_stop();
  if (UserLog().GetDownloaderConfig() == 2) {
    const std::string logPath = UserLog().GetLogFilePath();
    PackageAndUploadLogs(logPath.substr(logPath.find_last_of('/') + 1), reason, "",
                         UserLog().GetDownloadUrl());
  }
  Event("CrashRate", "Close", reason, true);
  UserLog().AddUserLog_funnel("CorePublicModule", "Close", 0, "null", state, "Keypoint", true,
                              false);
  kit::PostQuitMessage(0);
  return 0;
}

void InstallUIMainWnd::OnPainted() {
  if (m_firstFrameLogged) return;
  m_firstFrameLogged = true;
  VQ_LOG << " First frame shown " << (platform::GetTickCount() - m_nInitTick)
         << " ms after the window's start";
  platform::startup_times::Mark("frame");
  platform::startup_times::Report();
}

void InstallUIMainWnd::CloseMainWindow(int code) {
  // Goes to the close handling directly, without the question that RequestClose may ask.
  PostMessage(kit::WM_CLOSE, static_cast<uintptr_t>(code), 0);
}

// Has the same effect as a user's click, so StartAppClicked decides between a retry, a launch and
// showing the file.
void InstallUIMainWnd::RequestStartAppClick() { PostClick("start_app"); }

void InstallUIMainWnd::RequestRaise() { PostMessage(UM_RAISE, 0, 0); }

void InstallUIMainWnd::ReleaseSingleInstance() {
  if (m_instanceLock != nullptr) m_instanceLock->Release();
}

// ---- Window operations the flow reads ----------------------------------------------------

void InstallUIMainWnd::SetAdviceUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_strAdviceUrl = url;
}

std::string InstallUIMainWnd::GetAdviceUrl() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  // Returns a copy made under the lock; a reference could be read while SetAdviceUrl changes the
  // text.
  return m_strAdviceUrl;
}

std::string InstallUIMainWnd::InstallPathText() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_strInstallPath;
}

void InstallUIMainWnd::SetInstallPathText(const std::string& text) {
  {
    // The lock ends before the edit is updated. SetText can raise "textchanged", whose handler in
    // Notify takes the same non-recursive mutex and would block for good.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_strInstallPath = text;
  }
  if (m_pathEdit != nullptr) m_pathEdit->SetText(text);
}

bool InstallUIMainWnd::GetInstallDir(std::string& path) {
  path = ComposeInstallDir(InstallPathText(), m_strProductName);
  return true;
}

std::string InstallUIMainWnd::GetMainExePath() {
  // Until the configuration is loaded there is no process name to look for, so the result is
  // empty.
  if (m_pConfig->LoadState() != kLoadStateLoaded) return "";
  std::string dir;
  GetInstallDir(dir);
  return FindMainExePath(dir, m_pConfig->Snapshot().ProcessName);
}

bool InstallUIMainWnd::GetDownloadDir(std::string& folder) {
  // The leading :: reaches the free function. Without it the name would resolve to this
  // one-argument member and the call would not compile.
  return ::GetDownloadDir(*this, folder);
}

void InstallUIMainWnd::BrowseInstallDir() {
  // Titled for its job, with buttons in the window's language.
  kit::FolderPickerTexts texts;
  texts.title = InstallPageText("folder_chooser_title");
  if (texts.title.empty()) texts.title = m_strProductName;
  texts.accept = InstallPageText("folder_chooser_select");
  texts.cancel = LanguageText("message_page", "CancelText");
  std::optional<std::string> picked = kit::PickFolder(this, texts, InstallPathText());
  if (!picked || picked->empty()) return;
  UpdateDiskSpace(*picked);
  std::string path = *picked;
  if (path.find(m_strProductName) == std::string::npos) {
    if (path.back() != '/') path += '/';
    path += m_strProductName;
  }
  SetInstallPathText(path);
}

void InstallUIMainWnd::UpdateDiskSpace(const std::string& folder) {
  const int64_t free = platform::FreeBytesForUser(folder);
  // A negative answer means the space could not be determined; the last known value and its text
  // then stay.
  if (free >= 0) {
    // Converts bytes to GiB: 5,368,709,120 becomes 5.0.
    m_fFreeGiB = static_cast<float>(free) / 1024.0f / 1024.0f / 1024.0f;
    if (m_spaceFree != nullptr) {
      if (auto text = FormatNumberTemplate(m_strSpaceFreeFormat, m_fFreeGiB))
        m_spaceFree->SetText(*text);
    }
  }
  if (m_spaceNeed != nullptr) {
    if (auto text = FormatTextTemplate(m_strSpaceNeedFormat, LabelText("ProductSize")))
      m_spaceNeed->SetText(*text);
  }
}

void InstallUIMainWnd::ResizeWindowHeight(bool expanded) {
  const kit::Rect r = GetWindowRect();
  MoveWindow(r.left, r.top, r.Width(), expanded ? kExpandedHeight : kCollapsedHeight);
  UpdateOptionsArrow();
  Invalidate();
}

void InstallUIMainWnd::UpdateOptionsArrow() {
  // The Options arrow points up while the settings panel is open below it.
  auto* options = dynamic_cast<kit::Button*>(m_installSetting);
  if (options == nullptr || m_setLayout == nullptr) return;
  options->SetOpen(GetWindowRect().Height() == kExpandedHeight &&
                   m_setLayout->GetCurSel() == kSettingsPanel.index);
}

int InstallUIMainWnd::ShowMessageBox(EnumMsgType type) {
  return ::ShowMessageBoxWnd(type, m_nLanguage, this);
}

}  // namespace ui

namespace ui {

void InstallUIMainWnd::StartSlideShow() {
  if (m_slideHost != nullptr) {
    // The page switch and the resize just before: the host's place is known after a layout.
    GetPaintManager().LayoutIfNeeded();
    SlideAnimatorSetup setup;
    setup.host = m_slideHost;
    setup.hostRect = m_slideHost->GetPos();
    setup.frameCount = SlideCount();
    setup.language = m_nLanguage;
    setup.softwareId = m_pConfig->Snapshot().Software_id;
    setup.stepInterval = std::chrono::milliseconds(m_timing.slideStepMs);
    m_slides = std::make_unique<SlideAnimator>(*this, setup);
    m_slides->BuildStrip();
  }
  m_nCurSlide = 1;
  if (!m_slideDots.empty()) m_slideDots.front()->Selected(true);
  if (m_slideHost != nullptr) m_slideHost->SetBkImage(std::string(kFirstFrameImage));
  if (SlideCount() > 1) SetTimer(TIMER_SLIDE, static_cast<unsigned>(m_nSlidePeriod));
}

int InstallUIMainWnd::SlideCount() {
  if (m_nSlideCount < 0) m_nSlideCount = CountSlideFrames(GetPaintManager().Images());
  return m_nSlideCount;
}

// Stops only the automatic change; the animator and its strip remain.
void InstallUIMainWnd::StopSlideShow() { KillTimer(TIMER_SLIDE); }

void InstallUIMainWnd::OnSlideSelect(kit::Notification& msg) {
  auto* dot = dynamic_cast<kit::Option*>(msg.sender);
  // Ignores controls that are no option as well as a dot that has just lost its selection, so only
  // the newly chosen dot starts a transition.
  if (dot == nullptr || !dot->IsSelected()) return;
  int k = 0;
  // Turns the position in the list into a slide number counted from 1. k stays 0 for an option
  // that is not a slide dot and for dots beyond kMaxSlideDots, and the method then leaves
  // everything unchanged.
  for (size_t i = 0; i < m_slideDots.size() && i < kMaxSlideDots; ++i)
    if (m_slideDots[i] == dot) k = static_cast<int>(i) + 1;
  if (k == 0) return;
  // Setting the timer again restarts its period, so a slide the user picked stays for the full
  // time.
  SetTimer(TIMER_SLIDE, static_cast<unsigned>(m_nSlidePeriod));
  // The transition needs the old number and the new one, so m_nCurSlide is updated only
  // afterwards.
  if (m_slides) m_slides->Transition(m_nCurSlide, k);
  m_nCurSlide = k;
}

}  // namespace ui
