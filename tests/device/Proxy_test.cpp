// The proxy of a request: the environment's variables as libcurl reads them, the desktop's
// settings through GIO (GNOME's settings in the sandbox's memory store), no_proxy, a failed
// lookup, and real requests tunnelled through a loopback proxy.
#include "device/Proxy.h"

#include <curl/curl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/Logging.h"
#include "platform/EnvironmentSettings.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedOverride.h"
#include "tests/support/TestServer.h"

namespace {

using vqtest::JsonObject;

// Checks which proxy a request gets and where that choice comes from. The environment's variable
// for the URL's scheme wins over the desktop's answer, and with neither the connection is direct.
// Desktop answers are kept for the whole process per scheme and host, so the tests drop them
// whenever the settings change, except where the keeping itself is under test. The last two tests
// send real HTTPS requests and count the CONNECTs arriving at a loopback proxy, which shows that
// the choice reached libcurl.
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// GNOME's proxy settings in the sandbox's memory store. Fails the test when the schema or
// GNOME's proxy resolver (glib-networking) is missing: scripts/packages.txt installs both.
class DesktopProxySettings {
 public:
  DesktopProxySettings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
    // g_settings_new ends the whole process when its schema is not installed, so the lookup has to
    // come first. On a miss both pointers stay null and Missing() can report it as an ordinary
    // test failure.
    if (schema == nullptr) return;
    // The lookup returned a reference of its own. It served only to prove that the schema exists,
    // since g_settings_new finds the schema again by name.
    g_settings_schema_unref(schema);
    proxy_ = g_settings_new("org.gnome.system.proxy");
    https_ = g_settings_new("org.gnome.system.proxy.https");
  }
  // The settings go back to their defaults before the objects are released, and the kept answers
  // are dropped last because they were derived from those settings. The null checks cover a
  // constructor that returned early.
  ~DesktopProxySettings() {
    if (proxy_) g_settings_reset(proxy_, "mode");
    if (proxy_) g_settings_reset(proxy_, "ignore-hosts");
    if (https_) g_settings_reset(https_, "host");
    if (https_) g_settings_reset(https_, "port");
    if (https_) g_object_unref(https_);
    if (proxy_) g_object_unref(proxy_);
    device::ForgetProxyAnswers();
  }
  DesktopProxySettings(const DesktopProxySettings&) = delete;
  DesktopProxySettings& operator=(const DesktopProxySettings&) = delete;

  // Empty when usable; else what is missing.
  std::string Missing() const {
    if (proxy_ == nullptr) return "the schema org.gnome.system.proxy (gsettings-desktop-schemas)";
    // GIO picks the resolver at run time from the installed modules. Without the GNOME one the
    // settings written here would have no effect on lookups, so the type's name is compared.
    const std::string resolver = G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default());
    if (resolver != "GProxyResolverGnome")
      return "GNOME's proxy resolver (glib-networking); the default is " + resolver;
    return "";
  }

  // Manual mode with an HTTPS proxy at host:port, and the hosts reached directly.
  void Manual(const std::string& host, int port, const std::vector<std::string>& ignore = {}) {
    g_settings_set_string(https_, "host", host.c_str());
    g_settings_set_int(https_, "port", port);
    std::vector<const char*> hosts;
    for (const std::string& h : ignore) hosts.push_back(h.c_str());
    // g_settings_set_strv reads up to a null pointer. The entries borrow the strings of the
    // caller's vector, which outlives the call.
    hosts.push_back(nullptr);
    // Written even when the list is empty: the schema's default exempts loopback addresses, and
    // with it a request to a loopback target would bypass the proxy under test.
    g_settings_set_strv(proxy_, "ignore-hosts", hosts.data());
    // The mode is switched last, so manual mode comes into force with the host, port and
    // exceptions already in place.
    g_settings_set_string(proxy_, "mode", "manual");
    device::ForgetProxyAnswers();
  }
  void None() {
    // Host and port stay stored; the mode alone takes them out of use.
    SetMode("none");
    device::ForgetProxyAnswers();
  }
  // Changes the mode only: answers kept before stay.
  void SetMode(const char* mode) { g_settings_set_string(proxy_, "mode", mode); }

 private:
  GSettings* proxy_ = nullptr;
  GSettings* https_ = nullptr;
};

