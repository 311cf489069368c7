// The telemetry HTTP client against real loopback servers.
#include "telemetry/weblog/CurlHttpClient.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "device/Proxy.h"
#include "tests/support/ScopedOverride.h"
#include "tests/support/TcpListener.h"
#include "tests/telemetry/TelemetryTestEnv.h"

namespace {

using vqtest::JsonObject;

using telemetry_test::TheEnv;
// One string holds the name and the value, joined by a colon; the server is expected to see them
// split again, as "Content-Type" and "application/json; charset=utf-8".
constexpr const char* kHeader = "Content-Type:application/json; charset=utf-8";

// Cases post through a CurlHttpClient to the environment's shared collector and then look from
// both ends: the return code and stored status on the calling thread, and the requests the
// collector or proxy recorded. The servers outlive a case. SetUp resets the collector but not the
// proxy, so cases that count proxy requests compare with a count taken beforehand.
class CurlHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no case works against a server
    // that did not start.
    ASSERT_TRUE(TheEnv().collector.Started()) << TheEnv().collector.Error();
    ASSERT_TRUE(TheEnv().proxy->Started()) << TheEnv().proxy->Error();
    TheEnv().ResetCollector();
    std::error_code ec;
    // The link case leaves a "Logs/.log" link here, and creating it again would throw. The
    // overload with an error code does not throw, and remove_all deletes the link itself, not the
    // file it points to.
    std::filesystem::remove_all(TheEnv().BinDir() + "/Logs", ec);
  }
  std::string Url(const std::string& path) { return TheEnv().collector.BaseUrl() + path; }
};

TEST_F(CurlHttpClientTest, PostsTheBodyWithTheHeaderLineAndStoresTheStatus) {
  CurlHttpClient client;
  // Taken before the post: a sequence number above the mark shows that the last request belongs to
  // this case.
  const int mark = TheEnv().Mark();
  // The collector answers with the status named in the query. 201 differs from the 200 it gives
  // this path by default, so the check cannot pass on a default.
  ASSERT_EQ(client.Post(Url("/collect?status=201"), kHeader, "{\"a\":1}"), CURLE_OK);
  EXPECT_EQ(client.GetResponseCode(), 201);
  EXPECT_EQ(client.GetResponse(), "ok");
  auto requests = TheEnv().collector.Requests();
  ASSERT_FALSE(requests.empty());
  const auto& r = requests.back();
  EXPECT_GT(r.seq, mark);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, "{\"a\":1}");
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(r.Header("Accept-Encoding").empty());  // every encoding the library supports
}

TEST_F(CurlHttpClientTest, EmptyBodyIsAPostOfLengthZero) {
  CurlHttpClient client;
  ASSERT_EQ(client.Post(Url("/g/collect"), kHeader, ""), CURLE_OK);
  EXPECT_EQ(client.GetResponseCode(), 204);
  // Taken by copy, so it does not depend on how long the list returned by Requests() lives.
  const auto r = TheEnv().collector.Requests().back();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.Header("Content-Length"), "0");
}

TEST_F(CurlHttpClientTest, FollowsARedirectAndStoresTheFinalStatus) {
  CurlHttpClient client;
  // The status asked for is that of the final answer: reading 202 shows that the redirect's own
  // 3xx status was not the one stored.
  ASSERT_EQ(client.Post(Url("/redirect?status=202"), kHeader, "x"), CURLE_OK);
  EXPECT_EQ(client.GetResponseCode(), 202);
  EXPECT_EQ(TheEnv().collector.Requests().back().path, "/final");
}

TEST_F(CurlHttpClientTest, NoStatusBeforeTheFirstCompletedPost) {
  CurlHttpClient client;
  EXPECT_EQ(client.GetResponseCode(), 0);
  EXPECT_EQ(client.GetResponse(), "");
}

