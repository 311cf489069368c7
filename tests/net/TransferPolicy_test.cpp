// The transfer policy every client shares, on a bare handle against loopback servers: which
// redirects are followed, the time limit, the capped body, TLS verification.
#include "net/TransferPolicy.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "base/ThreadStop.h"
#include "net/CappedBody.h"
#include "net/EasyHandle.h"
#include "net/TextTransfer.h"
#include "platform/EnvironmentSettings.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TcpListener.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitUntil.h"

namespace {

using vqtest::JsonObject;

// The servers of the suite: the https origin, a second https server, a plain one.
struct Servers {
  // Declared first, so it is there before the servers start and is destroyed after they stop.
  vqtest::Sandbox box;
  vqtest::TestServer origin;
  vqtest::TestServer target;
  vqtest::TestServer plain{{.plain = true}};
  // The body runs once the servers are constructed, so the CA file's path is known. The second
  // https server is verified against the same file.
  Servers() { box.Set(platform::env::kCaBundle, origin.CaFile()); }
};

// Starts the servers once and shares them among the tests. Modes set by one test would carry over
// to the next, so each SetUp puts all three back to a plain 200 with the body "final".
class TransferPolicyTest : public ::testing::Test {
 protected:
  // Runs once per suite: the parameterized suite derived from this class fills the same pointer
  // with servers of its own.
  static void SetUpTestSuite() { servers_ = std::make_unique<Servers>(); }
  static void TearDownTestSuite() { servers_.reset(); }
  void SetUp() override {
    for (vqtest::TestServer* s : {&Origin(), &Target(), &Plain()}) {
      ASSERT_TRUE(s->Started()) << s->Error();
      ASSERT_TRUE(s->Control(JsonObject{{"mode", "respond"}, {"status", 200}, {"body", "final"}}));
    }
  }
  // Lets go of a request the hang mode may still be holding, so it does not reach into the next
  // test.
  void TearDown() override { Origin().Control(JsonObject{{"release", true}}); }

  static vqtest::TestServer& Origin() { return servers_->origin; }
  static vqtest::TestServer& Target() { return servers_->target; }
  static vqtest::TestServer& Plain() { return servers_->plain; }

  // Uses a new handle for each call, so no option or open connection carries over from an earlier
  // transfer.
  static net::TextAnswer Get(const std::string& url, net::TransferLimits limits = {},
                             size_t cap = net::kAnswerCap) {
    net::EasyHandle curl(curl_easy_init());
    return net::FetchText(curl.get(), {.url = url, .limits = limits, .maxBodyBytes = cap});
  }

