#include "telemetry/weblog/CurlHttpClient.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "device/Proxy.h"
#include "settings/Settings.h"

namespace {

size_t AppendResponse(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::mutex g_errorLogMutex;    // one entry at a time, so concurrent entries never interleave
std::string g_errorLogFolder;  // guarded by g_errorLogMutex

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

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
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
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
  // Transfer settings of every handle. TLS peer and host verification stay on; a configured
  // CA bundle replaces the system one.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string caBundle = settings::CaBundleFile();
  if (!caBundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caBundle.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // time-outs without signals: several threads
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // The proxy set on this client (proxy.txt) wins over the user's proxy settings.
  if (!proxy.empty()) curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  else device::ApplyProxy(h, url);
  std::string response;
  CURLcode rc;
  if ((rc = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, m_options.connectTimeoutSec)) != CURLE_OK) {
    WriteErrorLog("Failed to set connection time out [%d]\n", rc);
  } else if ((rc = curl_easy_setopt(h, CURLOPT_TIMEOUT, m_options.timeoutSec)) != CURLE_OK) {
    WriteErrorLog("Failed to set time out [%d]\n", rc);
  } else if ((rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendResponse)) != CURLE_OK) {
    WriteErrorLog("Failed to set CURLOPT_WRITEFUNCTION [%d]\n", rc);
  } else if ((rc = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L)) != CURLE_OK) {
    WriteErrorLog("Failed to CURLOPT_FOLLOWLOCATION [%d]\n", rc);
  }

  if ((rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str())) != CURLE_OK) {
    WriteErrorLog("Failed to set CURLOPT_URL [%d]\n", rc);
    return rc;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, header.c_str()));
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
  if ((rc = curl_easy_setopt(h, CURLOPT_WRITEDATA, &response)) != CURLE_OK) {
    WriteErrorLog("Failed to set CURLOPT_WRITEDATA [%d]\n", rc);
    return rc;
  }
  long status = 0;
  if ((rc = curl_easy_perform(h)) != CURLE_OK ||
      (rc = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status)) != CURLE_OK) {
    WriteErrorLog("Failed to perform request [%d]\n", rc);
    return rc;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_responses[std::this_thread::get_id()] = {std::move(response), static_cast<int>(status)};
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