TEST_F(CurlHttpClientTest, TwoThreadsPostingAtOnceEachReadTheirOwnStatus) {
  // One client is shared on purpose: the stored status must belong to the posting thread, not to
  // the client as a whole.
  CurlHttpClient client;
  // Each request waits at the server until both are in flight, so they really overlap.
  ASSERT_TRUE(TheEnv().collector.Control(JsonObject{{"rendezvous", 2}, {"inflight", 0}}));
  // Neither start value can pass the checks below: 0 is not an expected status and -1 is not
  // CURLE_OK, so a thread that did nothing is noticed.
  int codes[2] = {0, 0};
  int results[2] = {-1, -1};
  // Thread 0 asks for 201 and thread 1 for 202. Each writes only its own array slots, which are
  // read after the joins, so no lock is needed. The status must be fetched inside the thread that
  // posted.
  auto run = [&](int i) {
    results[i] = client.Post(Url("/collect?status=" + std::to_string(201 + i)), kHeader, "b");
    codes[i] = client.GetResponseCode();
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(results[0], CURLE_OK);
  EXPECT_EQ(results[1], CURLE_OK);
  EXPECT_EQ(codes[0], 201);
  EXPECT_EQ(codes[1], 202);
  EXPECT_EQ(client.GetResponseCode(), 0);  // this thread posted nothing
}

// Misbehaving servers: each ends with the library's code, within the time limit, and the
// thread's earlier answer stays in place.
TEST_F(CurlHttpClientTest, BrokenAnswersFailWithTheLibraryCodeAndKeepTheEarlierResponse) {
  // Pairs a collector mode with the libcurl code it must lead to. libcurl reports a reply that
  // does not start like HTTP as an unsupported protocol when HTTP/0.9 replies are not allowed.
  struct Case {
    JsonObject state;
    CURLcode expected;
  } cases[] = {
      {JsonObject{{"mode", "reset"}}, CURLE_RECV_ERROR},
      {JsonObject{{"mode", "close"}}, CURLE_GOT_NOTHING},
      {JsonObject{{"mode", "garbage"}}, CURLE_UNSUPPORTED_PROTOCOL},
      {JsonObject{{"mode", "hang"}}, CURLE_OPERATION_TIMEDOUT},
  };
  // The one-second total limit matters for "hang", which ends only by time-out; it stays far below
  // the ten seconds allowed per case.
  CurlHttpClient client({.connectTimeoutSec = 1, .timeoutSec = 1});
  // Stores 203 for this thread. No later post here asks for that status, so reading it again shows
  // that a failed post left the stored answer alone.
  ASSERT_EQ(client.Post(Url("/collect?status=203"), kHeader, "x"), CURLE_OK);
  for (const auto& c : cases) {
    ASSERT_TRUE(TheEnv().collector.Control(c.state));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Post(Url("/collect"), kHeader, "x"), c.expected) << c.state;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.state;
    EXPECT_EQ(client.GetResponseCode(), 203) << c.state;
  }
  // Lets the server finish the request it still holds from the "hang" case, which the client has
  // already given up.
  TheEnv().collector.Control(JsonObject{{"release", true}});
}

TEST_F(CurlHttpClientTest, SilentServerEndsAtTheTotalTimeLimit) {
  ASSERT_TRUE(TheEnv().collector.Control(JsonObject{{"mode", "hang"}}));
  // The connect limit is far above the total limit, so an end after about 2 seconds can only come
  // from the total one.
  CurlHttpClient client({.connectTimeoutSec = 30, .timeoutSec = 2});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Post(Url("/collect"), kHeader, "x"), CURLE_OPERATION_TIMEDOUT);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 100 ms for timer differences; the upper one stays well below the
  // 30-second connect limit.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(10));
  TheEnv().collector.Control(JsonObject{{"release", true}});
}

// The transfer policy every client shares: a redirect may not leave the web (ftp://) nor lower
// the scheme (https to http). Neither target is reached, and the thread's earlier answer stays.
TEST_F(CurlHttpClientTest, RedirectsNeverLeaveTheWebNorLowerTheScheme) {
  vqtest::TcpListener ftp;
  ASSERT_TRUE(ftp.Started());
  vqtest::TestServer& plain = *TheEnv().proxy;  // a plain HTTP server that answers every path
  struct Case {
    const char* name;
    std::string location;
  };
  // The collector is reached over TLS, so the plain server's address is a step down in scheme.
  // Both targets really listen, so a redirect that was followed would leave a trace.
  const Case cases[] = {
      {"ftp", "ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/collect"},
      {"http", plain.BaseUrl() + "/collect"},
  };
  CurlHttpClient client({.connectTimeoutSec = 2, .timeoutSec = 3});
  ASSERT_EQ(client.Post(Url("/collect?status=203"), kHeader, "x"), CURLE_OK);
  for (const Case& c : cases) {
    ASSERT_TRUE(TheEnv().collector.Control(
        JsonObject{{"mode", "redirect"}, {"status", 302}, {"location", c.location}}));
    // The plain server is the shared proxy and may hold requests from earlier cases, so only a
    // change in the count matters.
    const size_t before = plain.Requests().size();
    // libcurl gives this code when a redirect names a scheme outside the permitted ones.
    EXPECT_EQ(client.Post(Url("/collect"), kHeader, "x"), CURLE_UNSUPPORTED_PROTOCOL) << c.name;
    EXPECT_EQ(client.GetResponseCode(), 203) << c.name;
    EXPECT_EQ(plain.Requests().size(), before) << c.name;
  }
  EXPECT_FALSE(ftp.SomeoneConnected());
}