class ProxyTest : public ::testing::Test {
 protected:
  // Declared before the settings object, so the sandbox is set up before GSettings is first used
  // and is still there when the settings are reset.
  vqtest::Sandbox box_;
  DesktopProxySettings desktop_;

  // Answers outlive a fixture because they belong to the process. Dropping them on both sides
  // keeps a test from seeing what another one looked up.
  void SetUp() override { device::ForgetProxyAnswers(); }
  void TearDown() override { device::ForgetProxyAnswers(); }
};

TEST_F(ProxyTest, EnvironmentVariablesAsLibcurlReadsThem) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> set;
    const char* scheme;
    const char* expected;
  };
  const Case cases[] = {
      {"none", {}, "https", ""},
      {"https_proxy", {{"https_proxy", "http://p1:1"}}, "https", "http://p1:1"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://p2:2"}}, "https", "http://p2:2"},
      {"lower case first",
       {{"https_proxy", "http://lo:1"}, {"HTTPS_PROXY", "http://up:2"}},
       "https",
       "http://lo:1"},
      {"http_proxy", {{"http_proxy", "http://p3:3"}}, "http", "http://p3:3"},
      {"HTTP_PROXY is never read", {{"HTTP_PROXY", "http://p4:4"}}, "http", ""},
      {"all_proxy", {{"all_proxy", "socks5://p5:5"}}, "https", "socks5://p5:5"},
      {"ALL_PROXY", {{"ALL_PROXY", "socks5://p6:6"}}, "http", "socks5://p6:6"},
      {"scheme's own first",
       {{"all_proxy", "http://all:1"}, {"https_proxy", "http://own:2"}},
       "https",
       "http://own:2"},
      {"other scheme's only", {{"http_proxy", "http://p7:7"}}, "https", ""},
      {"empty counts as unset",
       {{"https_proxy", ""}, {"all_proxy", "http://p8:8"}},
       "https",
       "http://p8:8"},
      {"scheme in capitals", {{"https_proxy", "http://p9:9"}}, "HTTPS", "http://p9:9"},
  };
  for (const Case& c : cases) {
    // Every row starts from no variables at all. Otherwise all_proxy from an earlier row would
    // answer for "other scheme's only", which expects no proxy.
    for (const char* name : kProxyVariables) box_.Unset(name);
    for (const auto& [name, value] : c.set) box_.Set(name, value);
    EXPECT_EQ(device::EnvironmentProxy(c.scheme), c.expected) << c.name;
  }
}

TEST_F(ProxyTest, CacheKeyIsSchemeAndHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Host.Example:8443/path?q=1#f", "https://host.example:8443"},
      {"HTTP://host/", "http://host"},
      {"https://user:pw@host:1/x", "https://host:1"},
      {"https://host?x", "https://host"},
      {"https://[::1]:99/a", "https://[::1]:99"},
      {"host/path", ""},
      {"https:///path", ""},
      {"://host", ""},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(device::ProxyCacheKey(url), key) << url;
}

