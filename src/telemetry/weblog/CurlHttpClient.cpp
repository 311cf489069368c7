#include "telemetry/weblog/CurlHttpClient.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "net/EasyHandle.h"
#include "net/TransferPolicy.h"

namespace {

std::mutex g_errorLogMutex;    // one entry at a time, so concurrent entries never interleave
std::string g_errorLogFolder;  // guarded by g_errorLogMutex

// The entry for an option of the transfer policy that could not be set.
const char* PolicyFailure(CURLoption option) {
  switch (option) {
    case CURLOPT_CONNECTTIMEOUT: return "Failed to set connection time out [%d]\n";
    case CURLOPT_TIMEOUT: return "Failed to set time out [%d]\n";
    case CURLOPT_FOLLOWLOCATION: return "Failed to CURLOPT_FOLLOWLOCATION [%d]\n";
    default: return "Failed to set the transfer policy [%d]\n";
  }
}

}  // namespace

void CurlHttpClient::SetErrorLogFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_errorLogMutex);
  g_errorLogFolder = folder;
}

std::string CurlHttpClient::ErrorLogPath() {
  std::lock_guard<std::mutex> lock(g_errorLogMutex);
  if (g_errorLogFolder.empty()) return {};
  return (std::filesystem::path(g_errorLogFolder) / "Logs" / ".log").string();
}

void CurlHttpClient::WriteErrorLog(const char* format, int code) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%u/%u/%u-%u:%u:%u] ", unsigned(local.tm_year + 1900),
                unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour),
                unsigned(local.tm_min), unsigned(local.tm_sec));
  char message[128];
  std::snprintf(message, sizeof message, format, code);
  const std::string path = ErrorLogPath();
  if (path.empty()) return;
  const std::string entry = std::string(stamp) + message;
  std::lock_guard<std::mutex> lock(g_errorLogMutex);
  // Append mode only: a missing "Logs" folder makes the open fail and the entry is dropped. A
  // link in place of the file is never followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, entry.data(), entry.size());
  (void)written;  // a lost entry is no error of the request
  ::close(fd);
}

int CurlHttpClient::Post(const std::string& url, const std::string& header,
                         const std::string& body) {
  net::EasyHandle curl(curl_easy_init());
  if (!curl) {
    WriteErrorLog("Failed to create CURL connection\n", 0);
    return CURLE_FAILED_INIT;
  }
  CURL* h = curl.get();
  std::string proxy;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    proxy = m_proxy;
  }
  // The transfer policy every client shares (net/TransferPolicy.h): TLS verification, http and
  // https only (also on redirects, never to a lower scheme), the time limits, and the proxy set
  // on this client (proxy.txt), else the user's. A handle it could not prepare is not used.
  CURLoption failed = CURLOPT_URL;
  CURLcode rc = net::ApplyTransferPolicy(
      h, url,
      {.connectTimeoutSec = m_options.connectTimeoutSec, .timeoutSec = m_options.timeoutSec}, proxy,
      &failed);
  if (rc != CURLE_OK) {
    WriteErrorLog(PolicyFailure(failed), rc);
    return rc;
  }
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  net::CappedBody response(m_options.maxBodyBytes);
  if ((rc = response.AttachBody(h)) != CURLE_OK) {
    WriteErrorLog("Failed to set CURLOPT_WRITEFUNCTION [%d]\n", rc);
    return rc;
  }
  if ((rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str())) != CURLE_OK) {
    WriteErrorLog("Failed to set CURLOPT_URL [%d]\n", rc);
    return rc;
  }
  net::HeaderList headers(curl_slist_append(nullptr, header.c_str()));
  if ((rc = curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get())) != CURLE_OK) {
    WriteErrorLog("Failed to set CURLOPT_HTTPHEADER [%d]\n", rc);
    return rc;
  }
  if ((rc = curl_easy_setopt(h, CURLOPT_POST, 1L)) != CURLE_OK) {
    WriteErrorLog("Failed to set CURLOPT_POST [%d]\n", rc);
    return rc;
  }
  if ((rc = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.size()))) != CURLE_OK ||
      (rc = curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str())) != CURLE_OK) {
    WriteErrorLog("Failed to set CURLOPT_POSTFIELDS [%d]\n", rc);
    return rc;
  }
  long status = 0;
  if ((rc = response.Result(curl_easy_perform(h))) != CURLE_OK ||
      (rc = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status)) != CURLE_OK) {
    WriteErrorLog("Failed to perform request [%d]\n", rc);
    return rc;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_responses[std::this_thread::get_id()] = {response.Take(), static_cast<int>(status)};
  return CURLE_OK;
}

int CurlHttpClient::GetResponseCode() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_responses.find(std::this_thread::get_id());
  return it == m_responses.end() ? 0 : it->second.second;
}

std::string CurlHttpClient::GetResponse() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_responses.find(std::this_thread::get_id());
  return it == m_responses.end() ? std::string() : it->second.first;
}

void CurlHttpClient::SetProxy(const std::string& proxy) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_proxy = proxy;
}
