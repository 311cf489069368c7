#include "net/TransferPolicy.h"

#include <cctype>

#include "device/Proxy.h"
#include "settings/Settings.h"

namespace net {

namespace {

constexpr long kDefaultConnectTimeoutSec = TransferLimits{}.connectTimeoutSec;
constexpr long kDefaultTimeoutSec = TransferLimits{}.timeoutSec;

// The URL's scheme in lower case; "" when it has none ("host/path").
std::string SchemeOf(std::string_view url) {
  const size_t end = url.find("://");
  if (end == std::string_view::npos) return std::string();
  std::string scheme(url.substr(0, end));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

}  // namespace

const char* RedirectProtocols(std::string_view url) {
  return SchemeOf(url) == "https" ? "https" : "http,https";
}

bool MayRedirect(std::string_view from, std::string_view to) {
  const std::string target = SchemeOf(to);
  if (target == "https") return true;
  return target == "http" && SchemeOf(from) != "https";
}

CURLcode ApplyTransferPolicy(CURL* curl, const std::string& url, const TransferLimits& limits,
                             const std::string& proxy, CURLoption* failedOption) {
  if (curl == nullptr) return CURLE_FAILED_INIT;
  const std::string caFile = settings::CaBundleFile();
  const long connectTimeout =
      limits.connectTimeoutSec > 0 ? limits.connectTimeoutSec : kDefaultConnectTimeoutSec;
  const long timeout = limits.timeoutSec > 0 ? limits.timeoutSec : kDefaultTimeoutSec;
  CURLoption option = CURLOPT_SSL_VERIFYPEER;
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption which, auto value) {
    if (code != CURLE_OK) return;
    option = which;
    code = curl_easy_setopt(curl, which, value);
  };
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) set(CURLOPT_CAINFO, caFile.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocols(url));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT, connectTimeout);
  set(CURLOPT_TIMEOUT, timeout);
  if (code == CURLE_OK) {
    option = CURLOPT_PROXY;
    code = proxy.empty() ? device::ApplyProxy(curl, url)
                         : curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  }
  if (code != CURLE_OK && failedOption != nullptr) *failedOption = option;
  return code;
}

}  // namespace net
