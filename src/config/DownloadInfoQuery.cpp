#include "config/DownloadInfoQuery.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/SystemInfo.h"
#include "config/CConfigure.h"
#include "settings/LocalSettings.h"
#include "settings/ScrambledStrings.h"
#include "settings/Settings.h"
#include "device/DeviceFacts.h"
#include "logging/Logging.h"
#include "net/EasyHandle.h"
#include "net/TextTransfer.h"
#include "telemetry/FlowErrors.h"
#include "telemetry/SingleUserLog.h"

namespace {

constexpr std::array<int, 6> kRegionalSites = {54, 93, 118, 127, 133, 290};

// Guards g_limits. Getter and setter pass whole copies, so a change applies from the next query on
// and not to one already running.
std::mutex g_limitsMutex;
DownloadInfoQueryLimits g_limits;

}  // namespace

bool IsRegionalSite(int siteId) {
  return std::find(kRegionalSites.begin(), kRegionalSites.end(), siteId) != kRegionalSites.end();
}

DownloadInfoRequest BuildDownloadInfoRequest(bool testEnv, int siteId, int languageId,
                                             int downloaderId, float osVersionNumber,
                                             const std::string& defaultHost,
                                             const std::string& regionalHost) {
  DownloadInfoRequest request;
  std::string host;
  // The test environment is decided before the site: site 54 in a test run still gets the default
  // host and the label "test".
  if (testEnv) {
    host = defaultHost;
    request.environment = "test";
  } else if (IsRegionalSite(siteId)) {
    host = regionalHost;
    request.environment = "cn";
  } else {
    host = defaultHost;
    request.environment = "com";
  }
  // SoftWareID carries the downloader id. Language 1, downloader 7 and site 54 on a system
  // numbered 8.1 give "/queryDownloader?LanguageId=1&SoftWareID=7&SiteID=54&package_type=5"; a
  // system numbered exactly 10 gets no package_type.
  request.url = std::string(testEnv ? "http://" : "https://") + host +
                "/queryDownloader?LanguageId=" + std::to_string(languageId) +
                "&SoftWareID=" + std::to_string(downloaderId) +
                "&SiteID=" + std::to_string(siteId) +
                (osVersionNumber < 10.0f ? "&package_type=5" : "");
  return request;
}

bool ParseDownloaderAnswer(const std::string& xml, ConfigureData& into, std::string* refusal) {
  return ParseDownloaderAnswer(xml, DownloaderAnswerKeys{GetProcessNameKey(), GetLicenseFileKey()},
                               into, refusal);
}

DownloadInfoQueryLimits GetDownloadInfoQueryLimits() {
  std::lock_guard<std::mutex> lock(g_limitsMutex);
  return g_limits;
}

void SetDownloadInfoQueryLimits(const DownloadInfoQueryLimits& limits) {
  std::lock_guard<std::mutex> lock(g_limitsMutex);
  g_limits = limits;
}

int CConfigure::getDownloadInfoXml(bool sync) {
  const uint32_t startTick = platform::GetTickCount();
  int languageId, downloaderId, siteId;
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    languageId = Language_id;
    downloaderId = Downloader_id;
    siteId = Site_id;
  }
  float osVersion = 0.0f;
  const std::string osName = GetOsName(&osVersion);
  const DownloadInfoRequest request =
      BuildDownloadInfoRequest(IsTestEnv(), siteId, languageId, downloaderId, osVersion,
                               settings::ConfigServiceHost(), settings::ConfigServiceHostCn());
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_strQueryUrl = request.url;
  }

  std::string body;
  CURLcode code;
  {
    const DownloadInfoQueryLimits limits = GetDownloadInfoQueryLimits();
    net::EasyHandle curl(curl_easy_init());
    net::TextAnswer answer = net::FetchText(
        curl.get(),
        {.url = request.url,
         .limits = {.connectTimeoutSec = limits.connectTimeoutSec, .timeoutSec = limits.timeoutSec},
         .maxBodyBytes = kMaxDownloadInfoAnswerBytes});
    code = answer.code;
    body = std::move(answer.body);
  }
  if (code == CURLE_COULDNT_RESOLVE_HOST) RaiseFlowError(FlowError::DL003);
  else if (code == CURLE_OPERATION_TIMEDOUT) RaiseFlowError(FlowError::DL002);
  VQ_LOG << " GetCbsInfo New interface(" << request.environment << "): " << static_cast<int>(code)
         << ", " << body.size() << ", " << osName << ", " << osVersion;
  const uint32_t elapsedSec = (platform::GetTickCount() - startTick) / 1000;
  CSingleUserLog::GetInstance()->AddUserLog("Other", sync ? "SyncGetCbsTime" : "AsyncGetCbsTime",
                                            std::to_string(elapsedSec), false);

  if (std::optional<std::string> answer = ExtractDownloaderAnswer(body))
    SetDownloaderXml(std::make_unique<std::string>(std::move(*answer)));
  return 1;
}

int CConfigure::parseDownloadInfoXml() {
  int downloaderConfig = 0;
  bool parsedOk = false;
  std::string refusal;
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    // The parse works on a copy of the plain fields, without the mutexes and the kept answer. A
    // missing, malformed or refused answer therefore changes nothing in the record but the load
    // state.
    ConfigureData parsed = static_cast<const ConfigureData&>(*this);
    parsedOk = m_pDownloaderXml && ParseDownloaderAnswer(*m_pDownloaderXml, parsed, &refusal);
    if (parsedOk) {
      static_cast<ConfigureData&>(*this) = std::move(parsed);
      m_nLoadState = kLoadStateLoaded;
      m_nLoadSource = kLoadSourceService;
      // Has to follow the move, since it reads the addresses just taken over, and has to stay
      // inside the lock.
      AppendUsableUrls();
      downloaderConfig = Downloader_config;
    } else {
      // Also resets a record that was loaded before, which sends LoadForInstall on to the embedded
      // labels.
      m_nLoadState = kLoadStateNotLoaded;
    }
  }
  if (!parsedOk) {
    // The refusal stays empty when there was no answer or it was not valid XML, so only a rejected
    // name is logged.
    if (!refusal.empty()) VQ_LOG << " Download info refused, unsafe " << refusal;
    return 0;
  }
  CSingleUserLog::GetInstance()->SetDownloaderConfig(downloaderConfig);
  return 1;
}

int AsyncGetCbsInfoThreadFunc(IDownloadInfoWindow* window) {
  CConfigure& record = window->DownloadInfoRecord();
  // Held until the function returns, so an install thread that wants to load waits for the query
  // and parse to end.
  auto loading = record.LockForLoading();
  record.getDownloadInfoXml(false);
  // Checked after the query because the install may begin during the network wait. The install
  // thread sets its flag before it asks for the lock, then finds the record not loaded and queries
  // for itself.
  if (window->IsInstallStarted()) {
    VQ_LOG << " GetDownloaderInfo(Async) abandon";
    return 0;
  }
  record.parseDownloadInfoXml();
  return 0;
}
