#include "telemetry/SingleUserLog.h"

#include <json/json.h>

#include <filesystem>
#include <sstream>

#include "platform/Paths.h"
#include "settings/LocalSettings.h"
#include "settings/Settings.h"
#include "device/DeviceFacts.h"
#include "logging/Logging.h"
#include "telemetry/ReportPolicy.h"
#include "telemetry/weblog/Ga4Query.h"
#include "telemetry/weblog/GaLog.h"
#include "telemetry/weblog/WebLog.h"

namespace {

// The instance is created once and deliberately never destroyed at process exit: a sender
// thread that outlived WaitThreadForExit's limit may still be using it and its client.
std::mutex g_instanceMutex;
std::atomic<CSingleUserLog*> g_instance{nullptr};

constexpr int kWaitAttempts = 3;     // bWait: attempts on the caller's thread
constexpr int kMaxQueueRetries = 3;  // queued: re-queued this often, so four attempts in all

Json::Value Text(std::string_view s) { return Json::Value(std::string(s)); }

}  // namespace

// ----------------------------------------------------------------------------- queue lock

bool UserLogQueueLock::TryLockFor(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_freed.wait_for(lock, limit, [this] { return !m_held; })) return false;
  m_held = true;
  return true;
}

void UserLogQueueLock::Unlock() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = false;
  }
  m_freed.notify_one();
}

// ----------------------------------------------------------------------------- lifecycle

CSingleUserLog* CSingleUserLog::GetInstance() {
  // Double-checked creation: this acquire load pairs with the release store below, so a thread
  // that sees the pointer also sees the finished object. The constructor runs under
  // g_instanceMutex, so nothing it calls may come back to GetInstance, which would deadlock.
  CSingleUserLog* instance = g_instance.load(std::memory_order_acquire);
  if (instance) return instance;
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  instance = g_instance.load(std::memory_order_relaxed);
  if (!instance) {
    instance = new CSingleUserLog(Options{});
    g_instance.store(instance, std::memory_order_release);
  }
  return instance;
}

void CSingleUserLog::ResetInstanceForTesting(const Options& options) {
  // Held throughout, so a GetInstance call that finds no instance meanwhile waits for the new one.
  // Pointers obtained earlier dangle after the delete; no other thread may still be using one.
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  CSingleUserLog* old = g_instance.exchange(nullptr, std::memory_order_acq_rel);
  if (old) {
    old->WaitThreadForExit();
    delete old;
  }
  g_instance.store(new CSingleUserLog(options), std::memory_order_release);
}

CSingleUserLog::CSingleUserLog(const Options& options) : m_options(options) {
  const std::string exePath = platform::ExecutablePath();
  // The cross-end id comes from the executable's own file name, so the folder part is cut off
  // first; an underscore or dot in a folder name must not count.
  const size_t slash = exePath.find_last_of('/');
  m_crossEndId =
      CrossEndIdFromFileName(slash == std::string::npos ? exePath : exePath.substr(slash + 1));
  m_toolsVersion = GetFileVersionText(exePath);
  m_osDescription = GetOsName(nullptr) + (IsWow64() ? " 64bit" : " 32bit");
  SplitLocaleName(GetUiLocaleName(), m_language, m_country);

  WebLog::Options webOptions;
  webOptions.http.connectTimeoutSec = options.httpConnectTimeoutSec;
  webOptions.http.timeoutSec = options.httpTimeoutSec;
  webOptions.currentDir = options.currentDir;
  // The client must exist before the sender thread starts, since that thread uses m_pWebLog
  // without a lock.
  m_pWebLog = CreateWebLog(webOptions);

  m_bAutoRun = IsAutoRun();
  // An auto-run process gets no sender thread. Nothing piles up in the queues, because Silenced is
  // true for the same flag and the sending calls return before they queue.
  if (!m_bAutoRun) {
    // Cleared before the thread starts: done afterwards, it could overwrite the true that a
    // quickly ending thread has set, and WaitThreadForExit would wait its full limit.
    m_bThreadDone = false;
    m_thread = std::thread(&CSingleUserLog::UserLogManagerThread, this);
  }
}

