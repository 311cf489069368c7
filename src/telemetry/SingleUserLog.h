// The process-wide telemetry funnel.
//
// Every part of the installer reports usage through the one CSingleUserLog instance:
//   CSingleUserLog::GetInstance()->AddUserLog("Download", "2.DownStart", "", false);
//   CSingleUserLog::GetInstance()->AddUserLog_funnel("CorePublicModule", "Start", 0, "null",
//                                                    "null", "Keypoint", false, false);
// An analytics event becomes one GA4 hit; a funnel event becomes one JSON record for the
// analytics collector. With bWait the event is sent on the caller's thread (three attempts);
// otherwise it is queued and the sender thread delivers it (four attempts, re-queued at the
// back). Telemetry never fails its caller: results are codes, never exceptions.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

class IWebLog;
namespace Json {
class Value;
}

// A text argument of the telemetry calls: a null pointer counts as the empty text.
class UserLogText {
 public:
  UserLogText(const char* s) : m_text(s ? std::string_view(s) : std::string_view()) {}  // NOLINT
  UserLogText(const std::string& s) : m_text(s) {}                                      // NOLINT
  UserLogText(std::string_view s) : m_text(s) {}                                        // NOLINT
  std::string str() const { return std::string(m_text); }
  std::string_view view() const { return m_text; }

 private:
  std::string_view m_text;
};

// The main window's side of the telemetry link (registered with SetMainWindow). Funnel records
// take their "product_version" and "tools_lang" from it. Both calls may come from any thread
// that sends a funnel event, so implementations must be thread-safe and must not call back
// into CSingleUserLog.
class IUserLogMainWindow {
 public:
  // Software version of the download-info answer ("" while none is known).
  virtual std::string UserLogProductVersion() const = 0;
  // Report code of the current UI language ("en", "ja", "zh-cn", ...; "en" for unknown values).
  virtual std::string UserLogLanguageCode() const = 0;

 protected:
  ~IUserLogMainWindow() = default;
};

// One queued event. GA4 records carry action, label and category; funnel records carry body.
struct UserLogRecord {
  std::string body;
  std::string action;
  std::string label;
  std::string category;
  int retryCount = 0;
};

// A lock taken with a time limit (the two queue locks).
class UserLogQueueLock {
 public:
  explicit UserLogQueueLock(const char* name) : m_name(name) {}
  // True when the lock was obtained within the limit.
  bool TryLockFor(std::chrono::milliseconds limit);
  void Unlock();
  const char* Name() const { return m_name; }

 private:
  const char* m_name;
  std::mutex m_mutex;
  std::condition_variable m_freed;
  bool m_held = false;
};

// A local calendar date (the clock of galog.json).
struct UserLogDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

class CSingleUserLog {
 public:
  // Limits and hooks. The defaults are the production values; tests shorten them.
  struct Options {
    std::chrono::milliseconds lockTimeout{200};  // queue locks
    std::chrono::milliseconds idleSleep{500};    // sender thread, both queues empty
    std::chrono::milliseconds exitWait{600000};  // WaitThreadForExit
    long httpConnectTimeoutSec = 30;             // telemetry HTTP client
    long httpTimeoutSec = 40;                    // telemetry HTTP client, whole request
    std::function<UserLogDate()> today;          // galog.json clock; empty: the local date
    // Directory of "test" and "proxy.txt"; empty: the current directory at construction.
    std::string currentDir;
  };

  // The single instance; the first call creates it and starts the sender thread (unless the
  // local settings switch the program to auto-run mode). Never null.
  static CSingleUserLog* GetInstance();

  // Test support only: stops the current instance (its queues are drained as by
  // WaitThreadForExit), destroys it and creates a fresh one with the given options. Must only
  // be called while no other thread uses the instance.
  static void ResetInstanceForTesting(const Options& options);