TEST_F(ProxyTest, DesktopSettingsDecideWhenTheEnvironmentSetsNone) {
  ASSERT_EQ(desktop_.Missing(), "");
  const std::string url = "https://packages.example.test/pkg/setup.exe";
  // The sandbox's desktop has no proxy.
  EXPECT_EQ(device::ChooseProxy(url).source, device::ProxySource::kDirect);
  EXPECT_EQ(device::ProxyForUrl(url), "");

  desktop_.Manual("127.0.0.1", 3128, {"*.direct.test"});
  device::ProxyChoice choice = device::ChooseProxy(url);
  EXPECT_EQ(choice.source, device::ProxySource::kDesktop);
  EXPECT_EQ(choice.proxy, "http://127.0.0.1:3128");
  // The desktop's own exceptions are GIO's answer too.
  EXPECT_EQ(device::ProxyForUrl("https://host.direct.test/x"), "");

  // A proxy variable of the URL's scheme wins; one of another scheme does not.
  box_.Set("http_proxy", "http://10.0.0.1:8080");
  EXPECT_EQ(device::ChooseProxy(url).source, device::ProxySource::kDesktop);
  box_.Set("https_proxy", "http://10.0.0.2:8080");
  // No answers were forgotten since the desktop's was kept for this host, yet the new variable
  // takes effect at once: a kept desktop answer does not hide the environment.
  choice = device::ChooseProxy(url);
  EXPECT_EQ(choice.source, device::ProxySource::kEnvironment);
  EXPECT_EQ(choice.proxy, "http://10.0.0.2:8080");
  box_.Unset("https_proxy");
  box_.Unset("http_proxy");

  // Answers are kept per scheme and host until forgotten.
  desktop_.None();
  EXPECT_EQ(device::ProxyForUrl(url), "");
  desktop_.Manual("127.0.0.1", 3128);
  EXPECT_EQ(device::ProxyForUrl(url), "http://127.0.0.1:3128");
  desktop_.SetMode("none");
  // The query is not part of the key, so this URL finds the answer kept for the first one although
  // the mode is now "none".
  EXPECT_EQ(device::ProxyForUrl(url + "?again"), "http://127.0.0.1:3128") << "not kept";
  device::ForgetProxyAnswers();
  EXPECT_EQ(device::ProxyForUrl(url), "");
}

TEST_F(ProxyTest, FailedLookupMeansNoProxyAndOneLogLine) {
  const std::string log_file = box_.Path("run.log");
  logging::ConfigureDefaultLogger(log_file);
  int lookups = 0;
  vqtest::ScopedOverride<device::DesktopProxyLookup> lookup{
      device::GetDesktopProxyLookup, device::SetDesktopProxyLookup, [&lookups](const std::string&) {
        ++lookups;
        return device::DesktopProxyAnswer{
            .ok = false, .proxy = "http://ignored:1", .error = "resolver gone"};
      }};
  const std::string url = "https://packages.example.test/pkg";
  for (int i = 0; i < 3; ++i) {
    const device::ProxyChoice choice = device::ChooseProxy(url);
    EXPECT_EQ(choice.source, device::ProxySource::kDirect);
    EXPECT_EQ(choice.proxy, "");
  }
  EXPECT_EQ(lookups, 1) << "the failure is kept like an answer";
  device::ForgetProxyAnswers();
  EXPECT_EQ(device::ProxyForUrl(url), "");
  EXPECT_EQ(lookups, 2);
  // Read after the second failed lookup as well, so the single line expected below covers both:
  // forgetting the answers does not make the same failure be logged again.
  const std::string log = vqtest::ReadFile(log_file);
  const std::string line =
      " Proxy lookup failed for https://packages.example.test: resolver gone; connecting directly";
  const size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged more than once:\n" << log;

  // GIO's own failure: a text it cannot read as a URI.
  const device::DesktopProxyAnswer invalid = device::LookUpDesktopProxy("not a url");
  EXPECT_FALSE(invalid.ok);
  EXPECT_FALSE(invalid.error.empty());
  EXPECT_EQ(invalid.proxy, "");
}

// Real requests through a loopback CONNECT proxy: the proxy's log shows the tunnels.
class ProxiedRequestTest : public ProxyTest {
 protected:
  // The target speaks TLS, so libcurl has to ask an HTTP proxy for a CONNECT tunnel to reach it;
  // the proxy itself is plain.
  vqtest::TestServer target_{{.initialState = JsonObject{{"status", 200}, {"body", "ok"}}}};
  vqtest::TestServer proxy_{{.plain = true}};

  void SetUp() override {
    ProxyTest::SetUp();
    ASSERT_TRUE(target_.Started()) << target_.Error();
    ASSERT_TRUE(proxy_.Started()) << proxy_.Error();
  }