// Unlike WaitThreadForExit, the join here has no time limit: the thread first works off what is
// queued, retries included. The client is destroyed after the join because the thread may be using
// it until then.
CSingleUserLog::~CSingleUserLog() {
  m_bStop = true;
  { std::lock_guard<std::mutex> lock(m_threadMutex); }
  m_threadCv.notify_all();
  {
    std::lock_guard<std::mutex> lock(m_joinMutex);
    if (m_thread.joinable()) m_thread.join();
  }
  DestroyExportObj(m_pWebLog);
}

// Asks the sender to finish and waits at most exitWait. The stop flag does not discard records:
// the thread looks at it when both queues are empty. The result is true even when the limit ran
// out, so it does not tell whether everything was sent.
bool CSingleUserLog::WaitThreadForExit() {
  VQ_LOG << "CSingleUserLog WaitThreadForExit";
  m_bStop = true;
  {
    std::lock_guard<std::mutex> lock(m_threadMutex);  // no missed wake-up of the idle sleep
  }
  m_threadCv.notify_all();
  bool done;
  {
    std::unique_lock<std::mutex> lock(m_threadMutex);
    done = m_threadCv.wait_for(lock, m_options.exitWait, [this] { return m_bThreadDone; });
  }
  // A thread that has reported itself done has just its last notification left, so this join is
  // short. After a timeout the join is skipped, as it would wait without limit. m_joinMutex and
  // joinable() let several callers come here while one of them joins.
  if (done) {
    std::lock_guard<std::mutex> lock(m_joinMutex);
    if (m_thread.joinable()) m_thread.join();
  }
  return true;
}

bool CSingleUserLog::SenderEnded() const {
  std::lock_guard<std::mutex> lock(m_threadMutex);
  return m_bThreadDone;
}

// ----------------------------------------------------------------------------- facts

std::string CSingleUserLog::CrossEndIdFromFileName(std::string_view name) {
  // Takes the text between the last underscore and the last dot: in "setup_full1234.exe" they are
  // at 5 and 14, so 8 characters from position 6 give "full1234". When the last dot stands before
  // the underscore, as in "a.b_c", the rest of the name is taken: "c". A name lacking either
  // character gives "".
  const size_t underscore = name.rfind('_');
  const size_t dot = name.rfind('.');
  if (underscore == std::string_view::npos || dot == std::string_view::npos) return {};
  if (dot > underscore) return std::string(name.substr(underscore + 1, dot - underscore - 1));
  return std::string(name.substr(underscore + 1));
}

void CSingleUserLog::SplitLocaleName(std::string_view localeName, std::string& language,
                                     std::string& country) {
  // Splits at the first underscore: "en_US" gives "en" and "US", while "zh_Hans_CN" gives "zh" and
  // "Hans_CN". A name without one, such as "en", makes both parts "Unknown".
  const size_t underscore = localeName.find('_');
  if (underscore == std::string_view::npos) {
    language = country = "Unknown";
    return;
  }
  language = std::string(localeName.substr(0, underscore));
  country = std::string(localeName.substr(underscore + 1));
}

void CSingleUserLog::SetProductInfo(int siteId, bool isKitDownloader, int mainPid,
                                    const UserLogText& productName, const UserLogText& downloadUrl,
                                    const UserLogText& workFolder) {
  ProductInfo info;
  info.siteId = siteId;
  info.isKitDownloader = isKitDownloader;
  info.mainPid = mainPid;
  info.productName = productName.str();
  info.downloadUrl = downloadUrl.str();
  info.workFolder = workFolder.str();
  {
    std::lock_guard<std::mutex> lock(m_productMutex);
    m_product = info;
  }
  // The telemetry client's error log lives in the working folder, which only we can change.
  CurlHttpClient::SetErrorLogFolder(info.workFolder);
  // Without reports the state file has no use and is not written.
  const bool isNewDay =
      !settings::DoNotTrack() && GaLogFile(GalogPath(), m_options.today).CheckNewDay();
  std::lock_guard<std::mutex> lock(m_productMutex);
  m_product.isNewDay = isNewDay;
}

// Returns a copy, so callers build records and do network work without holding the mutex.
CSingleUserLog::ProductInfo CSingleUserLog::CopyProductInfo() const {
  std::lock_guard<std::mutex> lock(m_productMutex);
  return m_product;
}

std::string CSingleUserLog::GalogPath() const {
  const std::string folder = CopyProductInfo().workFolder;
  // Empty means that no working folder is known yet; NoteFirstFunnelRecord relies on this to try
  // again later.
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / "galog.json").string();
}

