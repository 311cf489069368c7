// The POST operations of CLibcurlTool: each call uses an easy handle of its own.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "download/CLibcurlTool.h"
#include "settings/Settings.h"
#include "logging/Logging.h"

int CLibcurlTool::HttpPost(const std::string& url, const std::string& postFields,
                           std::string& response) {
  // The handle belongs to this call alone, so concurrent posts share no curl state; the price is a
  // new connection each time.
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    VQ_LOG << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // curl keeps this pointer without copying the bytes, so postFields has to stay alive and
  // unchanged until the perform returns. The explicit size below lets a body with zero bytes in it
  // go out whole.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postFields.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postFields.size()));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  CURLcode code = setTransportOptions(curl, url);
  // Set after setTransportOptions so that these two limits win over any it sets. The 10 seconds
  // include connecting: a connect that takes 7 leaves 3 for the transfer.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 8L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  if (code == CURLE_OK) code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // A CURLcode, not an HTTP status, which is not looked at here.
  return code;
}

std::string CLibcurlTool::MakeUploadName(const std::string& filePath) {
  size_t dot = filePath.rfind('.');
  std::string extension = dot == std::string::npos ? ".tmp" : filePath.substr(dot);
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder keeps just the part below one second: 1234567 ms gives 567, printed as the last
  // three digits.
  int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char name[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions: 124 and 0 print as 2024 and
  // 01. Prefix and digits take 24 characters, well inside the buffer.
  std::snprintf(name, sizeof name, "NoName_%.4d%.2d%.2d%.2d%.2d%.2d%.3d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  return name + extension;
}

int CLibcurlTool::UploadProductLog(std::string filePath, std::string uploadName,
                                   std::string productId, std::string version,
                                   std::string catalogue) {
  // Turned away before anything is allocated, so there is nothing to free. The results tell the
  // stages apart: -1 for a path under 5 characters, -2 for no handle, -3 for a failed upload.
  if (filePath.size() < 5) return -1;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    std::cerr << "Failed to initialize cURL" << std::endl;
    return -2;
  }
  if (uploadName.empty()) uploadName = MakeUploadName(filePath);

  // Multipart form: file, product_id, version and, when given, catalogue.
  curl_mime* form = curl_mime_init(curl);
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, "file");
  curl_mime_filedata(part, filePath.c_str());
  // Has to follow curl_mime_filedata, which sets the part's file name to the local base name; this
  // call replaces it with uploadName.
  curl_mime_filename(part, uploadName.c_str());  // file names are UTF-8 already
  part = curl_mime_addpart(form);
  curl_mime_name(part, "product_id");
  curl_mime_data(part, productId.c_str(), CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(form);
  curl_mime_name(part, "version");
  curl_mime_data(part, version.c_str(), CURL_ZERO_TERMINATED);
  if (!catalogue.empty()) {
    part = curl_mime_addpart(form);
    curl_mime_name(part, "catalogue");
    curl_mime_data(part, catalogue.c_str(), CURL_ZERO_TERMINATED);
  }
  // Appending to null starts the list. curl does not copy it, so it is freed only after the
  // transfer.
  curl_slist* headers = curl_slist_append(nullptr, "content-type:multipart/form-data");
  headers = curl_slist_append(headers, "Accept:*/*");
  std::string url = settings::LogUploadBase() + "/v1/productLogUpload";
  std::string response;
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  CURLcode code = setTransportOptions(curl, url);
  // A failed transport setup skips the transfer but still runs through the cleanup below.
  if (code == CURLE_OK) code = curl_easy_perform(curl);
  // Stays 0 when no response arrived, which the last line counts as a failure.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  std::cout << "Response from server:\n" << response << std::endl;
  curl_easy_cleanup(curl);
  curl_mime_free(form);
  curl_slist_free_all(headers);
  // Both checks are needed, since curl reports CURLE_OK for a completed exchange whatever its
  // status: a 404 or even a 204 ends as -3.
  return code == CURLE_OK && status == 200 ? 0 : -3;
}