// A collector that streams an endless answer: the request ends at the body cap, long before its
// time limit, on the analytics and the GA4 path alike; the thread's earlier answer stays.
TEST_F(CurlHttpClientTest, AnEndlessAnswerEndsAtTheBodyCap) {
  // Without a body cap the endless answer would run into the 5-second limit and give
  // CURLE_OPERATION_TIMEDOUT, so the code checked below tells the two ends apart.
  CurlHttpClient client({.connectTimeoutSec = 5, .timeoutSec = 5});
  ASSERT_EQ(client.Post(Url("/collect?status=203"), kHeader, "x"), CURLE_OK);
  ASSERT_TRUE(TheEnv().collector.Control(JsonObject{{"mode", "endless"}}));
  for (const char* path : {"/collect", "/g/collect"}) {
    EXPECT_EQ(client.Post(Url(path), kHeader, "x"), CURLE_FILESIZE_EXCEEDED) << path;
    EXPECT_EQ(client.GetResponseCode(), 203) << path;
  }
}

TEST_F(CurlHttpClientTest, ProxyCarriesEveryLaterRequest) {
  CurlHttpClient client;
  client.SetProxy(TheEnv().proxy->BaseUrl());
  const size_t before = TheEnv().proxy->Requests().size();
  ASSERT_EQ(client.Post(Url("/collect"), kHeader, "x"), CURLE_OK);
  EXPECT_EQ(client.GetResponseCode(), 200);
  auto tunnels = TheEnv().proxy->Requests();
  // Must hold before back() is used, and shows that one post opened one tunnel.
  ASSERT_EQ(tunnels.size(), before + 1);
  // For an https address the proxy gets a CONNECT with host and port only; the "/collect" path
  // travels inside the tunnel.
  EXPECT_EQ(tunnels.back().method, "CONNECT");
  EXPECT_EQ(tunnels.back().path, TheEnv().collector.HostPort());
}

TEST_F(CurlHttpClientTest, UnreachableProxyFailsEveryRequest) {
  CurlHttpClient client;
  // Nothing is expected to listen on this port, so the connection fails at once. The post must
  // then fail and not fall back to a direct connection.
  client.SetProxy("127.0.0.1:1");
  const int rc = client.Post(Url("/collect"), kHeader, "x");
  EXPECT_TRUE(rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY) << rc;
}

TEST_F(CurlHttpClientTest, UsersProxyCarriesRequestsUnlessTheClientHasItsOwn) {
  const std::string proxyUrl = TheEnv().proxy->BaseUrl();
  struct Case {
    const char* name;
    bool environment;      // https_proxy names the proxy
    bool desktop;          // the desktop's settings name it
    const char* ownProxy;  // SetProxy (proxy.txt), or none
    int tunnels;           // CONNECTs the proxy receives
    bool succeeds;
  };
  // In the last row the environment and the desktop both name the working proxy, but the client's
  // own setting points to a dead port: no CONNECT arrives and the post fails.
  const Case cases[] = {
      {"no proxy", false, false, nullptr, 0, true},
      {"environment", true, false, nullptr, 1, true},
      {"desktop", false, true, nullptr, 1, true},
      {"the client's own proxy wins", true, true, "127.0.0.1:1", 0, false},
  };
  for (const Case& c : cases) {
    if (c.environment) setenv("https_proxy", proxyUrl.c_str(), 1);
    // Replaces the desktop lookup for one row, so the machine's real settings do not decide the
    // result. It is declared before the client and therefore outlives it.
    vqtest::ScopedOverride<device::DesktopProxyLookup> desktop{
        device::GetDesktopProxyLookup, device::SetDesktopProxyLookup, [&](const std::string&) {
          device::DesktopProxyAnswer answer;
          if (c.desktop) answer.proxy = proxyUrl;
          return answer;
        }};
    CurlHttpClient client;
    if (c.ownProxy) client.SetProxy(c.ownProxy);
    const size_t before = TheEnv().proxy->Requests().size();
    const int rc = client.Post(Url("/collect"), kHeader, "x");
    // Cleared before the checks, because a failing ASSERT leaves the function and the variable
    // would stay set for later cases.
    unsetenv("https_proxy");
    EXPECT_EQ(rc == CURLE_OK, c.succeeds) << c.name << ": " << rc;
    const auto requests = TheEnv().proxy->Requests();
    ASSERT_EQ(requests.size(), before + static_cast<size_t>(c.tunnels)) << c.name;
    if (c.tunnels > 0) {
      EXPECT_EQ(requests.back().path, TheEnv().collector.HostPort()) << c.name;
    }
  }
}

