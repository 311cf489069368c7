/*
 * Builds the form bodies for two kinds of failure and posts them to the alert endpoint. A caller
 * formats a body first and hands it to SendAlertReport, which picks the URL, posts and logs; the
 * kind only selects the log text.
 */
#include "install/AlertReport.h"

#include <cstdio>

#include "download/CLibcurlTool.h"
#include "settings/LocalSettings.h"
#include "settings/Settings.h"
#include "logging/Logging.h"
#include "telemetry/ReportPolicy.h"

namespace {

constexpr const char* kAlertPath = "/api/exception/send";

}  // namespace

// The bodies are formatted into fixed buffers of 2048 and 1024 bytes; a longer body is cut
// there, as the alert service has always received it.
std::string RedirectAlertBody(int downloaderId, const std::string& queryUrl,
                              const std::string& adviceUrl) {
  char buffer[2048];
  std::snprintf(buffer, sizeof buffer,
                "pid=%d&type=2&exception_code=Url_Too_Many_Redirects&other=%s,%s", downloaderId,
                queryUrl.c_str(), adviceUrl.c_str());
  return buffer;
}

std::string PackageCheckAlertBody(const char* exceptionCode, int downloaderId, int loadSource,
                                  const std::string& queryUrl, const std::string& adviceUrl) {
  char buffer[1024];
  // With code MD5_Check_Fail_Cfg and load source 2 the field reads
  // exception_code=MD5_Check_Fail_Cfg2; a null code leaves just the number.
  std::snprintf(buffer, sizeof buffer, "pid=%d&type=2&exception_code=%s%d&other=%s,%s",
                downloaderId, exceptionCode != nullptr ? exceptionCode : "", loadSource,
                queryUrl.c_str(), adviceUrl.c_str());
  return buffer;
}

std::string AlertReportUrl() {
  if (IsTestEnv()) return "https://" + settings::ConfigServiceHost() + kAlertPath;
  return settings::AlertServiceBase() + kAlertPath;
}

int SendAlertReport(const std::string& body, AlertKind kind) {
  // To the caller a silenced report looks like a successful post, and no log line is written here.
  if (ReportsSilenced()) return 0;
  const std::string url = AlertReportUrl();
  std::string response;
  int result;
  {
    // The tool lives for this one post and is destroyed before the outcome is logged.
    CLibcurlTool tool;
    result = tool.HttpPost(url, body, response);
  }
  VQ_LOG << (kind == AlertKind::kTooManyRedirects ? " Send error report1, response is "
                                                  : " Send error report2, response is ")
         << response << ", return " << result;
  return result;
}
