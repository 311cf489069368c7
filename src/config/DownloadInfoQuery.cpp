#include "config/DownloadInfoQuery.h"

#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/Numbers.h"
#include "download/CLibcurlTool.h"
#include "platform/SystemInfo.h"
#include "config/CConfigure.h"
#include "settings/LocalSettings.h"
#include "settings/ScrambledStrings.h"
#include "settings/Settings.h"
#include "device/DeviceFacts.h"
#include "logging/Logging.h"
#include "telemetry/FlowErrors.h"
#include "telemetry/SingleUserLog.h"

namespace {

constexpr std::array<int, 6> kRegionalSites = {54, 93, 118, 127, 133, 290};
constexpr char kStartTag[] = "<Downloader>";
constexpr char kEndTag[] = "</Downloader>";

std::mutex g_limitsMutex;
DownloadInfoQueryLimits g_limits;

// A whole decimal number, optionally signed and surrounded by blanks, within T's range.
template <typename T>
bool ParseWholeNumber(const char* text, T& out) {
  if (text == nullptr) return false;
  std::string_view s(text);
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  // A '+' may lead the digits; a '-' is read by ParseInt itself.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  const std::optional<T> value = base::ParseInt<T>(s);
  if (!value) return false;
  out = *value;
  return true;
}

std::string WithoutLineBreaks(std::string text) {
  text.erase(
      std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
      text.end());
  return text;
}

// The first max_chars characters (code points) of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

// A text that is used as (part of) a file or registry name must not leave its folder or key.
bool IsUnsafeName(const std::string& text) {
  return text.find('/') != std::string::npos || text.find('\\') != std::string::npos ||
         text.find("..") != std::string::npos;
}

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
  request.url = std::string(testEnv ? "http://" : "https://") + host +
                "/queryDownloader?LanguageId=" + std::to_string(languageId) +
                "&SoftWareID=" + std::to_string(downloaderId) +
                "&SiteID=" + std::to_string(siteId) +
                (osVersionNumber < 10.0f ? "&package_type=5" : "");
  return request;
}

std::optional<std::string> ExtractDownloaderAnswer(const std::string& body) {
  const size_t start = body.find(kStartTag);
  if (start == std::string::npos) return std::nullopt;
  const size_t end = body.find(kEndTag, start + sizeof(kStartTag) - 1);
  if (end == std::string::npos) return std::nullopt;
  return body.substr(start, end + sizeof(kEndTag) - 1 - start);
}

bool ParseDownloaderAnswer(const std::string& xml, ConfigureData& into, std::string* refusal) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (root == nullptr) return false;

  const std::string processKey = GetProcessNameKey();
  const std::string licenseKey = GetLicenseFileKey();
  ConfigureData d = into;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e != nullptr;
       e = e->NextSiblingElement()) {
    const std::string name = e->Name();
    const char* raw = e->GetText();
    const std::string text = raw != nullptr ? raw : "";
    if (name == "Downloader_id") ParseWholeNumber(raw, d.Downloader_id);
    else if (name == "Software_id") ParseWholeNumber(raw, d.Software_id);
    else if (name == "Site_id") ParseWholeNumber(raw, d.Site_id);
    else if (name == "Software_name") d.Software_name = FirstCharacters(text, 259);
    else if (name == "Software_version") d.Software_version = text;
    else if (name == processKey) d.ProcessName = WithoutLineBreaks(text);
    else if (name == "Install_url") d.Install_url = text;
    else if (name == "Download_url") d.Download_url = WithoutLineBreaks(text);
    else if (name == "Banner_url") d.Banner_url = text;
    else if (name == licenseKey) d.LicenseFileUrl = text;
    else if (name == "Md5") d.Md5 = text;
    else if (name == "Filesize") ParseWholeNumber(raw, d.Filesize);
    else if (name == "Extra_download_url") d.Extra_download_url = WithoutLineBreaks(text);
    else if (name == "Cnet_download_url") d.Cnet_download_url = text;
    else if (name == "Md5_extra") d.Md5_extra = text;
    else if (name == "Downloader_type") ParseWholeNumber(raw, d.Downloader_type);
    else if (name == "Downloader_config") ParseWholeNumber(raw, d.Downloader_config);
  }
  const std::pair<const char*, const std::string*> names[] = {
      {"Software_name", &d.Software_name},
      {"Software_version", &d.Software_version},
      {"ProcessName", &d.ProcessName}};
  for (const auto& [field, value] : names) {
    if (IsUnsafeName(*value)) {
      if (refusal != nullptr) *refusal = field;
      return false;
    }
  }
  into = std::move(d);
  return true;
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
    CLibcurlTool tool;
    code = tool.httpGet(request.url.c_str(), body, limits.timeoutSec, limits.connectTimeoutSec);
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
    ConfigureData parsed = static_cast<const ConfigureData&>(*this);
    parsedOk = m_pDownloaderXml && ParseDownloaderAnswer(*m_pDownloaderXml, parsed, &refusal);
    if (parsedOk) {
      static_cast<ConfigureData&>(*this) = std::move(parsed);
      m_nLoadState = kLoadStateLoaded;
      m_nLoadSource = kLoadSourceService;
      AppendUsableUrls();
      downloaderConfig = Downloader_config;
    } else {
      m_nLoadState = kLoadStateNotLoaded;
    }
  }
  if (!parsedOk) {
    if (!refusal.empty()) VQ_LOG << " Download info refused, unsafe " << refusal;
    return 0;
  }
  CSingleUserLog::GetInstance()->SetDownloaderConfig(downloaderConfig);
  return 1;
}

int AsyncGetCbsInfoThreadFunc(IDownloadInfoWindow* window) {
  CConfigure& record = window->DownloadInfoRecord();
  auto loading = record.LockForLoading();
  record.getDownloadInfoXml(false);
  if (window->IsInstallStarted()) {
    VQ_LOG << " GetDownloaderInfo(Async) abandon";
    return 0;
  }
  record.parseDownloadInfoXml();
  return 0;
}
