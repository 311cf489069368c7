// The download-info query: the request to the configuration service, the extraction and parse
// of its <Downloader> answer into the product configuration record (DownloaderAnswer.h), and
// the background thread that asks as soon as the main window exists.
// CConfigure::getDownloadInfoXml and CConfigure::parseDownloadInfoXml are defined in
// DownloadInfoQuery.cpp.
#pragma once

#include <cstddef>
#include <string>

#include "config/DownloaderAnswer.h"

class CConfigure;
struct ConfigureData;

// Sites whose query goes to the regional configuration-service host.
bool IsRegionalSite(int siteId);

struct DownloadInfoRequest {
  std::string url;
  std::string environment;  // "test", "cn" or "com" (the log's label)
};

// The query URL: plain HTTP on the default host in the test environment, else HTTPS on the
// regional host for the regional sites and on the default host for all others;
// "&package_type=5" is added when the system's version number is below 10.
DownloadInfoRequest BuildDownloadInfoRequest(bool testEnv, int siteId, int languageId,
                                             int downloaderId, float osVersionNumber,
                                             const std::string& defaultHost,
                                             const std::string& regionalHost);

// ParseDownloaderAnswer with this build's element names (GetProcessNameKey, GetLicenseFileKey).
bool ParseDownloaderAnswer(const std::string& xml, ConfigureData& into,
                           std::string* refusal = nullptr);

// Longest response body the query takes (1 MiB). A longer one ends the transfer as soon as the
// cap is passed and counts as no answer: the answer kept from before stays.
inline constexpr size_t kMaxDownloadInfoAnswerBytes = 1048576;

// Time limits of the query: a stalled service must not hold the install thread for ever.
struct DownloadInfoQueryLimits {
  long timeoutSec = 30;         // whole request
  long connectTimeoutSec = 10;  // connection
};
DownloadInfoQueryLimits GetDownloadInfoQueryLimits();
void SetDownloadInfoQueryLimits(const DownloadInfoQueryLimits& limits);

// What the background thread needs of the main window.
class IDownloadInfoWindow {
 public:
  virtual CConfigure& DownloadInfoRecord() = 0;
  // The install thread has begun (it then queries on its own).
  virtual bool IsInstallStarted() const = 0;

 protected:
  ~IDownloadInfoWindow() = default;
};

// The background thread procedure: query, then, unless the install has started meanwhile,
// parse. Holds the record's loading lock throughout (see CConfigure.h). Returns 0.
int AsyncGetCbsInfoThreadFunc(IDownloadInfoWindow* window);
