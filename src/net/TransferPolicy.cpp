#include "net/TransferPolicy.h"

#include <atomic>
#include <cctype>

#include "base/ThreadStop.h"
#include "device/Proxy.h"
#include "platform/Process.h"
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

std::atomic<ProtocolOptionForm> g_protocolForm{ProtocolOptionForm::kAuto};

// The libcurl bitmask of a protocol list such as "http,https".
long ProtocolBits(std::string_view list) {
  long bits = 0;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (name == "http") bits |= CURLPROTO_HTTP;
    if (name == "https") bits |= CURLPROTO_HTTPS;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return bits;
}

// Sets the allowed protocols in the list form, or in the bitmask form where the libcurl the
// program runs with predates the list form (7.85; Ubuntu 22.04 ships 7.81).
CURLcode SetProtocols(CURL* curl, CURLoption listOption, CURLoption bitsOption, const char* list) {
  if (g_protocolForm.load() != ProtocolOptionForm::kBitmask) {
    const CURLcode code = curl_easy_setopt(curl, listOption, list);
    if (code != CURLE_UNKNOWN_OPTION) return code;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return curl_easy_setopt(curl, bitsOption, ProtocolBits(list));
#pragma GCC diagnostic pop
}

// libcurl's sockets carry close-on-exec from the start, so no program we start (the package, the
// product, the URL opener) inherits a connection.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd =
      platform::OpenSocketCloseOnExec(address->family, address->socktype, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Progress callback of a transfer on a thread whose work may be stopped: a nonzero answer ends
// the transfer (CURLE_ABORTED_BY_CALLBACK). libcurl calls it at least about once a second, also
// while nothing arrives.
int AbortWhenStopped(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return base::ThreadStopRequested() ? 1 : 0;
}

}  // namespace

void SetProtocolOptionForm(ProtocolOptionForm form) { g_protocolForm.store(form); }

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
  if (code == CURLE_OK) {
    option = CURLOPT_PROTOCOLS_STR;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    code = SetProtocols(curl, CURLOPT_PROTOCOLS_STR, CURLOPT_PROTOCOLS, "http,https");
#pragma GCC diagnostic pop
  }
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  if (code == CURLE_OK) {
    option = CURLOPT_REDIR_PROTOCOLS_STR;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    code = SetProtocols(curl, CURLOPT_REDIR_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS,
                        RedirectProtocols(url));
#pragma GCC diagnostic pop
  }
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  set(CURLOPT_CONNECTTIMEOUT, connectTimeout);
  set(CURLOPT_TIMEOUT, timeout);
  // The work of this thread may be stopped (the user cancelled the install): the transfer then
  // ends at once instead of running to its time limit.
  if (base::ThreadStopToken().stop_possible()) {
    set(CURLOPT_XFERINFOFUNCTION, &AbortWhenStopped);
    set(CURLOPT_NOPROGRESS, 0L);
  }
  if (code == CURLE_OK) {
    option = CURLOPT_PROXY;
    code = proxy.empty() ? device::ApplyProxy(curl, url)
                         : curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  }
  if (code != CURLE_OK && failedOption != nullptr) *failedOption = option;
  return code;
}

}  // namespace net
