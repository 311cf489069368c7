// An owned libcurl easy handle (and header list), freed when it goes.
//
//   net::EasyHandle curl(curl_easy_init());
//   if (!curl) return CURLE_FAILED_INIT;
#pragma once

#include <curl/curl.h>

#include <memory>

namespace net {

struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct HeaderListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListCleanup>;

}  // namespace net