  CSingleUserLog(const CSingleUserLog&) = delete;
  CSingleUserLog& operator=(const CSingleUserLog&) = delete;
  ~CSingleUserLog();

  // Product identity, once at start-up before any event: site id, whether this build is a
  // tool-kit downloader (downloader id 277 or 278), main pid, product name (UTF-8), download
  // URL (UTF-8), working folder. Also runs the daily galog.json check (not when DO_NOT_TRACK
  // silences the reports). Runs in auto-run mode too.
  void SetProductInfo(int siteId, bool isKitDownloader, int mainPid, const UserLogText& productName,
                      const UserLogText& downloadUrl, const UserLogText& workFolder);

  // Registers the main window (null unregisters; the window must unregister before it is
  // destroyed). Waits for calls into the previous link that are in progress.
  void SetMainWindow(IUserLogMainWindow* mainWindow);

  // Analytics event. Returns -99 in auto-run mode and when reports are silenced (DO_NOT_TRACK,
  // telemetry/ReportPolicy.h); queued: 0; bWait: 0 when sent, -1 without a
  // telemetry client, else the last failure code.
  int AddUserLog(const UserLogText& category, const UserLogText& action, const UserLogText& label,
                 bool bWait);

  // Funnel event. Same results as AddUserLog.
  int AddUserLog_funnel(const UserLogText& eventCategory, const UserLogText& eventAction,
                        int funcStep, const UserLogText& eventLabel,
                        const UserLogText& coreFuncName, const UserLogText& eventType, bool bWait,
                        bool isToolKitEvent);

  // Extended funnel event: the extra entries (empty keys skipped) become members of "actions".
  int AddUserLog_funnelEx(const UserLogText& eventCategory, const UserLogText& eventAction,
                          const std::map<std::string, std::string>& extraActions, bool bWait,
                          bool isToolKitEvent);
  // The same with a single entry; an empty key adds none.
  int AddUserLog_funnelEx(const UserLogText& eventCategory, const UserLogText& eventAction,
                          const UserLogText& key, const UserLogText& value, bool bWait,
                          bool isToolKitEvent);

  // Sends one GA4 event now: -99 auto-run mode or silenced, -1 no telemetry client, else the GA4
  // result.
  int SendGA4Event(const UserLogText& category, const UserLogText& action,
                   const UserLogText& label);

  // Sets the stop flag and waits (at most the exit limit, 600 000 ms) for the sender thread,
  // which first sends everything still queued. Always true.
  bool WaitThreadForExit();
  // True when no sender thread runs (it ended, or there never was one): nothing of this
  // instance still uses libcurl.
  bool SenderEnded() const;

  // Shared values of the process.
  std::string GetLogFilePath() const;  // m_strLogFilePath
  void SetLogFilePath(const std::string& path);
  int GetDownloaderConfig() const;  // m_nDownloaderConfig
  void SetDownloaderConfig(int value);
  std::string GetDownloadUrl() const;  // m_strDownloadUrl
  void SetDownloadUrl(const std::string& url);

  // Content-length cache of the download engine. An empty URL or a zero length is not stored;
  // an unknown or empty URL gives 0.
  void saveContentLength(const std::string& url, int64_t length);
  int64_t findContentLength(const std::string& url) const;

  // The funnel JSON texts (tab-indented styled rendering with a trailing newline). Public so
  // that the record layout can be checked on its own.
  std::string BuildFunnelJson(std::string_view eventCategory, std::string_view eventAction,
                              int funcStep, std::string_view eventLabel,
                              std::string_view coreFuncName, std::string_view eventType,
                              bool isToolKitEvent);
  std::string BuildFunnelJsonEx(std::string_view eventCategory, std::string_view eventAction,
                                const std::map<std::string, std::string>& extraActions,
                                bool isToolKitEvent);