void CSingleUserLog::SetMainWindow(IUserLogMainWindow* mainWindow) {
  // Waits until every record builder that is calling into the window has let go of its shared
  // lock. Once SetMainWindow(nullptr) returns, no builder uses the old window any more, so it can
  // be destroyed. The window's own callbacks must not call this, as they run under the shared
  // lock.
  std::unique_lock<std::shared_mutex> lock(m_mainWindowMutex);
  m_pMainWindow = mainWindow;
}

std::string CSingleUserLog::GetLogFilePath() const {
  std::lock_guard<std::mutex> lock(m_sharedValuesMutex);
  return m_strLogFilePath;
}
void CSingleUserLog::SetLogFilePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_sharedValuesMutex);
  m_strLogFilePath = path;
}
int CSingleUserLog::GetDownloaderConfig() const {
  std::lock_guard<std::mutex> lock(m_sharedValuesMutex);
  return m_nDownloaderConfig;
}
void CSingleUserLog::SetDownloaderConfig(int value) {
  std::lock_guard<std::mutex> lock(m_sharedValuesMutex);
  m_nDownloaderConfig = value;
}
std::string CSingleUserLog::GetDownloadUrl() const {
  std::lock_guard<std::mutex> lock(m_sharedValuesMutex);
  return m_strDownloadUrl;
}
void CSingleUserLog::SetDownloadUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_sharedValuesMutex);
  m_strDownloadUrl = url;
}

void CSingleUserLog::saveContentLength(const std::string& url, int64_t length) {
  // A length of 0 is not stored, because findContentLength returns 0 for an unknown address. A
  // later length for the same address replaces the earlier one.
  if (url.empty() || length == 0) return;
  std::lock_guard<std::mutex> lock(m_contentLengthMutex);
  m_contentLengths[url] = length;
}

int64_t CSingleUserLog::findContentLength(const std::string& url) const {
  if (url.empty()) return 0;
  std::lock_guard<std::mutex> lock(m_contentLengthMutex);
  auto it = m_contentLengths.find(url);
  return it == m_contentLengths.end() ? 0 : it->second;
}

// ----------------------------------------------------------------------------- funnel JSON

void CSingleUserLog::NoteFirstFunnelRecord() {
  // The plain load is a cheap way out for later records. The exchange further down decides: of
  // several threads that pass this test together, one gets true and writes the version.
  if (!m_bFirstFunnelRecord.load() || settings::DoNotTrack()) return;
  const std::string path = GalogPath();
  if (path.empty()) return;  // no working folder yet: the next record tries again
  if (m_bFirstFunnelRecord.exchange(false))
    GaLogFile(path, m_options.today).RecordToolsVersion(m_toolsVersion);
}

std::string CSingleUserLog::FinishFunnelJson(Json::Value& actions, bool isToolKitEvent) {
  NoteFirstFunnelRecord();
  const ProductInfo product = CopyProductInfo();
  std::string productVersion, toolsLang;
  {
    // The shared lock is held across both calls so that the window cannot be detached between the
    // null test and its use. Without a window, both texts stay empty.
    std::shared_lock<std::shared_mutex> lock(m_mainWindowMutex);
    if (m_pMainWindow) {
      productVersion = m_pMainWindow->UserLogProductVersion();
      toolsLang = m_pMainWindow->UserLogLanguageCode();
    }
  }
  Json::Value root(Json::objectValue);
  root["actions"] = actions;
  root["brand"] = "PC";
  root["cross_end_id"] = m_crossEndId;
  root["email"] = "";
  root["is_new"] = product.isNewDay ? 1 : 0;
  // The event's own mark wins over the product's: a tool-kit event gives 2 whatever the downloader
  // is, other events give 1 for a kit downloader and 0 for the rest.
  root["kit_type"] = isToolKitEvent ? 2 : (product.isKitDownloader ? 1 : 0);
  root["model"] = "PC";
  root["phone"] = "";
  root["pid"] = product.mainPid;
  root["product"] = product.productName;
  root["product_version"] = productVersion;
  root["rnclid"] = m_crossEndId;
  root["source_type"] = "downloader";
  root["tools_lang"] = toolsLang;
  root["tools_version"] = m_toolsVersion;
  std::ostringstream out;
  Json::StyledStreamWriter writer;  // tab indentation, trailing newline
  writer.write(out, root);
  return out.str();
}

