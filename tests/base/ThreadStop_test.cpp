// The stop request of a thread's work: seen only on the thread it was given to, for as long as
// its scope lives.
#include "base/ThreadStop.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ThreadStopTest, TheTokenBelongsToItsThreadAndItsScope) {
  EXPECT_FALSE(base::ThreadStopToken().stop_possible()) << "a thread starts without a token";
  std::stop_source install;
  {
    const base::ScopedThreadStopToken scope(install.get_token());
    install.request_stop();
    EXPECT_TRUE(base::ThreadStopRequested());
    // Another thread (the telemetry sender, say) is not stopped by it.
    bool otherStopped = true;
    std::thread([&] { otherStopped = base::ThreadStopRequested(); }).join();
    EXPECT_FALSE(otherStopped);
    {
      // Work inside that runs for another requester (a token that is not stopped).
      std::stop_source inner;
      const base::ScopedThreadStopToken innerScope(inner.get_token());
      EXPECT_FALSE(base::ThreadStopRequested());
    }
    EXPECT_TRUE(base::ThreadStopRequested()) << "the outer token is back";
  }
  EXPECT_FALSE(base::ThreadStopToken().stop_possible());
}

}  // namespace