  // Facts computed at start-up (read-only afterwards).
  const std::string& ToolsVersion() const { return m_toolsVersion; }
  const std::string& CrossEndId() const { return m_crossEndId; }
  const std::string& OsDescription() const { return m_osDescription; }
  const std::string& Language() const { return m_language; }
  const std::string& Country() const { return m_country; }
  bool IsAutoRunMode() const { return m_bAutoRun; }

  // Test support only: the two queue locks, so a test can hold one and watch the time limit.
  UserLogQueueLock& Ga4QueueLockForTesting() { return m_ga4Mutex; }
  UserLogQueueLock& FunnelQueueLockForTesting() { return m_funnelMutex; }

  // Pure rules, exposed for tests.
  // crossEndId of an executable file name: the text after the last "_" and before the last ".".
  static std::string CrossEndIdFromFileName(std::string_view fileName);
  // Splits a locale name "Language_Country" at its first "_"; both "Unknown" without one.
  static void SplitLocaleName(std::string_view localeName, std::string& language,
                              std::string& country);

 private:
  explicit CSingleUserLog(const Options& options);

  struct ProductInfo {
    int siteId = 0;
    bool isKitDownloader = false;
    int mainPid = 0;
    std::string productName;
    std::string downloadUrl;
    std::string workFolder;
    bool isNewDay = false;
  };
  ProductInfo CopyProductInfo() const;

  void UserLogManagerThread();
  int SendFunnelBody(std::string body, std::string_view eventCategory, std::string_view eventAction,
                     bool bWait);
  bool Enqueue(UserLogQueueLock& lock, std::deque<UserLogRecord>& queue, std::atomic<size_t>& size,
               UserLogRecord record);
  bool PopFront(UserLogQueueLock& lock, std::deque<UserLogRecord>& queue, std::atomic<size_t>& size,
                UserLogRecord& out);
  void NoteFirstFunnelRecord();
  void SendStepEvents(bool isToolKit, const std::string& label);
  std::string FinishFunnelJson(Json::Value& actions, bool isToolKitEvent);
  std::string GalogPath() const;
  // Auto-run mode, or reports silenced by the user (ReportPolicy.h): nothing is sent.
  bool Silenced() const;

  const Options m_options;

  // Automatic funnel events: flags and step counters, changed under m_stepMutex.
  std::mutex m_stepMutex;
  bool m_bFlowStarted = false;
  bool m_bToolKitStarted = false;
  int m_nFlowStep = 1;
  int m_nToolKitStep = 1;

  mutable std::mutex m_contentLengthMutex;
  std::map<std::string, int64_t> m_contentLengths;

  mutable std::mutex m_sharedValuesMutex;
  std::string m_strLogFilePath;
  int m_nDownloaderConfig = 0;
  std::string m_strDownloadUrl;

  // Facts fixed at construction.
  std::string m_toolsVersion;
  std::string m_crossEndId;
  std::string m_osDescription;
  std::string m_language;
  std::string m_country;
  bool m_bAutoRun = false;

  mutable std::mutex m_productMutex;
  ProductInfo m_product;
  std::atomic<bool> m_bFirstFunnelRecord{true};

  mutable std::shared_mutex m_mainWindowMutex;
  IUserLogMainWindow* m_pMainWindow = nullptr;

  IWebLog* m_pWebLog = nullptr;

  UserLogQueueLock m_ga4Mutex{"UserLogGA4Mutex"};
  UserLogQueueLock m_funnelMutex{"UserLogFunnelMutex"};
  std::deque<UserLogRecord> m_ga4Queue;
  std::deque<UserLogRecord> m_funnelQueue;
  std::atomic<size_t> m_nGa4Queued{0};  // sizes, changed under the queue's lock
  std::atomic<size_t> m_nFunnelQueued{0};

  std::atomic<bool> m_bStop{false};
  mutable std::mutex m_threadMutex;
  std::condition_variable m_threadCv;  // wakes the idle sleep on stop; signals the thread's end
  bool m_bThreadDone = true;
  std::mutex m_joinMutex;
  std::thread m_thread;
};