std::string CSingleUserLog::BuildFunnelJson(std::string_view eventCategory,
                                            std::string_view eventAction, int funcStep,
                                            std::string_view eventLabel,
                                            std::string_view coreFuncName,
                                            std::string_view eventType, bool isToolKitEvent) {
  Json::Value actions(Json::objectValue);
  actions["event_category"] = Text(eventCategory);
  actions["event_action"] = Text(eventAction);
  actions["event_label"] = Text(eventLabel);
  // The step number has a meaning only within a core function, so both fields are left out when no
  // function is named.
  if (!coreFuncName.empty()) {
    actions["core_func_name"] = Text(coreFuncName);
    actions["func_step"] = funcStep;
  }
  actions["event_type"] = eventType.empty() ? Json::Value("event") : Text(eventType);
  return FinishFunnelJson(actions, isToolKitEvent);
}

std::string CSingleUserLog::BuildFunnelJsonEx(std::string_view eventCategory,
                                              std::string_view eventAction,
                                              const std::map<std::string, std::string>& extra,
                                              bool isToolKitEvent) {
  Json::Value actions(Json::objectValue);
  actions["event_type"] = "event";
  actions["event_category"] = Text(eventCategory);
  actions["event_action"] = Text(eventAction);
  // The extra entries are written last, so one named like a standard field, for example
  // "event_action", replaces it. Entries with an empty key are skipped.
  for (const auto& [key, value] : extra)
    if (!key.empty()) actions[key] = value;
  return FinishFunnelJson(actions, isToolKitEvent);
}

// ----------------------------------------------------------------------------- queues

bool CSingleUserLog::Enqueue(UserLogQueueLock& lock, std::deque<UserLogRecord>& queue,
                             std::atomic<size_t>& size, UserLogRecord record) {
  // When the lock stays taken for lockTimeout the record is given up, which bounds how long the
  // caller is held. Nothing here wakes the sender: if idle, it finds the record when its idleSleep
  // ends.
  if (!lock.TryLockFor(m_options.lockTimeout)) return false;  // dropped
  queue.push_back(std::move(record));
  // Updated while the queue lock is held, so the count matches the queue; the sender polls it
  // without taking the lock.
  size.store(queue.size());
  lock.Unlock();
  return true;
}

bool CSingleUserLog::PopFront(UserLogQueueLock& lock, std::deque<UserLogRecord>& queue,
                              std::atomic<size_t>& size, UserLogRecord& out) {
  // False means an empty queue or a lock timeout. In both cases out is untouched and no record is
  // lost.
  if (!lock.TryLockFor(m_options.lockTimeout)) return false;
  const bool got = !queue.empty();
  if (got) {
    out = std::move(queue.front());
    queue.pop_front();
    size.store(queue.size());
  }
  lock.Unlock();
  return got;
}

// ----------------------------------------------------------------------------- sending

bool CSingleUserLog::Silenced() const { return m_bAutoRun || ReportsSilenced(); }

int CSingleUserLog::SendGA4Event(const UserLogText& category, const UserLogText& action,
                                 const UserLogText& label) {
  // Results the callers tell apart: 0 is success, -99 silenced, -1 no client; other values come
  // from the client.
  if (Silenced()) return -99;
  if (!m_pWebLog) return -1;
  const ProductInfo product = CopyProductInfo();
  ga4::EventFacts facts;
  facts.measurementId = settings::Ga4MeasurementId();
  facts.toolsVersion = m_toolsVersion;
  facts.siteType = GetSiteType(product.siteId);
  facts.channelTag = GetChannelTag(product.siteId, product.downloadUrl);
  facts.productName = product.productName;
  facts.country = m_country;
  facts.language = m_language;
  facts.osDescription = m_osDescription;
  facts.isKitDownloader = product.isKitDownloader;
  const std::string query =
      ga4::BuildEventQuery(facts, category.view(), action.view(), label.view());
  return m_pWebLog->GA4Report(query.c_str());
}

