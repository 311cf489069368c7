// The telemetry client's small HTTP client: one libcurl easy handle per request under the shared
// transfer policy (net/TransferPolicy.h), the answer (status and body, capped) kept per calling
// thread, so one client serves several threads.
// Failures are reported by the returned libcurl code and an entry in the error log
// "Logs/.log" of the private working folder (SetErrorLogFolder; the "Logs" folder is never
// created; without it the entry is dropped). No request body and no header value is ever
// written to that log.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "net/CappedBody.h"

class CurlHttpClient {
 public:
  struct Options {
    long connectTimeoutSec = 30;            // CURLOPT_CONNECTTIMEOUT
    long timeoutSec = 40;                   // CURLOPT_TIMEOUT
    size_t maxBodyBytes = net::kAnswerCap;  // longer answers fail (net/CappedBody.h)
  };

  CurlHttpClient() = default;
  explicit CurlHttpClient(const Options& options) : m_options(options) {}
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  // POSTs body with the one header line. Returns the libcurl result (0 = the exchange
  // completed, whatever the HTTP status).
  int Post(const std::string& url, const std::string& header, const std::string& body);
  // HTTP status of the calling thread's last completed Post on this client; 0 if none.
  int GetResponseCode() const;
  // Body of that response; "" if none.
  std::string GetResponse() const;
  // Every later request goes through this proxy; "" (the default): the user's proxy for each
  // request's URL (device/Proxy.h, through the transfer policy).
  void SetProxy(const std::string& proxy);

  // The error log file of every client: folder + "Logs/.log"; "" (no error log) until a
  // folder is given. The folder is the process's working folder, which only we can change:
  // beside the executable another user could have planted "Logs" as a link to any file.
  static void SetErrorLogFolder(const std::string& folder);
  static std::string ErrorLogPath();

 private:
  static void WriteErrorLog(const char* format, int code);

  Options m_options;
  mutable std::mutex m_mutex;  // guards both members below
  std::map<std::thread::id, std::pair<std::string, int>> m_responses;
  std::string m_proxy;
};
