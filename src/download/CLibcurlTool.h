// The engine's thin layer over one libcurl easy handle: the ranged GET that fills one task's
// byte range, the header-only probe, a plain GET, the POST operations, and the log line of a
// libcurl result code. Every request follows the shared transfer policy (net/TransferPolicy.h)
// with the time limits of EngineLimits.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class CDownloadThread;

class CLibcurlTool {
 public:
  // The header text a probe keeps: the header blocks of a whole redirect chain fit many times
  // over; a longer text ends the probe.
  static constexpr size_t kMaxProbeHeaderBytes = 64 * 1024;

  // What the final answer to the last ranged GET said.
  struct RangeAnswer {
    long status = 0;  // its HTTP status; 0 when none arrived
    // The wait it asked for with Retry-After (429 and 503 answers carry one); nothing when it
    // named none or none that parses (net/RetryAfter.h).
    std::optional<std::chrono::seconds> retryAfter;
  };

  CLibcurlTool();
  ~CLibcurlTool();
  CLibcurlTool(const CLibcurlTool&) = delete;
  CLibcurlTool& operator=(const CLibcurlTool&) = delete;

  // Fetches bytes start to end (inclusive) of url into the package file of the given worker.
  // The body goes to the worker, which ends the transfer at the range's end.
  CURLcode httpDownloadContent(const char* url, int64_t start, int64_t end,
                               CDownloadThread* thread);
  // Fetches the whole body of url (no Range) into the package file of the given worker, which
  // writes it from byte 0 (a server that ignores Range, WholeBodyFallback.h). No total time limit
  // but the body's size at the speed floor: the transfer ends when it brings less than the speed
  // floor (EngineLimits, at least a byte a second) for rangeTimeoutSec.
  CURLcode httpDownloadWhole(const char* url, int64_t contentLength, CDownloadThread* thread);
  // The final answer of the last httpDownloadContent or httpDownloadWhole on this tool.
  const RangeAnswer& lastRangeAnswer() const { return m_lastRange; }

  // Header-only probe following redirects; headers receives the header blocks of every response
  // of the chain, in order (at most kMaxProbeHeaderBytes: a longer text ends the probe with
  // CURLE_FILESIZE_EXCEEDED and leaves headers empty), responseCode the status of the last
  // response. A failed probe may leave a block cut off (base::HeaderBlockComplete).
  CURLcode getHeader(const char* url, std::string& headers, long& responseCode);
  // Plain GET within the default time limits (net::TransferLimits): body receives what arrived,
  // also when the transfer failed part-way; an answer past net::kAnswerCap fails with
  // CURLE_FILESIZE_EXCEEDED and an empty body.
  CURLcode httpGet(const char* url, std::string& body);

  // Short form POST with a handle of its own. response gets the answer appended (nothing of an
  // answer past net::kAnswerCap, which fails with CURLE_FILESIZE_EXCEEDED).
  int HttpPost(const std::string& url, const std::string& postFields, std::string& response);
  // Multipart upload of one file to the log-upload service: 0 on HTTP 200, -1 path shorter than
  // 5 characters, -2 no handle, -3 transfer failure (also the time limit) or another status.
  int UploadProductLog(std::string filePath, std::string uploadName, std::string productId,
                       std::string version, std::string catalogue);

  // Writes the log line of a libcurl result code; always 1.
  static int figureError(CURLcode code);
  // The log text of a result code (without anything else).
  static std::string errorText(CURLcode code);

  // Header callback of ranged GETs; userdata is the worker.
  static size_t HeaderCallback(char* buffer, size_t size, size_t nitems, void* userdata);

  // Name of the upload when none is given: "NoName_" + local time stamp + the extension of
  // filePath (".tmp" without any "."). Exposed for tests.
  static std::string MakeUploadName(const std::string& filePath);

  CURL* m_pCurl = nullptr;

 private:
  // The GET of a body that goes to the worker: range (empty: none) under the given time limits.
  CURLcode getBody(const char* url, const std::string& range, long timeoutSec,
                   long lowSpeedBytesPerSec, CDownloadThread* thread);

  RangeAnswer m_lastRange;
};
