// The Retry-After parser, and the value of a real answer read back from the handle.
#include "net/RetryAfter.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "net/EasyHandle.h"
#include "net/TextTransfer.h"
#include "platform/EnvironmentSettings.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestServer.h"

namespace {

using std::chrono::seconds;

// A fixed present turns each date into an exact wait: 07:28:30 against 07:28:00 gives 30 seconds.
TEST(RetryAfter, SecondsOrAnHttpDate) {
  // 2015-10-21 07:28:00 UTC.
  const auto now = std::chrono::system_clock::from_time_t(1445412480);
  struct Case {
    const char* value;
    // No value means the text was not understood, which differs from a wait of zero.
    std::optional<seconds> wait;
  };
  // The one-day limit of 86400 seconds also holds for digits too long for an integer. Malformed
  // numbers are refused as a whole: "1.5" does not become 1.
  const Case cases[] = {
      {"120", seconds(120)},
      {" 7 ", seconds(7)},
      {"0", seconds(0)},
      {"Wed, 21 Oct 2015 07:28:30 GMT", seconds(30)},      // the preferred date form
      {"Wednesday, 21-Oct-15 07:29:00 GMT", seconds(60)},  // the obsolete ones
      {"Wed Oct 21 07:28:05 2015", seconds(5)},
      {"Wed, 21 Oct 2015 07:00:00 GMT", seconds(0)},  // already past
      {"99999999999999999999999", seconds(86400)},    // held at a day
      {"Thu, 01 Jan 2037 00:00:00 GMT", seconds(86400)},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(net::ParseRetryAfter(c.value, now), c.wait) << c.value;
}

TEST(RetryAfter, TheLastAnswerOfATransferTellsIt) {
  vqtest::Sandbox box;
  vqtest::TestServer server;
  ASSERT_TRUE(server.Started()) << server.Error();
  // Has to be set before the first fetch, which verifies the server's certificate against this
  // file.
  box.Set(platform::env::kCaBundle, server.CaFile());
  // Both requests use this handle, so the second one shows that the wait of 42 seconds does not
  // linger.
  net::EasyHandle curl(curl_easy_init());
  ASSERT_TRUE(server.Control(
      vqtest::JsonObject{{"status", 503}, {"headers", vqtest::JsonObject{{"Retry-After", "42"}}}}));
  EXPECT_EQ(net::FetchText(curl.get(), {.url = server.BaseUrl() + "/"}).status, 503);
  EXPECT_EQ(net::LastRetryAfter(curl.get()), seconds(42));
  ASSERT_TRUE(
      server.Control(vqtest::JsonObject{{"status", 200}, {"headers", vqtest::JsonObject{}}}));
  EXPECT_EQ(net::FetchText(curl.get(), {.url = server.BaseUrl() + "/"}).status, 200);
  EXPECT_EQ(net::LastRetryAfter(curl.get()), std::nullopt);
  // A null handle is allowed and tells no wait.
  EXPECT_EQ(net::LastRetryAfter(nullptr), std::nullopt);
}

}  // namespace
