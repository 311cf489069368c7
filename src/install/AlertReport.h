// Failure reports to the maker's alert service: a one-line form body (not URL-encoded) posted to
// "/api/exception/send". Synchronous; the outcome is only logged.
#pragma once

#include <string>

enum class AlertKind {
  kTooManyRedirects,  // logged as " Send error report1, response is "
  kPackageCheck,      // logged as " Send error report2, response is "
};

// "pid=%d&type=2&exception_code=Url_Too_Many_Redirects&other=%s,%s" (at most 2047 bytes).
std::string RedirectAlertBody(int downloaderId, const std::string& queryUrl,
                              const std::string& adviceUrl);

// The package-check bodies: exceptionCode is "MD5_Hash_Check_Fail_Cfg", "MD5_Check_Fail_Cfg" or
// "Hash_Check_Fail_Cfg"; the load source number follows it directly.
// "pid=%d&type=2&exception_code=<code>%d&other=%s,%s" (at most 1023 bytes).
std::string PackageCheckAlertBody(const char* exceptionCode, int downloaderId, int loadSource,
                                  const std::string& queryUrl, const std::string& adviceUrl);

// The endpoint: "https://" + the configuration-service host setting (GetQueryHost() unless
// $VQ_CONFIG_HOST moves it) + "/api/exception/send" in the test environment (IsTestEnv), else
// the alert-service base URL setting + "/api/exception/send".
std::string AlertReportUrl();

// Posts the body with a fresh HTTP tool and logs the response and result. Returns the result
// of the post (0 on success); 0 without a post when reports are silenced (DO_NOT_TRACK).
int SendAlertReport(const std::string& body, AlertKind kind);
