// The telemetry client: analytics records for the product analytics collector and GA4 hits.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "telemetry/weblog/CurlHttpClient.h"
#include "telemetry/weblog/IWebLog.h"

class WebLog : public IWebLog {
 public:
  struct Options {
    CurlHttpClient::Options http;  // time-outs of every request
    std::string currentDir;        // where "test" and "proxy.txt" are; empty: current directory
  };

  WebLog();
  explicit WebLog(const Options& options);

  int SoftDataReport(const char* json) override;
  int GA4Report(const char* query) override;

  const std::string& CurrentDir() const { return m_strCurrentDir; }

  // What SoftDataReport adds to the input record.
  struct RecordContext {
    std::string sessionId;
    std::string uid;
    std::string osVersion;
    int64_t ts = 0;
  };
  // The analytics record for a funnel JSON text (text that does not parse counts as {}).
  static Json::Value BuildAnalyticsRecord(const std::string& json, const RecordContext& context);
  // The body text: jsoncpp's styled stream rendering (tabs, trailing newline).
  static std::string Render(const Json::Value& record);
  // The process-wide session id, created on first use (32 hex digits; "" when no random id
  // could be made, and the next call tries again).
  static std::string SessionId();
  // Local date and time read as standard time (no daylight-saving shift), in milliseconds
  // since 1970-01-01 00:00 UTC.
  static int64_t LocalStandardTimeMs();
  // First whitespace-delimited word of a proxy file, at most 254 characters; "" when the file
  // cannot be read, holds only white space or does not count (ReadOwnFile).
  static std::string ReadProxyWord(const std::string& path);
  // A file of the current folder ("test", "proxy.txt"), at most maxBytes of it: only when it
  // and its folder belong to us or root and no other user can write them
  // (platform::ReadTrustedFile); a file that does not count is logged once. nullopt when absent
  // or not counted.
  static std::optional<std::string> ReadOwnFile(const std::string& path, size_t maxBytes);
  // GUID-style text of 16 random bytes: "%08X%04X%04x" then eight "%02X".
  static std::string FormatSessionId(const unsigned char bytes[16]);

 private:
  bool TestFileExists() const;
  std::string Uid();

  Options m_options;
  std::string m_strCurrentDir;
  std::mutex m_uidMutex;
  std::string m_strUid;
  CurlHttpClient m_httpClient;
};

// The C++ side of CreateExportObj with chosen options (tests shorten the time-outs).
IWebLog* CreateWebLog(const WebLog::Options& options);
