#include "platform/SingleInstance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Process.h"
#include "PlatformTestSupport.h"

namespace {

using namespace platform;
using vqtest::Sandbox;

TEST(SingleInstance, SecondInstanceAsksTheFirstToRaise) {
  Sandbox box;
  SingleInstanceServer first;
  ASSERT_TRUE(first.Listen("VQ_UI_Frame_42"));
  ASSERT_GE(first.Fd(), 0);
  EXPECT_EQ(SingleInstanceSocketPath("VQ_UI_Frame_42"), box.Path("run/vq-ui-VQ_UI_Frame_42.sock"));

  SingleInstanceServer second;
  EXPECT_FALSE(second.Listen("VQ_UI_Frame_42"));
  EXPECT_EQ(second.Fd(), -1);

  // The first instance serves requests from its event loop through the descriptor.
  std::atomic<bool> asked{false};
  std::thread client([&] { asked = AskRunningInstanceToRaise("VQ_UI_Frame_42"); });
  // (The failed Listen above left its liveness probe waiting too: like an event loop, serve
  // whatever arrives until the raise request came.)
  bool raised = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!raised && std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {first.Fd(), POLLIN, 0};
    if (::poll(&p, 1, 1000) == 1) raised = first.AcceptRaiseRequest();
  }
  EXPECT_TRUE(raised);
  client.join();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(first.AcceptRaiseRequest());  // nothing waiting: returns at once

  // Another class is not served by it.
  EXPECT_FALSE(AskRunningInstanceToRaise("VQ_UI_Frame_43", 200));
  SingleInstanceServer other;
  EXPECT_TRUE(other.Listen("VQ_UI_Frame_43"));
}

TEST(SingleInstance, CallbackThread) {
  Sandbox box;
  // Declared outside the block because the server's thread increments it through a reference, so
  // it must outlive the server.
  std::atomic<int> raised{0};
  {
    SingleInstanceServer server;
    ASSERT_TRUE(server.Listen("VQ_UI_Frame"));
    ASSERT_TRUE(server.StartThread([&] { ++raised; }));
    EXPECT_TRUE(AskRunningInstanceToRaise("VQ_UI_Frame"));
    EXPECT_TRUE(AskRunningInstanceToRaise("VQ_UI_Frame"));
    // The callback runs on another thread, so the count is waited for rather than read at once.
    EXPECT_TRUE(platform_test::WaitUntil([&] { return raised == 2; }));
  }
  // Gone with the server: the socket is removed and nobody answers.
  EXPECT_FALSE(platform_test::Exists(SingleInstanceSocketPath("VQ_UI_Frame")));
  EXPECT_FALSE(AskRunningInstanceToRaise("VQ_UI_Frame", 200));
}

TEST(SingleInstance, CrashedInstanceLeavesNoObstacle) {
  Sandbox box;
  const std::string ready = box.Path("ready");
  int pid = SpawnProcess({platform_test::HelperPath(), "listen", "VQ_UI_Frame_5", ready});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(platform_test::WaitUntil([&] { return platform_test::Exists(ready); }));
  SingleInstanceServer mine;
  EXPECT_FALSE(mine.Listen("VQ_UI_Frame_5"));  // the helper is alive
  ASSERT_TRUE(TerminateProcess(pid));
  // A killed process always ends, but how soon depends on the machine (one in the middle of a
  // disk flush ends when the flush returns): wait for it without a limit of our own.
  ASSERT_EQ(WaitProcess(pid, -1), WaitResult::kExited);
  EXPECT_TRUE(platform_test::Exists(SingleInstanceSocketPath("VQ_UI_Frame_5")));  // left behind
  EXPECT_FALSE(AskRunningInstanceToRaise("VQ_UI_Frame_5", 200));
  EXPECT_TRUE(mine.Listen("VQ_UI_Frame_5"));
}

TEST(SingleInstance, MalformedRequestsAreIgnored) {
  Sandbox box;
  SingleInstanceServer server;
  ASSERT_TRUE(server.Listen("VQ_UI_Frame_9"));
  // "RAISE" lacks its final newline and the empty string sends nothing, so neither is a complete
  // request.
  for (const std::string& request :
       {std::string("HELLO\n"), std::string("RAISE"), std::string("")}) {
    int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = SingleInstanceSocketPath("VQ_UI_Frame_9");
    // The extra byte copies the terminating NUL.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The kernel queues the connection on the listening socket, so connect succeeds before the
    // server accepts and one thread can play both sides.
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (!request.empty()) {
      ASSERT_EQ(::send(c, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    }
    ::shutdown(c, SHUT_WR);
    EXPECT_FALSE(server.AcceptRaiseRequest()) << request;
    ::close(c);
  }
}

TEST(SingleInstance, ClassNamesOfAnyLengthAndCharacters) {
  Sandbox box;
  // 312 characters, far more than a socket address can hold.
  const std::string long_class = "VQ_UI_Frame_" + std::string(300, '7');
  const std::string odd_class = "../VQ UI/Frame";
  SingleInstanceServer a, b;
  ASSERT_TRUE(a.Listen(long_class));
  ASSERT_TRUE(b.Listen(odd_class));
  ASSERT_TRUE(a.StartThread([] {}));
  ASSERT_TRUE(b.StartThread([] {}));
  EXPECT_TRUE(AskRunningInstanceToRaise(long_class));
  EXPECT_TRUE(AskRunningInstanceToRaise(odd_class));
  EXPECT_LT(SingleInstanceSocketPath(long_class).size(), sizeof(sockaddr_un::sun_path));
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(SingleInstanceSocketPath(odd_class).rfind(box.Path("run/"), 0), 0u);
}

}  // namespace
