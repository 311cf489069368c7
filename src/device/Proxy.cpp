#include "device/Proxy.h"

#include <gio/gio.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "logging/Logging.h"

namespace device {
namespace {

using Clock = std::chrono::steady_clock;

// How long a desktop answer is kept: long enough for every handle of a download, short enough
// for a changed setting to reach the next download.
constexpr std::chrono::seconds kAnswerLifetime{60};

// The proxy kinds libcurl understands (scheme prefixes of CURLOPT_PROXY).
constexpr std::string_view kUsableSchemes[] = {"http://",    "https://",  "socks4://",
                                               "socks4a://", "socks5://", "socks5h://"};

struct KeptAnswer {
  DesktopProxyAnswer answer;
  Clock::time_point until;
};

struct ProxyState {
  // One lookup at a time: GIO's first use builds its resolver, and the answers are kept, so
  // waiting for a running lookup costs less than a second one. Taken before mutex, never after.
  std::mutex lookup_mutex;
  std::mutex mutex;           // guards the members below
  DesktopProxyLookup lookup;  // empty: LookUpDesktopProxy
  std::map<std::string, KeptAnswer> answers;
  // What was logged per key: the proxy last reported, or the failure (once per key).
  std::map<std::string, std::string> logged_proxy;
  std::set<std::string> logged_failure;
};

ProxyState& State() {
  static ProxyState* state = new ProxyState();  // used by threads that may outlive main
  return *state;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string NonEmptyEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? std::string(value) : std::string();
}

bool Usable(std::string_view proxy) {
  const std::string lower = Lower(proxy);
  for (std::string_view scheme : kUsableSchemes)
    if (lower.size() > scheme.size() && lower.compare(0, scheme.size(), scheme) == 0) return true;
  return false;
}

// The kept answer for key, if it is still fresh. Called under state.mutex.
std::optional<DesktopProxyAnswer> KeptAnswerOf(ProxyState& state, const std::string& key) {
  auto kept = state.answers.find(key);
  if (key.empty() || kept == state.answers.end() || Clock::now() >= kept->second.until) return {};
  return kept->second.answer;
}

// The desktop answer for url: a kept one, else a fresh lookup (logged when it names a proxy or
// failed).
DesktopProxyAnswer DesktopAnswer(const std::string& url) {
  const std::string key = ProxyCacheKey(url);
  ProxyState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (std::optional<DesktopProxyAnswer> kept = KeptAnswerOf(state, key)) return *kept;
  }
  std::lock_guard<std::mutex> lookup_lock(state.lookup_mutex);
  DesktopProxyLookup lookup;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Another thread may have looked the same host up while this one waited.
    if (std::optional<DesktopProxyAnswer> kept = KeptAnswerOf(state, key)) return *kept;
    lookup = state.lookup;
  }
  DesktopProxyAnswer answer = lookup ? lookup(url) : LookUpDesktopProxy(url);
  if (!answer.ok) answer.proxy.clear();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!key.empty()) state.answers[key] = {answer, Clock::now() + kAnswerLifetime};
  if (!answer.ok) {
    if (state.logged_failure.insert(key).second)
      VQ_LOG << " Proxy lookup failed for " << key << ": " << answer.error
             << "; connecting directly";
  } else if (!answer.proxy.empty()) {
    auto logged = state.logged_proxy.find(key);
    if (logged == state.logged_proxy.end() || logged->second != answer.proxy) {
      state.logged_proxy[key] = answer.proxy;
      VQ_LOG << " Proxy for " << key << ": " << answer.proxy;
    }
  }
  return answer;
}

}  // namespace

std::string EnvironmentProxy(std::string_view scheme) {
  const std::string lower = Lower(scheme);
  std::string value = NonEmptyEnv(lower + "_proxy");
  // libcurl never reads HTTP_PROXY: in a CGI program a request header could set it.
  if (value.empty() && lower != "http") value = NonEmptyEnv(Upper(scheme) + "_PROXY");
  if (value.empty()) value = NonEmptyEnv("all_proxy");
  if (value.empty()) value = NonEmptyEnv("ALL_PROXY");
  return value;
}

std::string ProxyCacheKey(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  return Lower(url.substr(0, sep)) + "://" + Lower(authority);
}

ProxyChoice ChooseProxy(const std::string& url) {
  const size_t sep = url.find("://");
  const std::string scheme = sep == std::string::npos ? std::string() : url.substr(0, sep);
  if (!scheme.empty()) {
    std::string from_environment = EnvironmentProxy(scheme);
    if (!from_environment.empty()) return {ProxySource::kEnvironment, std::move(from_environment)};
  }
  DesktopProxyAnswer answer = DesktopAnswer(url);
  if (answer.proxy.empty()) return {};
  return {ProxySource::kDesktop, std::move(answer.proxy)};
}

std::string ProxyForUrl(const std::string& url) { return ChooseProxy(url).proxy; }

CURLcode ApplyProxy(CURL* curl, const std::string& url) {
  const ProxyChoice choice = ChooseProxy(url);
  if (choice.source != ProxySource::kDesktop) return CURLE_OK;
  return curl_easy_setopt(curl, CURLOPT_PROXY, choice.proxy.c_str());
}

DesktopProxyAnswer LookUpDesktopProxy(const std::string& url) {
  DesktopProxyAnswer answer;
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not owned
  if (resolver == nullptr) return answer;
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (proxies == nullptr) {
    answer.ok = false;
    answer.error = error != nullptr ? error->message : "no answer";
    if (error != nullptr) g_error_free(error);
    return answer;
  }
  // The first entry libcurl can use; "direct://" first means no proxy.
  bool found = false;
  for (gchar** entry = proxies; *entry != nullptr && !found; ++entry) {
    const std::string_view text(*entry);
    if (text == "direct://") {
      found = true;
    } else if (Usable(text)) {
      answer.proxy = std::string(text);
      found = true;
    }
  }
  if (!found) {
    answer.ok = false;
    answer.error = std::string("no usable proxy in the answer (") +
                   (proxies[0] != nullptr ? proxies[0] : "") + ")";
  }
  g_strfreev(proxies);
  return answer;
}

DesktopProxyLookup GetDesktopProxyLookup() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().lookup;
}

void SetDesktopProxyLookup(const DesktopProxyLookup& lookup) {
  ProxyState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.lookup = lookup;
  state.answers.clear();
}

void ForgetProxyAnswers() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().answers.clear();
}

}  // namespace device