TEST_F(CurlHttpClientTest, ServerOutsideTheTrustedCaIsRefused) {
  // The variable must already be set, since a string cannot be built from null. The value is
  // copied because setenv may invalidate the pointer getenv returned.
  const std::string ca = std::getenv("VQ_CA_BUNDLE");
  // An empty bundle file trusts nobody: verification is on.
  const std::string empty = TheEnv().Path("empty.pem");
  telemetry_test::WriteFile(empty, "");
  setenv("VQ_CA_BUNDLE", empty.c_str(), 1);
  CurlHttpClient client;
  const int rc = client.Post(Url("/collect"), kHeader, "x");
  // Restored before the check, so later cases can verify the collector again. Either code below is
  // accepted: the empty file may be rejected itself, or the server's certificate may find no
  // issuer.
  setenv("VQ_CA_BUNDLE", ca.c_str(), 1);
  EXPECT_TRUE(rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE) << rc;
}

TEST_F(CurlHttpClientTest, ErrorLogIsWrittenOnlyIntoAnExistingLogsFolder) {
  const std::string work = TheEnv().Path("work");
  std::filesystem::create_directories(work);
  const std::string logs = work + "/Logs";
  // The folder is static and so shared by clients; it has to be cleared again at the end of the
  // case.
  CurlHttpClient::SetErrorLogFolder(work);
  CurlHttpClient client;
  client.SetProxy("127.0.0.1:1");
  // No folder: the entry is dropped and the folder is not created.
  ASSERT_NE(client.Post(Url("/collect"), kHeader, "secret-body"), CURLE_OK);
  EXPECT_FALSE(std::filesystem::exists(logs));

  std::filesystem::create_directories(logs);
  const int rc = client.Post(Url("/collect"), kHeader, "secret-body");
  ASSERT_NE(rc, CURLE_OK);
  const std::string log = telemetry_test::ReadFile(logs + "/.log");
  // "[year/month/day-hour:minute:second] " without leading zeros, then the message.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, consumed = 0;
  // Six is the number of date and time fields; %n stores a position and is not counted in the
  // result.
  ASSERT_EQ(
      std::sscanf(log.c_str(), "[%d/%d/%d-%d:%d:%d] %n", &y, &mo, &d, &h, &mi, &se, &consumed), 6)
      << log;
  EXPECT_GE(y, 2024);
  // Rebuilding the stamp from the parsed numbers reveals leading zeros: "03" parses as 3 and is
  // written back as "3", so the comparison below would fail.
  const std::string stamp = "[" + std::to_string(y) + "/" + std::to_string(mo) + "/" +
                            std::to_string(d) + "-" + std::to_string(h) + ":" + std::to_string(mi) +
                            ":" + std::to_string(se) + "] ";
  // Compares the whole file, so it also shows that the first failed post left no entry.
  EXPECT_EQ(log, stamp + "Failed to perform request [" + std::to_string(rc) + "]\n");
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(CurlHttpClient::ErrorLogPath(), logs + "/.log");
  // The next case expects an empty ErrorLogPath(), so the folder must not stay set.
  CurlHttpClient::SetErrorLogFolder("");
}

// Beside the executable, in a folder others can write, a "Logs/.log" link planted by another
// user leads anywhere: the error log is never written there, only in the working folder, and
// never through a link.
TEST_F(CurlHttpClientTest, ErrorLogNeverGoesBesideTheExecutableOrThroughALink) {
  const std::string victim = TheEnv().Path("victim.conf");
  // The text is the evidence: a write through either link would change it, and the last line of
  // the case checks it after both failed posts.
  telemetry_test::WriteFile(victim, "keep me\n");
  std::filesystem::create_directories(TheEnv().BinDir() + "/Logs");
  std::filesystem::create_symlink(victim, TheEnv().BinDir() + "/Logs/.log");
  CurlHttpClient client;
  client.SetProxy("127.0.0.1:1");
  EXPECT_EQ(CurlHttpClient::ErrorLogPath(), "");  // no working folder given yet
  ASSERT_NE(client.Post(Url("/collect"), kHeader, "x"), CURLE_OK);

  const std::string work = TheEnv().Path("work-linked");
  std::filesystem::create_directories(work + "/Logs");
  std::filesystem::create_symlink(victim, work + "/Logs/.log");
  CurlHttpClient::SetErrorLogFolder(work);
  ASSERT_NE(client.Post(Url("/collect"), kHeader, "x"), CURLE_OK);
  CurlHttpClient::SetErrorLogFolder("");
  EXPECT_EQ(telemetry_test::ReadFile(victim), "keep me\n");
}

}  // namespace
