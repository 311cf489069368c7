#include "ui/StartWindow.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "install/FuntionImpl.h"
#include "kit/MessageLoop.h"
#include "kit/Resources.h"
#include "kit/SystemMessage.h"
#include "logging/Logging.h"
#include "telemetry/FlowErrors.h"
#include "ui/LanguageFile.h"
#include "ui/ProductName.h"
#include "ui/UiLanguage.h"

namespace {

std::mutex g_optionsMutex;
StartWindowOptions g_options;

// Frames shown by every start window of the process so far (main thread only): a second window
// goes on where the first one stopped.
int g_frameCounter = 0;

}  // namespace

StartWindowOptions GetStartWindowOptions() {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  return g_options;
}

void SetStartWindowOptions(const StartWindowOptions& options) {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  g_options = options;
}

std::string ShortProductVersion(const std::string& version) {
  size_t from = 0;
  for (int dots = 0; dots < 3; ++dots) {
    const size_t dot = version.find('.', from);
    if (dot == std::string::npos) return version;
    if (dots == 2) return version.substr(0, dot);
    from = dot + 1;
  }
  return version;
}

CAlientWnd::CAlientWnd(int adminFlag, std::string command, const std::string& version,
                       std::string title, int duration, int language)
    : m_nAdminFlag(adminFlag),
      m_strCommand(std::move(command)),
      m_strVersion(ShortProductVersion(version)),
      m_strTitle(std::move(title)),
      m_nDuration(duration),
      m_nLanguage(language) {
  BindNotify("click", [this](kit::Notification& msg) { OnClick(msg); });
}

CAlientWnd::~CAlientWnd() { StopLaunchThread(false); }

int CAlientWnd::GetFrameCounter() { return g_frameCounter; }

void CAlientWnd::InitWindow() {
  m_pCloseBtn = FindControl("closebtn");
  m_pMinBtn = FindControl("minbtn");
  m_pForeImage = FindControl("foreImage");
  // The label shows the product's name; the shortened version is kept, not shown.
  m_pVersion = FindControl("version");
  if (m_pVersion != nullptr) m_pVersion->SetText(ui::EmbeddedProductName(GetResourceID()));

  SetTimer(TIMER_GIF_FRAME, kFramePeriodMs);

  // The hint is read here: the launch thread touches neither the skin nor the window.
  std::string failureText =
      ui::LoadLanguageString(kit::Resources::Zip(GetResourceID()), ui::kMessagePageSection,
                             "ClickShortcutToLaunchText", m_nLanguage);
  m_launch = std::make_shared<Launch>();
  m_thread = std::thread(&CAlientWnd::LaunchThread, m_launch, GetHWND(), m_strCommand, m_nAdminFlag,
                         m_nDuration, std::move(failureText));
}

int64_t CAlientWnd::HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (msg == kit::WM_TIMER) NextFrame();
  return WindowImplBase::HandleMessage(msg, wparam, lparam);
}

void CAlientWnd::NextFrame() {
  char picture[32];
  std::snprintf(picture, sizeof picture, "skin/gif/bg%.2d.png", g_frameCounter % kFrameCount);
  if (m_pForeImage != nullptr) m_pForeImage->SetBkImage(picture);
  ++g_frameCounter;
}

void CAlientWnd::OnClick(kit::Notification& msg) {
  if (msg.sender == nullptr) return;
  if (msg.sender == m_pCloseBtn) Close(2);
  else if (msg.sender == m_pMinBtn) SendMessage(kit::WM_SYSCOMMAND, kit::SC_MINIMIZE, 0);
}

void CAlientWnd::OnFinalMessage() {
  StopLaunchThread(true);
  WindowImplBase::OnFinalMessage();
  delete this;
}

void CAlientWnd::StopLaunchThread(bool pumpLoop) {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_launch->mutex);
    m_launch->cancelled = true;
  }
  m_launch->wake.notify_all();
  // A system message the thread shows may need the main loop (GTK) until it is confirmed. The
  // thread's last step posts to the loop, which wakes the wait below.
  if (pumpLoop) {
    while (!m_launch->finished.load())
      kit::PumpUntil([this] { return m_launch->finished.load(); }, 1000);
  }
  m_thread.join();
}

void CAlientWnd::LaunchThread(std::shared_ptr<Launch> launch, kit::WindowHandle window,
                              std::string command, int adminFlag, int duration,
                              std::string failureText) {
  if (FuntionImpl::StartTargetMainExe(command, adminFlag) == 0) {
    const auto stay = GetStartWindowOptions().durationUnit * std::max(0, duration);
    std::unique_lock<std::mutex> lock(launch->mutex);
    launch->wake.wait_for(lock, stay, [&launch] { return launch->cancelled; });
  } else {
    RaiseFlowError(FlowError::DL019);
    kit::ShowSystemMessage(failureText);
  }
  launch->finished = true;
  kit::PostMessage(window, kit::WM_CLOSE, 0, 0);
}

int CAlientWnd::Show() {
  // A pop-up without owner; the layout replaces the first size with its own.
  if (!Create(0, m_strTitle, 0, 0, 0, 0, 600, 400)) {
    VQ_LOG << " Start window not created";
    delete this;
    return -1;
  }
  CenterWindow();
  ShowWindow(true, true);
  return ShowModal();
}
