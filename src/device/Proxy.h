// The proxy of an HTTP request. Every request of the program asks here before it is performed,
// through the shared transfer policy (net/TransferPolicy.h), so all of them follow the proxy the
// user configured:
//
//   1. The environment: when libcurl finds a proxy variable for the URL's scheme
//      (<scheme>_proxy, <SCHEME>_PROXY except for http, then all_proxy / ALL_PROXY), libcurl
//      itself uses it and applies no_proxy / NO_PROXY. The handle is left alone for it.
//   2. Otherwise the desktop's settings, through GIO's default proxy resolver (GNOME's manual
//      and automatic settings where glib-networking is installed), looked up per scheme and
//      host. "direct://" means no proxy. A failed lookup means no proxy and writes one log line.
//      no_proxy still applies: libcurl checks it against any proxy it is given.
//
//   device::ApplyProxy(curl, url);   // before curl_easy_perform
//
// Desktop answers are kept for a minute per scheme and host, so the many handles of a download
// cost one lookup. A proxy set explicitly by a caller (the telemetry's proxy.txt) wins: such
// callers do not ask here.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <string>
#include <string_view>

namespace device {

enum class ProxySource {
  kDirect,       // no proxy
  kEnvironment,  // a proxy variable of the environment; libcurl reads it itself
  kDesktop,      // the desktop's proxy settings
};

struct ProxyChoice {
  ProxySource source = ProxySource::kDirect;
  std::string proxy;  // the proxy's URL; "" for kDirect
};

// The proxy of a request to url.
ProxyChoice ChooseProxy(const std::string& url);
// The proxy's URL; "" for a direct connection.
std::string ProxyForUrl(const std::string& url);
// Prepares a handle that is about to fetch url: CURLOPT_PROXY for a desktop proxy; nothing for
// the environment (libcurl reads it) and for a direct connection. The result of the setopt.
CURLcode ApplyProxy(CURL* curl, const std::string& url);

// The value of the proxy variable libcurl takes for a URL of this scheme (lower-case scheme
// name), "" when none is set. The names follow libcurl: "<scheme>_proxy", then
// "<SCHEME>_PROXY" (never "HTTP_PROXY"), then "all_proxy" and "ALL_PROXY"; empty values count as
// unset.
std::string EnvironmentProxy(std::string_view scheme);

// "scheme://host[:port]" of a URL in lower case (the cache key of the desktop answers); "" for
// a text without "://" or without a host.
std::string ProxyCacheKey(std::string_view url);

// One answer of the desktop lookup.
struct DesktopProxyAnswer {
  bool ok = true;     // false: the lookup failed (error says why)
  std::string proxy;  // the first proxy libcurl can use; "" for a direct connection
  std::string error;
};
using DesktopProxyLookup = std::function<DesktopProxyAnswer(const std::string& url)>;

// The GIO lookup: the default proxy resolver's answer for url. Answers that name no proxy
// libcurl can use ("direct://" aside) count as failed. ChooseProxy makes one lookup at a time
// (GIO's own locks are hidden from ThreadSanitizer); callers of this function do the same.
DesktopProxyAnswer LookUpDesktopProxy(const std::string& url);

// The lookup in use; an empty function (the default) means LookUpDesktopProxy. Setting one
// (tests) forgets the kept answers.
DesktopProxyLookup GetDesktopProxyLookup();
void SetDesktopProxyLookup(const DesktopProxyLookup& lookup);

// Forgets the kept desktop answers, so the next request looks up again.
void ForgetProxyAnswers();

}  // namespace device
