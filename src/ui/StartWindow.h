// The product start window: a small borderless card with a turning ring around the product
// logo, shown while the freshly installed product starts. It launches the product on a thread
// of its own, keeps animating for the configured number of seconds after a successful launch
// (or, when the launch fails, reports "DL019" and shows the shortcut hint in a system message
// box) and then closes. The window belongs to the thread that shows it; the launch thread
// touches no control and only posts the close.
//
//   (new CAlientWnd(adminFlag, "\"" + exePath + "\"", version, productName, seconds, language))
//       ->Show();  // returns when the window has closed; the object deletes itself
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kit/WindowImplBase.h"

// Waits of the start window. The defaults are the production values; tests shorten them.
struct StartWindowOptions {
  std::chrono::milliseconds durationUnit{1000};  // one unit of the duration (a second)
};

StartWindowOptions GetStartWindowOptions();
void SetStartWindowOptions(const StartWindowOptions& options);

// A version cut before its third ".": "1.2.3.4" is "1.2.3"; one with fewer dots stays whole.
std::string ShortProductVersion(const std::string& version);

class CAlientWnd : public kit::WindowImplBase {
 public:
  static constexpr uintptr_t TIMER_GIF_FRAME = 1000;
  static constexpr unsigned kFramePeriodMs = 50;
  static constexpr int kFrameCount = 21;  // skin/gif/bg00.png ... bg20.png

  // adminFlag: passed to the launch. command: the product's executable path in double quotes.
  // version: the product's version (kept shortened). title: the window title. duration: seconds
  // the window stays after a successful launch. language: a UiLanguage value (failure text).
  CAlientWnd(int adminFlag, std::string command, const std::string& version, std::string title,
             int duration, int language);
  // Waits for the launch thread if it still runs (only when the window never closed).
  ~CAlientWnd() override;

  std::string GetWindowClassName() const override { return "CALIENTWND_UI_Frame"; }
  uint32_t GetClassStyle() const override { return 2059; }
  std::string GetSkinFolder() override { return "skin\\"; }
  std::string GetSkinFile() override { return "transWnd.xml"; }
  kit::ResourceType GetResourceType() const override { return kit::ResourceType::ZipResource; }
  int GetResourceID() const override { return 138; }

  int64_t HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
  // Ends the launch thread (a pending wait is cut short; a shown system message is waited for
  // while the main loop runs), then the object deletes itself.
  void OnFinalMessage() override;
  void InitWindow() override;
  void OnClick(kit::Notification& msg) override;

  // Creates the window without owner, titled with the title, centres and shows it and runs its
  // modal loop until it closes. Returns the close code (0 when the launch thread closed it, 2
  // for closebtn), or -1 when the window could not be created (the object is deleted then as
  // well). The object may be gone when this returns.
  int Show();

  const std::string& GetVersion() const { return m_strVersion; }
  const std::string& GetTitle() const { return m_strTitle; }

  // The process-wide animation frame counter (main thread): the next picture is this mod 21.
  static int GetFrameCounter();

 private:
  // What the launch thread shares with the window.
  struct Launch {
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    std::atomic<bool> finished{false};
  };

  void NextFrame();
  void StopLaunchThread(bool pumpLoop);
  static void LaunchThread(std::shared_ptr<Launch> launch, kit::WindowHandle window,
                           std::string command, int adminFlag, int duration,
                           std::string failureText);

  int m_nAdminFlag;
  std::string m_strCommand;
  std::string m_strVersion;
  std::string m_strTitle;
  int m_nDuration;
  int m_nLanguage;
  kit::Control* m_pCloseBtn = nullptr;
  kit::Control* m_pMinBtn = nullptr;
  kit::Control* m_pForeImage = nullptr;
  kit::Control* m_pVersion = nullptr;
  std::shared_ptr<Launch> m_launch;
  std::thread m_thread;
};