 private:
  static std::unique_ptr<Servers> servers_;
};

std::unique_ptr<Servers> TransferPolicyTest::servers_;

TEST(RedirectRule, AnHttpsTransferStaysOnHttpsAndNothingButTheWebIsFetched) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  // From https only https is allowed; from http both are. The case of the scheme does not matter,
  // and a target without a scheme is refused.
  const Case cases[] = {
      {"https://a.example/p", "https://b.example/q", true},
      {"https://a.example/p", "http://b.example/q", false},
      {"HTTPS://a.example/p", "HTTP://b.example/q", false},
      {"http://a.example/p", "https://b.example/q", true},
      {"http://a.example/p", "http://b.example/q", true},
      {"http://a.example/p", "HTTPS://b.example/q", true},
      {"https://a.example/p", "ftp://b.example/q", false},
      {"http://a.example/p", "ftp://b.example/q", false},
      {"http://a.example/p", "file:///etc/passwd", false},
      {"http://a.example/p", "b.example/q", false},  // a Location is made absolute first
  };
  for (const Case& c : cases)
    EXPECT_EQ(net::MayRedirect(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
  // The protocol list follows from the scheme of the starting address alone, again in any case.
  EXPECT_STREQ(net::RedirectProtocols("https://a.example/"), "https");
  EXPECT_STREQ(net::RedirectProtocols("Https://a.example/"), "https");
  EXPECT_STREQ(net::RedirectProtocols("http://a.example/"), "http,https");
}

// Runs the redirect cases with the protocol list options (libcurl 7.85 and later) and with the
// bitmask options an older libcurl only knows.
class TransferPolicyFormTest : public TransferPolicyTest,
                               public ::testing::WithParamInterface<net::ProtocolOptionForm> {
 protected:
  void SetUp() override {
    TransferPolicyTest::SetUp();
    // The form is set for the whole process rather than for one handle, so TearDown has to put it
    // back for the tests that follow.
    net::SetProtocolOptionForm(GetParam());
  }
  void TearDown() override {
    net::SetProtocolOptionForm(net::ProtocolOptionForm::kAuto);
    TransferPolicyTest::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, TransferPolicyFormTest,
                         ::testing::Values(net::ProtocolOptionForm::kAuto,
                                           net::ProtocolOptionForm::kBitmask),
                         [](const auto& param) {
                           // The argument describes the test instance, and its param field holds
                           // the value. GoogleTest puts the returned text into the test's name,
                           // where just letters, digits and underscores fit.
                           return param.param == net::ProtocolOptionForm::kAuto ? "ListOptions"
                                                                                : "BitmaskOptions";
                         });

TEST_P(TransferPolicyFormTest, RedirectsKeepOrRaiseTheSchemeAndNeverLeaveTheWeb) {
  // Speaks no FTP; it is there to notice whether anyone connects at all.
  vqtest::TcpListener ftp;
  ASSERT_TRUE(ftp.Started());
  struct Case {
    const char* name;
    vqtest::TestServer* from;
    std::string location;
    CURLcode expected;
    vqtest::TestServer* reached;  // the server that must (or, when refused, must not) be asked
  };
  const Case cases[] = {
      {"https to https", &Origin(), Target().BaseUrl() + "/final", CURLE_OK, &Target()},
      {"http to https", &Plain(), Target().BaseUrl() + "/final", CURLE_OK, &Target()},
      {"https to http", &Origin(), Plain().BaseUrl() + "/final", CURLE_UNSUPPORTED_PROTOCOL,
       &Plain()},
      {"https to ftp", &Origin(), "ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/x",
       CURLE_UNSUPPORTED_PROTOCOL, nullptr},
      {"http to ftp", &Plain(), "ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/x",
       CURLE_UNSUPPORTED_PROTOCOL, nullptr},
      {"https to a file", &Origin(), "file:///etc/passwd", CURLE_UNSUPPORTED_PROTOCOL, nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.from->Control(
        JsonObject{{"mode", "redirect"}, {"status", 302}, {"location", c.location}}));
    // The request lists grow over the whole suite, so only the difference counts.
    const size_t before = c.reached != nullptr ? c.reached->Requests().size() : 0;
    const net::TextAnswer answer =
        Get(c.from->BaseUrl() + "/start", {.connectTimeoutSec = 2, .timeoutSec = 5});
    // Back to direct answers before the next row, where this server may be the target: the plain
    // one redirects in the second row and is the target in the third.
    c.from->Control(JsonObject{{"mode", "respond"}});
    EXPECT_EQ(answer.code, c.expected) << c.name;
    if (c.expected == CURLE_OK) {
      EXPECT_EQ(answer.status, 200) << c.name;
      EXPECT_EQ(answer.body, "final") << c.name;
    } else {
      EXPECT_EQ(answer.status, 302) << c.name;  // the redirect was the last answer
    }
    if (c.reached != nullptr) {
      // One more request when the redirect is followed and none when it is refused, which shows
      // that the refusal comes before the target is asked.
      EXPECT_EQ(c.reached->Requests().size(), before + (c.expected == CURLE_OK ? 1 : 0)) << c.name;
    }
  }
  // Covers the two ftp rows, which have no server whose requests could be counted.
  EXPECT_FALSE(ftp.SomeoneConnected());
}

// A program the installer starts (the package, the product) must not inherit a connection.
TEST_F(TransferPolicyTest, ConnectionsAreOpenedCloseOnExec) {
  net::EasyHandle curl(curl_easy_init());
  // Applies the policy directly instead of fetching a text, because the test needs the handle
  // while its connection is open.
  ASSERT_EQ(net::ApplyTransferPolicy(curl.get(), Origin().BaseUrl() + "/", {}), CURLE_OK);
  // libcurl copies string options, so the temporary string may end with this statement.
  curl_easy_setopt(curl.get(), CURLOPT_URL, (Origin().BaseUrl() + "/").c_str());
  // Makes the perform call stop once connected, without sending a request, so the socket stays
  // available for the query below.
  curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
  ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
  curl_socket_t fd = CURL_SOCKET_BAD;
  ASSERT_EQ(curl_easy_getinfo(curl.get(), CURLINFO_ACTIVESOCKET, &fd), CURLE_OK);
  ASSERT_NE(fd, CURL_SOCKET_BAD);
  const int flags = fcntl(fd, F_GETFD);
  // Must precede the mask test: a failed call returns -1, which has every bit set and would look
  // like close-on-exec.
  ASSERT_GE(flags, 0);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
}

TEST_F(TransferPolicyTest, AtMostFiveRedirectsAreFollowed) {
  // The relative location leads back to the same server, which redirects again, so the chain ends
  // only at the client's limit.
  ASSERT_TRUE(
      Origin().Control(JsonObject{{"mode", "redirect"}, {"status", 302}, {"location", "/again"}}));
  const size_t before = Origin().Requests().size();
  const net::TextAnswer answer = Get(Origin().BaseUrl() + "/start");
  EXPECT_EQ(answer.code, CURLE_TOO_MANY_REDIRECTS);
  // The first request plus one for each redirect followed; the one beyond the limit is not
  // requested any more.
  EXPECT_EQ(Origin().Requests().size(), before + 1 + static_cast<size_t>(net::kMaxRedirects));
}

TEST_F(TransferPolicyTest, ASilentServerEndsAtTheTimeLimit) {
  // Holding has to be switched on again here, because each TearDown leaves the server in the
  // released state.
  ASSERT_TRUE(Origin().Control(JsonObject{{"mode", "hang"}, {"release", false}}));
  const auto start = std::chrono::steady_clock::now();
  const net::TextAnswer answer =
      Get(Origin().BaseUrl() + "/", {.connectTimeoutSec = 5, .timeoutSec = 1});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer.code, CURLE_OPERATION_TIMEDOUT);
  // The lower bound shows that the transfer really waited, with 100 ms to spare below the
  // one-second limit; the upper one is wide enough for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));
}

// A stop of the thread's work (the window closed) ends a transfer that waits on a silent server
// at once, long before its time limit; a transfer of another thread goes on.
TEST_F(TransferPolicyTest, AStoppedThreadsTransferEndsAtOnce) {
  ASSERT_TRUE(Origin().Control(JsonObject{{"mode", "hang"}, {"release", false}}));
  const size_t before = Origin().Requests().size();
  std::stop_source install;
  // Each is written by its own thread and read only after that thread was joined.
  net::TextAnswer stopped, other;
  std::thread installThread([&] {
    // The token applies to the thread that creates this scope, so it is made inside the thread and
    // before the transfer starts.
    const base::ScopedThreadStopToken scope(install.get_token());
    stopped = Get(Origin().BaseUrl() + "/", {.connectTimeoutSec = 5, .timeoutSec = 60});
  });
  std::thread otherThread(
      [&] { other = Get(Origin().BaseUrl() + "/", {.connectTimeoutSec = 5, .timeoutSec = 2}); });
  // Both requests are under way (the stop then ends one in flight, not one about to start).
  EXPECT_TRUE(vqtest::WaitUntil([&] { return Origin().Requests().size() >= before + 2; },
                                std::chrono::seconds(20)));
  const auto start = std::chrono::steady_clock::now();
  install.request_stop();
  installThread.join();
  // Taken before the other thread is joined, so that its two-second wait is not counted.
  const auto took = std::chrono::steady_clock::now() - start;
  otherThread.join();
  EXPECT_EQ(stopped.code, CURLE_ABORTED_BY_CALLBACK);
  // Far below the 60 seconds the transfer could have run, yet roomy for a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(20)) << "the stopped transfer ran on";
  EXPECT_EQ(other.code, CURLE_OPERATION_TIMEDOUT) << "the other thread's transfer was stopped too";
}

// An endless body, announced or not, ends the transfer at the cap, long before its time limit,
// and nothing of it is kept; an answer of exactly the cap is whole.
TEST_F(TransferPolicyTest, AnAnswerPastTheCapEndsTheTransferAndKeepsNothing) {
  struct Case {
    const char* name;
    JsonObject state;
    CURLcode expected;
    std::string body;
  };
  // As long as the cap passed to Get below, so one more byte makes 4097 and goes over it.
  const std::string exact(4096, 'b');
  const Case cases[] = {
      {"endless", JsonObject{{"mode", "endless"}}, CURLE_FILESIZE_EXCEEDED, ""},
      {"announced", JsonObject{{"mode", "endless"}, {"length", 1099511627776}},
       CURLE_FILESIZE_EXCEEDED, ""},
      {"one byte over", JsonObject{{"mode", "respond"}, {"body", exact + "b"}},
       CURLE_FILESIZE_EXCEEDED, ""},
      {"exactly the cap", JsonObject{{"mode", "respond"}, {"body", exact}}, CURLE_OK, exact},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Origin().Control(c.state));
    const auto start = std::chrono::steady_clock::now();
    const net::TextAnswer answer =
        Get(Origin().BaseUrl() + "/", {.connectTimeoutSec = 5, .timeoutSec = 5}, 4096);
    // The code tells which limit acted: had the five seconds run out first, it would be a timeout
    // and not an exceeded size.
    EXPECT_EQ(answer.code, c.expected) << c.name;
    EXPECT_EQ(answer.body, c.body) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.name;
  }
}

TEST_F(TransferPolicyTest, ServersOutsideTheConfiguredCaAreRefused) {
  vqtest::Sandbox box;  // VQ_CA_BUNDLE unset: the system's CAs, which never signed the test CA
  const std::string empty = box.Path("empty.pem");
  vqtest::WriteFile(empty, "");
  // The first pass leaves the setting alone and the second names an empty file. The order matters,
  // because the setting is not taken back within the loop.
  for (const char* bundle : {"", empty.c_str()}) {
    if (*bundle != '\0') box.Set(platform::env::kCaBundle, bundle);
    const net::TextAnswer answer = Get(Origin().BaseUrl() + "/");
    // An empty bundle may be rejected as a file or may load and then match no certificate, so both
    // codes count as a refusal.
    EXPECT_TRUE(answer.code == CURLE_PEER_FAILED_VERIFICATION ||
                answer.code == CURLE_SSL_CACERT_BADFILE)
        << bundle << ": " << answer.code;
  }
}

TEST_F(TransferPolicyTest, TheCallersProxyCarriesTheTransfer) {
  // The plain server is a CONNECT proxy to loopback targets.
  net::EasyHandle curl(curl_easy_init());
  const size_t before = Plain().Requests().size();
  const net::TextAnswer answer =
      net::FetchText(curl.get(), {.url = Target().BaseUrl() + "/", .proxy = Plain().BaseUrl()});
  EXPECT_EQ(answer.code, CURLE_OK);
  // All three servers answer "final" here, so the body alone does not tell the way taken; the
  // proxy's request list does.
  EXPECT_EQ(answer.body, "final");
  const auto requests = Plain().Requests();
  // An https address is tunnelled through the proxy: it sees one CONNECT, and the request itself
  // passes inside the encrypted connection.
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().method, "CONNECT");
}

}  // namespace
