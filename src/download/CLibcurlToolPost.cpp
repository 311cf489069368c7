// The POST operations of CLibcurlTool: each call uses an easy handle of its own.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>

#include "download/CLibcurlTool.h"
#include "download/EngineLimits.h"
#include "logging/Logging.h"
#include "net/CappedBody.h"
#include "net/EasyHandle.h"
#include "net/TextTransfer.h"
#include "net/TransferPolicy.h"
#include "settings/Settings.h"

namespace {

// Lets a unique_ptr own the form, so that it is freed on every way out of the function.
struct MimeCleanup {
  void operator()(curl_mime* form) const { curl_mime_free(form); }
};

}  // namespace

// The returned int is a CURLcode, so 0 means success. The shared handle and m_lastRange stay
// untouched, which keeps a post from disturbing the options or the recorded answer of a download.
int CLibcurlTool::HttpPost(const std::string& url, const std::string& postFields,
                           std::string& response) {
  net::EasyHandle curl(curl_easy_init());
  if (!curl) {
    VQ_LOG << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  const EngineLimits limits = GetEngineLimits();
  net::TextAnswer answer =
      net::FetchText(curl.get(), {.url = url,
                                  .limits = {.connectTimeoutSec = limits.postConnectTimeoutSec,
                                             .timeoutSec = limits.postTimeoutSec},
                                  .postFields = &postFields});
  // Appended before the code is looked at, so text that arrived ahead of a failure is handed over
  // as well.
  response += answer.body;
  return answer.code;
}

std::string CLibcurlTool::MakeUploadName(const std::string& filePath) {
  // The extension is that of the file itself: a "." in a folder's name would otherwise put the
  // rest of the path, slashes and all, into the name the server stores.
  const size_t slash = filePath.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = filePath.rfind('.');
  std::string extension =
      dot == std::string::npos || dot < nameStart ? ".tmp" : filePath.substr(dot);
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Taken from the same clock reading as the seconds, so the two parts of the stamp belong
  // together.
  int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The prefix has 7 characters and the stamp 4 + 5 * 2 + 3 = 17, so 24 and the closing null fit
  // well within 64. The extension is added afterwards as a string, so its length does not matter
  // here.
  char name[64];
  std::snprintf(name, sizeof name, "NoName_%.4d%.2d%.2d%.2d%.2d%.2d%.3d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  return name + extension;
}

// The form is built first, then the options are set, and the transfer runs only if the policy and
// the response sink were accepted. A failure on that way shows in code and ends as -3.
int CLibcurlTool::UploadProductLog(std::string filePath, std::string uploadName,
                                   std::string productId, std::string version,
                                   std::string catalogue) {
  if (filePath.size() < 5) return -1;
  net::EasyHandle handle(curl_easy_init());
  if (!handle) {
    std::cerr << "Failed to initialize cURL" << std::endl;
    return -2;
  }
  CURL* curl = handle.get();
  if (uploadName.empty()) uploadName = MakeUploadName(filePath);

  // Multipart form: file, product_id, version and, when given, catalogue.
  std::unique_ptr<curl_mime, MimeCleanup> form(curl_mime_init(curl));
  curl_mimepart* part = curl_mime_addpart(form.get());
  curl_mime_name(part, "file");
  // libcurl reads the file while the transfer runs, so it must still exist then. This call also
  // sets the part's file name from the path, which is why the upload name is set after it.
  curl_mime_filedata(part, filePath.c_str());
  curl_mime_filename(part, uploadName.c_str());  // file names are UTF-8 already
  part = curl_mime_addpart(form.get());
  curl_mime_name(part, "product_id");
  // curl_mime_data copies the text up to its first null character.
  curl_mime_data(part, productId.c_str(), CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(form.get());
  curl_mime_name(part, "version");
  curl_mime_data(part, version.c_str(), CURL_ZERO_TERMINATED);
  if (!catalogue.empty()) {
    part = curl_mime_addpart(form.get());
    curl_mime_name(part, "catalogue");
    curl_mime_data(part, catalogue.c_str(), CURL_ZERO_TERMINATED);
  }
  net::HeaderList headers(curl_slist_append(nullptr, "content-type:multipart/form-data"));
  curl_slist_append(headers.get(), "Accept:*/*");
  const std::string url = settings::LogUploadBase() + "/v1/productLogUpload";
  const EngineLimits limits = GetEngineLimits();
  net::CappedBody response(net::kAnswerCap);
  CURLcode code = net::ApplyTransferPolicy(
      curl, url,
      {.connectTimeoutSec = limits.uploadConnectTimeoutSec, .timeoutSec = limits.uploadTimeoutSec});
  if (code == CURLE_OK) code = response.AttachBody(curl);
  if (code == CURLE_OK) {
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    code = response.Result(curl_easy_perform(curl));
  }
  // Stays 0 when no response arrived, which can never pass the test for 200. It is read before the
  // reset below, which destroys the handle holding it.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  handle.reset();  // the handle goes before the form and the header list it uses
  std::cout << "Response from server:\n" << response.Text() << std::endl;
  // Both conditions count: a transfer that libcurl completed with status 500 still returns -3.
  return code == CURLE_OK && status == 200 ? 0 : -3;
}
