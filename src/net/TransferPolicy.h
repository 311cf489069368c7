// The rules every HTTP transfer of the program follows: the download engine's ranges and size
// probes, the download-info query, the alert reports, the log upload and the telemetry reports.
//
//   curl_easy_reset(curl);                                  // or a fresh handle
//   CURLcode code = net::ApplyTransferPolicy(curl, url, {.connectTimeoutSec = 5, .timeoutSec =
//   20});
//   ... the request's own options: method, headers, the body's sink (net/CappedBody.h) ...
//   if (code == CURLE_OK) code = curl_easy_perform(curl);
//
// The rules:
//   - TLS: the peer's certificate and host name are verified, against the CA bundle setting
//     (settings::CaBundleFile) when one is configured, else the system's.
//   - Only http and https are fetched, also when a server redirects elsewhere (no ftp://, no
//     file://). Redirects are followed, at most kMaxRedirects of them, and may keep or raise the
//     scheme but never lower it: a transfer that starts on https stays on https.
//   - The proxy: the caller's own one when given, else the user's proxy for the URL
//     (device::ChooseProxy, device/Proxy.h).
//   - Every transfer has a time limit for its connection and one for the whole transfer.
//   - Every body the program keeps in memory has a cap (net/CappedBody.h); a body streamed
//     elsewhere (a range into the package file) is bounded by its own sink.
//   - No signals (the transfers run on many threads).
//   - Sockets are opened close-on-exec: programs the installer starts inherit no connection.
//   - A transfer on a thread whose work is stopped (base/ThreadStop.h: the window closed during
//     the install) ends within about a second with CURLE_ABORTED_BY_CALLBACK.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace net {

// Redirects a transfer follows before it ends with CURLE_TOO_MANY_REDIRECTS.
inline constexpr long kMaxRedirects = 5;

// The time limits of one transfer, in seconds. A value of 0 or less is taken as the default
// below: no transfer waits without limit.
struct TransferLimits {
  long connectTimeoutSec = 10;  // connection, TLS handshake included
  long timeoutSec = 30;         // the whole transfer
};

// Prepares a fresh or reset easy handle for a transfer to url under the rules above. proxy: ""
// for the user's proxy, else the proxy every request of this transfer goes through. Returns the
// first failing option's result (and names the option in *failedOption when given); a handle
// whose preparation failed must not be used.
CURLcode ApplyTransferPolicy(CURL* curl, const std::string& url, const TransferLimits& limits,
                             const std::string& proxy = std::string(),
                             CURLoption* failedOption = nullptr);

// The protocols a redirect of a transfer that starts at url may lead to, in libcurl's list form:
// "https" for an https URL, "http,https" for any other.
const char* RedirectProtocols(std::string_view url);

// How the allowed protocols are handed to libcurl: kAuto uses the list options and falls back to
// the older bitmask options when the libcurl the program runs with does not know the list form;
// kBitmask always uses the bitmask options (tests use it to check that form on a newer libcurl).
enum class ProtocolOptionForm { kAuto, kBitmask };
void SetProtocolOptionForm(ProtocolOptionForm form);

// Whether a transfer at from may go on at to: the same rule, for a caller that follows a
// Location itself (to is an absolute URL).
bool MayRedirect(std::string_view from, std::string_view to);

}  // namespace net
