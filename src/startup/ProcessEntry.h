// The process entry: what the installer does before its main window exists and after the
// window's message loop has ended. The installer executable and `vqtool install` both run
// these steps, so both follow the same single-instance rule, make the same working folders,
// hand the same identity to telemetry and shut down in the same order.
//
// The executable's entry, in this order (steps it does itself in brackets):
//   settings = ReadEntrySettings(labels)   labels of configure/configure.xml in the skin archive;
//                                          an empty table when the archive or the file is missing
//   [curl_global_init(CURL_GLOBAL_ALL)]
//   RaiseRunningInstance(WindowClassName(settings), IsAutoRun())   true: end (exit code 0)
//   InstanceLock lock(settings.downloaderId); lock.Acquire(IsAutoRun())   not kMayRun: end
//   HandOverProductIdentity(settings, EntryWorkFolder(settings.downloadUrl))
//   RefuseUnsupportedSystem(settings, IsWow64())   true: [MSG_NOT_SUPPORT_SYSTEM], end
//   PublishDownloadUrl(settings)
//   AddFirewallException(ExecutablePath())   FirewallException.h; prints, never ends the start
//   [main window (registered under WindowClassName, working folder WindowWorkFolder, Install
//    click through RunInstallChecks), message loop]
//   [the single-instance channel closes: a later start runs normally from now on]
//   ended = ShutDown(lock, the window's worker threads)
//   EndProcess(ended, [the window goes, curl_global_cleanup(), COM uninitialisation])
// An early end skips ShutDown: the system takes the lock and libcurl's state back.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/NamedMutex.h"

class ILayoutTextSource;
class IInstallWindow;
class ThreadHandle;

namespace startup {

// The product settings read before any window exists. Numbers are read as leading decimal
// digits (with an optional sign); absent or unreadable numbers are 0, absent texts empty.
struct EntrySettings {
  std::string downloaderIdText;  // Downloader_id as written
  int downloaderId = 0;          // Downloader_id
  int siteId = 0;                // Site_id
  int mainPid = 0;               // MainPid
  std::string softwareName;      // Software_name
  std::string softwareVersion;   // Software_version
  // The first of Download_url and Extra_download_url, in that order, that is given and is not
  // a CDN address; "" when neither is.
  std::string downloadUrl;
  std::string support32System;  // Support32System
};

EntrySettings ReadEntrySettings(const ILayoutTextSource& labels);

// Downloader ids 277 and 278 are the tool-kit downloaders; telemetry marks their events.
bool IsSpecialDownloader(int downloaderId);

// Name of the main window's class: "VQ_UI_Frame_" and the downloader id as written; "" when
// the id is not given (the window then registers as "VQ_UI_Frame").
std::string WindowClassName(const EntrySettings& settings);

// Name of the single-instance mutex: "ZEB_Downloader_" and the downloader id in decimal.
std::string InstanceMutexName(int downloaderId);

// When another installer's main window of this class runs and autoRun is off, asks it to come
// to the front and returns true: this process then ends. False when the class name is empty,
// autoRun is on, or no such window answers.
bool RaiseRunningInstance(const std::string& windowClass, bool autoRun);

// The single-instance lock of one downloader id: a named mutex the first installer owns for
// its whole life.
class InstanceLock {
 public:
  enum class Result {
    kMayRun,          // owned, or another installer holds it but autoRun lets this one run too
    kAnotherRunning,  // another installer of this downloader id holds it: this one must end
    kUnavailable,     // the lock cannot be made at all
  };

  explicit InstanceLock(int downloaderId);
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Creates the mutex, taking ownership when it is free. Call once.
  Result Acquire(bool autoRun);
  // Lets the next installer of this downloader id start. Safe from any thread and more than
  // once: the forced relaunch releases the lock early, and shutdown's release then does
  // nothing.
  void Release();
  bool Owned() const { return m_mutex.Owned(); }
  const std::string& Name() const { return m_mutex.Name(); }

 private:
  platform::NamedMutex m_mutex;
};

// The process's working folder: the temporary folder, followed, when the download URL has a
// "." after its last "/", by the text between them and "/". Without both, or when that text is
// empty, the private per-user folder: the shared temporary folder itself is never the working
// folder. Made safe by StemWorkFolder (a folder another user could change is replaced by the
// private per-user one); "" when no safe folder could be made.
std::string EntryWorkFolder(const std::string& downloadUrl);

// The main window's working folder (log file, package of a non-installer download): the long
// form of the temporary folder when Extra_download_url names an installer package (IsExeUrl),
// else of the desktop folder, then "/" and the package stem; made safe by StemWorkFolder (an
// empty stem gives the private per-user folder). No trailing "/"; "" when no safe folder could
// be made.
std::string WindowWorkFolder(const ILayoutTextSource& labels);

// Gives telemetry the product identity (SetProductInfo): site id, tool-kit flag, main pid,
// product name, download URL and the working folder. Once, before any event is sent.
void HandOverProductIdentity(const EntrySettings& settings, const std::string& workFolder);

// The 32-bit rule: a product whose Support32System is "0" does not run on a 32-bit system.
// When it refuses, sends the event ("Other", "32bitStartupForbided", "") at once (waiting) and
// returns true; the caller shows MSG_NOT_SUPPORT_SYSTEM and ends without a main window.
bool RefuseUnsupportedSystem(const EntrySettings& settings, bool systemIs64Bit);

// Stores the download URL in the telemetry funnel; the log packaging finds the working folder
// from it.
void PublishDownloadUrl(const EntrySettings& settings);

// The checks of the Install click before the install thread starts.
enum class InstallChecks {
  kPassed,          // the install may start; the window shows its running page
  kProductRunning,  // the product runs (MSG_APP_EXIST shown, flow error DL024 raised)
  kCheckFailed,     // a pre-install check failed and showed its message box
};
InstallChecks RunInstallChecks(IInstallWindow& window);

// Longest wait for each window thread and for the telemetry sender at shutdown: ten minutes.
inline constexpr uint32_t kExitWaitMs = 600000;

// The main window's wait for its worker threads (background configuration query, install
// thread): logs "InstallUIMainWnd WaitForAllThreadExit", then waits for each started thread in
// turn, at most limitMs each. Null entries and threads never started are skipped. A thread
// still running afterwards is left running. Returns 0.
int WaitForAllThreadExit(std::span<ThreadHandle* const> threads, uint32_t limitMs = kExitWaitMs);

// Shutdown after the message loop ended: releases the lock, then " Wait exit 1" and the wait
// for the window's threads (at most limitMs each), " Wait exit 2" and the telemetry sender's
// last deliveries (its own limit), " Wait exit 3". True when every one of those threads has
// ended, so nothing can still use the window or libcurl; false when one still runs.
bool ShutDown(InstanceLock& lock, std::span<ThreadHandle* const> windowThreads,
              uint32_t limitMs = kExitWaitMs);

// The end of the process after ShutDown, which told whether every thread ended. When they did,
// runs release (the window goes, libcurl is cleaned up) and returns code for main to return.
// Otherwise nothing a running thread may use is freed: the log is flushed and the process ends
// at once with code, the threads with it (no destructor runs, none waits).
int EndProcess(bool threadsEnded, const std::function<void()>& release, int code);

}  // namespace startup