void CSingleUserLog::SendStepEvents(bool isToolKit, const std::string& label) {
  // One caller at a time: the start event goes out before any step, and every step number
  // is used once.
  std::lock_guard<std::mutex> lock(m_stepMutex);
  // The ordinary flow and the tool-kit flow each have their own start flag and step counter, so
  // their numbering does not mix.
  bool& started = isToolKit ? m_bToolKitStarted : m_bFlowStarted;
  int& nextStep = isToolKit ? m_nToolKitStep : m_nFlowStep;
  const char* coreFunc = isToolKit ? "FlowIsChToolKitError" : "FlowError";
  if (!started) {
    // The start record is queued with step 0 and, in the tool-kit flow too, with isToolKitEvent
    // false. Its kit_type is therefore 0 or 1, while the tool-kit steps carry 2.
    started = true;
    AddUserLog_funnel("Download", "CoreFuncStart", 0, "null", coreFunc, "CoreFuncEvent", false,
                      false);
  }
  const int step = nextStep++;
  AddUserLog_funnel("Download", label, step, "null", coreFunc, "CoreFuncEvent", false, isToolKit);
}

int CSingleUserLog::AddUserLog(const UserLogText& category, const UserLogText& action,
                               const UserLogText& label, bool bWait) {
  if (Silenced()) return -99;
  const std::string cat = category.str(), act = action.str(), lab = label.str();
  // This record needs the category "Other", while the step records below go by the action alone. A
  // first flow error "DL023" in "Other" thus yields an error record, "CoreFuncStart", a step
  // record labelled "DL023" and the GA4 hit.
  if (cat == "Other" && act == "FlowError")
    AddUserLog_funnelEx("ErrorReporting", "Error", {{"MainErrorType", lab}}, bWait, false);

  UserLogRecord record;
  record.action = act;
  record.label = lab;
  record.category = cat;

  if (act == "FlowErrorIsChToolKitErrorCode") {
    SendStepEvents(true, lab);
  } else if (act == "FlowError") {
    SendStepEvents(false, lab);
  } else if (cat == "CrashRate" && act == "Close") {
    // The flags are copied so that m_stepMutex is free during the waiting sends below; otherwise a
    // flow error on another thread would be held up by the network. Those end records are sent at
    // once and may overtake step records still in the queue.
    bool flowStarted, toolKitStarted;
    {
      std::lock_guard<std::mutex> lock(m_stepMutex);
      flowStarted = m_bFlowStarted;
      toolKitStarted = m_bToolKitStarted;
    }
    if (flowStarted)
      AddUserLog_funnel("Download", "CoreFuncEnd", 0, "null", "FlowError", "CoreFuncEvent", true,
                        false);
    if (toolKitStarted)
      AddUserLog_funnel("Download", "CoreFuncEnd", 0, "null", "FlowIsChToolKitError",
                        "CoreFuncEvent", true, false);
  }

  if (bWait) {
    if (!m_pWebLog) return -1;
    int result = 0;
    for (int attempt = 0; attempt < kWaitAttempts; ++attempt) {
      result = SendGA4Event(cat, act, lab);
      if (result == 0) break;
    }
    if (result != 0)
      VQ_LOG << "send ga4 fail, bWait = true, retry is max, retcode = " << result << ", " << cat
             << "###" << act;
    return result;
  }
  // The 0 returned afterwards means that the event was accepted, not delivered: the outcome of
  // queueing and of the later sending is not reported to the caller.
  Enqueue(m_ga4Mutex, m_ga4Queue, m_nGa4Queued, std::move(record));
  return 0;
}

int CSingleUserLog::AddUserLog_funnel(const UserLogText& eventCategory,
                                      const UserLogText& eventAction, int funcStep,
                                      const UserLogText& eventLabel,
                                      const UserLogText& coreFuncName, const UserLogText& eventType,
                                      bool bWait, bool isToolKitEvent) {
  if (Silenced()) return -99;
  std::string body =
      BuildFunnelJson(eventCategory.view(), eventAction.view(), funcStep, eventLabel.view(),
                      coreFuncName.view(), eventType.view(), isToolKitEvent);
  return SendFunnelBody(std::move(body), eventCategory.view(), eventAction.view(), bWait);
}

