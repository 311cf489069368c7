// A GET, or a POST of a short body, whose answer is read as text: the transfer policy
// (net/TransferPolicy.h) with a capped body (net/CappedBody.h).
//
//   net::EasyHandle curl(curl_easy_init());
//   net::TextAnswer answer = net::FetchText(curl.get(), {.url = url, .limits = {5, 20}});
//   if (answer.code == CURLE_OK && answer.status == 200) use(answer.body);
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "net/CappedBody.h"
#include "net/TransferPolicy.h"

namespace net {

struct TextRequest {
  std::string url;
  TransferLimits limits{};
  size_t maxBodyBytes = kAnswerCap;
  const std::string* postFields = nullptr;  // the POST body, sent as it is; null: a GET
  std::string proxy{};                      // "": the user's proxy (net::ApplyTransferPolicy)
};

struct TextAnswer {
  CURLcode code = CURLE_OK;
  long status = 0;   // HTTP status of the last response; 0 when none arrived
  std::string body;  // what arrived, also of a transfer that failed part-way; "" past the cap
};

// Performs the request on curl, which is reset first (its connections stay for the next one).
TextAnswer FetchText(CURL* curl, const TextRequest& request);

}  // namespace net