  // A GET of the target as the program's handles make it; the libcurl result.
  CURLcode Get() {
    const std::string url = target_.BaseUrl() + "/x";
    // A new handle for each request means a new connection. A reused one would still have its
    // tunnel, and no further CONNECT would be counted.
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, target_.CaFile().c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    std::string body;
    // The plus sign turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. Returning any other count than the one received would make libcurl
    // abort the transfer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
          static_cast<std::string*>(out)->append(data, size * n);
          return size * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // An error while setting the proxy is returned in place of the transfer's result, and the
    // handle is freed either way.
    CURLcode code = device::ApplyProxy(curl, url);
    if (code == CURLE_OK) code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code;
  }

  // The CONNECT requests the proxy received to the target.
  size_t Tunnels() {
    // The path of a CONNECT is the host and port asked for, so tunnels to other hosts do not
    // count.
    size_t n = 0;
    for (const auto& r : proxy_.Requests())
      if (r.method == "CONNECT" && r.path == target_.HostPort()) ++n;
    return n;
  }
};

TEST_F(ProxiedRequestTest, EnvironmentDesktopAndNoProxy) {
  ASSERT_EQ(desktop_.Missing(), "");
  const std::string proxy_url = proxy_.BaseUrl();
  struct Case {
    const char* name;
    const char* variable;           // proxy variable set to the proxy, or none
    bool desktop_proxy;             // the desktop names the proxy
    const char* no_proxy_variable;  // set to no_proxy, or none
    const char* no_proxy;
    bool tunnelled;
  };
  const Case cases[] = {
      {"direct", nullptr, false, nullptr, nullptr, false},
      {"https_proxy", "https_proxy", false, nullptr, nullptr, true},
      {"HTTPS_PROXY", "HTTPS_PROXY", false, nullptr, nullptr, true},
      {"all_proxy", "all_proxy", false, nullptr, nullptr, true},
      {"desktop", nullptr, true, nullptr, nullptr, true},
      {"no_proxy over the environment", "https_proxy", false, "no_proxy", "127.0.0.1", false},
      {"no_proxy over the desktop", nullptr, true, "no_proxy", "127.0.0.1", false},
      {"NO_PROXY of every host", "https_proxy", false, "NO_PROXY", "*", false},
      {"no_proxy of another host", "https_proxy", false, "no_proxy", "example.test", true},
  };
  for (const Case& c : cases) {
    for (const char* name : kProxyVariables) box_.Unset(name);
    if (c.variable) box_.Set(c.variable, proxy_url);
    if (c.no_proxy_variable) box_.Set(c.no_proxy_variable, c.no_proxy);
    // Both branches also forget the kept answers. All rows ask for the same scheme, host and port,
    // so the first row's answer would otherwise serve the later ones.
    if (c.desktop_proxy) desktop_.Manual("127.0.0.1", proxy_.Port());
    else desktop_.None();
    // The proxy's log grows over all rows, so only the difference made by this request is checked.
    const size_t before = Tunnels();
    EXPECT_EQ(Get(), CURLE_OK) << c.name;
    EXPECT_EQ(Tunnels(), before + (c.tunnelled ? 1 : 0)) << c.name;
  }
}

TEST_F(ProxiedRequestTest, RefusingProxyFailsTheRequest) {
  ASSERT_EQ(desktop_.Missing(), "");
  // The proxy now answers CONNECT with 403, so no tunnel is opened.
  ASSERT_TRUE(proxy_.Control(JsonObject{{"connect_status", 403}}));
  for (bool from_desktop : {false, true}) {
    // Clears the https_proxy set in the first round; it would win over the desktop in the second.
    for (const char* name : kProxyVariables) box_.Unset(name);
    if (from_desktop) desktop_.Manual("127.0.0.1", proxy_.Port());
    else box_.Set("https_proxy", proxy_.BaseUrl());
    const size_t before = Tunnels();
    const size_t served = target_.Requests().size();
    EXPECT_NE(Get(), CURLE_OK) << (from_desktop ? "desktop" : "environment");
    // The refused CONNECT is still in the proxy's log. Together with the target's unchanged count
    // this shows that the proxy was asked once and that no direct attempt followed.
    EXPECT_EQ(Tunnels(), before + 1);
    EXPECT_EQ(target_.Requests().size(), served) << "the request went around the proxy";
  }
}

}  // namespace