// Sends a built funnel record at once (up to three attempts) or queues it for the sender thread.
int CSingleUserLog::SendFunnelBody(std::string body, std::string_view eventCategory,
                                   std::string_view eventAction, bool bWait) {
  // The body is final at this point, so repeated attempts, here or in the sender thread, send the
  // same text even if the product facts change meanwhile.
  if (bWait) {
    if (!m_pWebLog) return -1;
    int result = 0;
    for (int attempt = 0; attempt < kWaitAttempts; ++attempt) {
      result = m_pWebLog->SoftDataReport(body.c_str());
      if (result == 0) break;
    }
    if (result != 0)
      VQ_LOG << "send funnel fail, bWait = true, retry is max, retcode = " << result << ", "
             << eventCategory << "###" << eventAction;
    return result;
  }
  UserLogRecord record;
  record.body = std::move(body);
  Enqueue(m_funnelMutex, m_funnelQueue, m_nFunnelQueued, std::move(record));
  return 0;
}

int CSingleUserLog::AddUserLog_funnelEx(const UserLogText& eventCategory,
                                        const UserLogText& eventAction,
                                        const std::map<std::string, std::string>& extraActions,
                                        bool bWait, bool isToolKitEvent) {
  if (Silenced()) return -99;
  std::string body =
      BuildFunnelJsonEx(eventCategory.view(), eventAction.view(), extraActions, isToolKitEvent);
  return SendFunnelBody(std::move(body), eventCategory.view(), eventAction.view(), bWait);
}

int CSingleUserLog::AddUserLog_funnelEx(const UserLogText& eventCategory,
                                        const UserLogText& eventAction, const UserLogText& key,
                                        const UserLogText& value, bool bWait, bool isToolKitEvent) {
  std::map<std::string, std::string> extra;
  // An empty key leaves the map empty, and the record goes out with its standard fields alone.
  if (!key.view().empty()) extra.emplace(key.str(), value.str());
  return AddUserLog_funnelEx(eventCategory, eventAction, extra, bWait, isToolKitEvent);
}

void CSingleUserLog::UserLogManagerThread() {
  for (;;) {
    // The counts are tested before the stop flag, so records queued before the stop are still
    // tried. The thread ends when both counts are 0 and the stop is set.
    if (m_nGa4Queued.load() == 0 && m_nFunnelQueued.load() == 0) {
      if (m_bStop.load()) break;
      std::unique_lock<std::mutex> lock(m_threadMutex);
      // The predicate ends the sleep at once on a stop, even one set just before the wait began.
      // Either way the loop goes back to the counts first.
      m_threadCv.wait_for(lock, m_options.idleSleep, [this] { return m_bStop.load(); });
      continue;
    }
    UserLogRecord record;
    // Each round takes at most one GA4 record and one funnel record, so a long queue of one kind
    // does not hold up the other. Without a client, popped records are discarded.
    if (m_nGa4Queued.load() != 0 && PopFront(m_ga4Mutex, m_ga4Queue, m_nGa4Queued, record) &&
        m_pWebLog) {
      const int result = SendGA4Event(record.category, record.action, record.label);
      if (result != 0) {
        // A new record starts with retryCount 0, assuming its default, and is put back at counts
        // 0, 1 and 2; the failure at 3 is logged and the record dropped. It returns to the back of
        // the queue, so newer records may be sent before it.
        if (record.retryCount < kMaxQueueRetries) {
          ++record.retryCount;
          Enqueue(m_ga4Mutex, m_ga4Queue, m_nGa4Queued, std::move(record));
        } else {
          VQ_LOG << "send ga4 fail in ga4 queue, retry is max, retcode = " << result << ", "
                 << record.category << "###" << record.action;
        }
      }
    }
    record = UserLogRecord();
    if (m_nFunnelQueued.load() != 0 &&
        PopFront(m_funnelMutex, m_funnelQueue, m_nFunnelQueued, record) && m_pWebLog) {
      const int result = m_pWebLog->SoftDataReport(record.body.c_str());
      if (result != 0) {
        if (record.retryCount < kMaxQueueRetries) {
          ++record.retryCount;
          Enqueue(m_funnelMutex, m_funnelQueue, m_nFunnelQueued, std::move(record));
        } else {
          VQ_LOG << "send funnel fail in funnel queue, retry is max, retcode = " << result << ", "
                 << record.category << "###" << record.action;
        }
      }
    }
  }
  {
    // Set under m_threadMutex, which WaitThreadForExit holds while it tests the flag; otherwise
    // the notification could fall between its test and its sleep and be missed.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_bThreadDone = true;
  }
  m_threadCv.notify_all();
}
