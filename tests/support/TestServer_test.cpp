// The shared loopback server itself: start-up, TLS trust through the throwaway CA, the request
// log, run-time state changes, misbehaviour modes and the CONNECT tunnel.
#include "tests/support/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using vqtest::JsonObject;

// The outcome of one transfer. status stays 0 when no HTTP answer came, so failures are told apart
// by code.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

size_t Collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Sends a POST when post has text, else a GET. The length of post is taken up to its first NUL
// byte, as no size is set. Each call uses a new handle, so no connection or setting carries over
// to the next.
Reply Fetch(const std::string& url, const std::string& ca, const std::string& post = {},
            const std::string& proxy = {}, long timeoutMs = 10000) {
  Reply r;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  if (!post.empty()) curl_easy_setopt(c, CURLOPT_POSTFIELDS, post.c_str());
  r.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_cleanup(c);
  return r;
}

TEST(TestServer, ServesHttpsTrustedThroughItsCaAndLogsRequests) {
  vqtest::TestServer server;
  ASSERT_TRUE(server.Started()) << server.Error();
  Reply r = Fetch(server.BaseUrl() + "/collect?a=1&b=x%20y", server.CaFile(), "{\"k\":1}");
  EXPECT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);

  // Without the CA the certificate is refused: verification is really on.
  Reply untrusted = Fetch(server.BaseUrl() + "/x", "/nonexistent-ca.pem");
  EXPECT_NE(untrusted.code, CURLE_OK);

  // The POST was complete before the second fetch began, so it is entry 0. Its query must come
  // back still percent-encoded, and the lower-case header lookup relies on the map ignoring case.
  auto requests = server.WaitForRequests(1);
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/collect");
  EXPECT_EQ(requests[0].query, "a=1&b=x%20y");
  EXPECT_EQ(requests[0].body, "{\"k\":1}");
  EXPECT_EQ(requests[0].Header("content-length"), "7");
  EXPECT_TRUE(requests[0].tls);
}

TEST(TestServer, StateDrivesTheBuiltInAnswer) {
  vqtest::TestServer server({.initialState = JsonObject{{"status", 503}, {"body", "busy"}}});
  ASSERT_TRUE(server.Started()) << server.Error();
  Reply r = Fetch(server.BaseUrl() + "/", server.CaFile());
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "busy");

  // Each way of misbehaving has to surface as its own libcurl error, so code under test can meet
  // distinct failures.
  struct Case {
    JsonObject state;
    CURLcode expected;
  } cases[] = {
      {JsonObject{{"mode", "reset"}}, CURLE_RECV_ERROR},
      {JsonObject{{"mode", "close"}}, CURLE_GOT_NOTHING},
      {JsonObject{{"mode", "garbage"}}, CURLE_UNSUPPORTED_PROTOCOL},
      {JsonObject{{"mode", "hang"}}, CURLE_OPERATION_TIMEDOUT},
  };
  // Control merges, so each case just overwrites the mode of the one before. The one-second limit
  // is what ends the "hang" case; with the default it would take ten.
  for (const auto& c : cases) {
    ASSERT_TRUE(server.Control(c.state));
    Reply bad = Fetch(server.BaseUrl() + "/", server.CaFile(), {}, {}, 1000);
    EXPECT_EQ(bad.code, c.expected) << c.state << ": " << curl_easy_strerror(bad.code);
  }
  ASSERT_TRUE(server.Control(JsonObject{{"release", true}}));  // frees the hanging handler
}

TEST(TestServer, PlainServerTunnelsConnectToLoopbackTargets) {
  vqtest::TestServer target;
  vqtest::TestServer proxy({.plain = true});
  ASSERT_TRUE(target.Started()) << target.Error();
  ASSERT_TRUE(proxy.Started()) << proxy.Error();
  // TLS runs end to end through the tunnel, so the certificate is checked against the target's CA.
  // The proxy logs only the CONNECT with host and port, while "/through" shows up in the target's
  // log.
  Reply r = Fetch(target.BaseUrl() + "/through", target.CaFile(), {}, proxy.BaseUrl());
  EXPECT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  auto seen = proxy.WaitForRequests(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].path, target.HostPort());
  // at() throws on an empty list, so a request that never arrived fails the test instead of
  // reading past the end.
  EXPECT_EQ(target.WaitForRequests(1).at(0).path, "/through");
}

// Starting with fail at 2, the first two requests get 500 and the third 200. The count must
// therefore survive between requests that arrive on separate connections.
TEST(TestServer, HandlerModuleAnswersAndKeepsState) {
  vqtest::TestServer server({.handler = vqtest::TestsSourcePath("support/example_handler.py"),
                             .initialState = JsonObject{{"fail", 2}}});
  ASSERT_TRUE(server.Started()) << server.Error();
  long statuses[3];
  // Fetch blocks until its answer is in, which fixes the order of the three statuses.
  for (long& s : statuses) s = Fetch(server.BaseUrl() + "/count", server.CaFile()).status;
  EXPECT_EQ(statuses[0], 500);
  EXPECT_EQ(statuses[1], 500);
  EXPECT_EQ(statuses[2], 200);
}

}  // namespace
