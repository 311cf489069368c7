// The engine's thin layer over one libcurl easy handle: the ranged GET that fills one task's
// byte range, the header-only probe, a plain GET, the POST operations, and the log line of a
// libcurl result code.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

class CDownloadThread;

class CLibcurlTool {
 public:
  CLibcurlTool();
  ~CLibcurlTool();
  CLibcurlTool(const CLibcurlTool&) = delete;
  CLibcurlTool& operator=(const CLibcurlTool&) = delete;

  // Fetches bytes start to end (inclusive) of url into the package file of the given worker.
  CURLcode httpDownloadContent(const char* url, int64_t start, int64_t end,
                               CDownloadThread* thread);
  // The Retry-After of the last answer the handle received, in seconds (libcurl reads both the
  // number and the date form); 0 when it had none.
  int64_t retryAfterSeconds() const;
  // Header-only probe following redirects; buffer receives the first 2000 bytes of the header
  // blocks of the whole chain (it must hold at least 2001 bytes), responseCode the status of the
  // last response.
  CURLcode getHeader(const char* url, char* buffer, long& responseCode);
  // Plain GET: body receives everything that arrived, also when the transfer failed part-way.
  CURLcode httpGet(const char* url, std::string& body);
  // The same with time limits in seconds (0: none, as above) for the whole request and for the
  // connection; used by callers that must not wait for ever on a stalled service. maxBodyBytes
  // (0: none) caps the body: an answer that announces or sends more ends the transfer as soon as
  // the cap is passed, with CURLE_FILESIZE_EXCEEDED and an empty body.
  CURLcode httpGet(const char* url, std::string& body, long timeoutSec, long connectTimeoutSec,
                   size_t maxBodyBytes = 0);

  // Short form POST with a handle of its own. response gets the answer appended.
  int HttpPost(const std::string& url, const std::string& postFields, std::string& response);
  // Multipart upload of one file to the log-upload service: 0 on HTTP 200, -1 path shorter than
  // 5 characters, -2 no handle, -3 transfer failure or another status.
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
  // Peer and host verification, trusted CAs, allowed protocols, HTTP/1.1 and the proxy of url
  // (device/Proxy.h).
  static CURLcode setTransportOptions(CURL* curl, const std::string& url);
  CURLcode httpGet(const char* url, std::string& text, bool headersOnly, long& responseCode,
                   long timeoutSec = 0, long connectTimeoutSec = 0, size_t maxBodyBytes = 0);
};

// Appends size * nmemb bytes to the std::string at userdata; reports nmemb consumed.
size_t AppendToString(void* data, size_t size, size_t nmemb, void* userdata);
