// Display metrics against a real X server (Xvfb) started for the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/SystemInfo.h"
#include "PlatformTestSupport.h"

extern char** environ;

namespace {

using namespace platform;

// Xvfb on a free display number, which it reports through -displayfd.
class Xvfb {
 public:
  explicit Xvfb(const std::string& screen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // The server writes its display number to its standard output, which is the pipe (programs
    // started through SpawnProcess get no descriptor but the standard streams).
    // -noreset: a desktop server always has other clients; without them Xvfb would reset after
    // each of our connections closes and refuse the next one meanwhile.
    std::vector<std::string> args = {"Xvfb", "-displayfd", "1",   "-screen", "0",
                                     screen, "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    struct pollfd p = {fds[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&p, 1, 20000) == 1) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ <= 0) return;
    // Asked to end, the server removes its socket and lock file below /tmp; killed, it cannot.
    ::kill(pid_, SIGTERM);
    if (WaitProcess(pid_, 10000) != WaitResult::kExited) {
      TerminateProcess(pid_);
      WaitProcess(pid_, 10000);
    }
  }
  const std::string& Display() const { return display_; }

 private:
  int pid_ = -1;
  std::string display_;
};

TEST(DisplayMetrics, ReadsTheMonitorOfARealDisplay) {
  vqtest::Sandbox box;
  Xvfb server("1280x800x24");
  ASSERT_FALSE(server.Display().empty()) << "Xvfb (scripts/packages.txt) did not start";
  ::setenv("DISPLAY", server.Display().c_str(), 1);
  ::setenv("GDK_BACKEND", "x11", 1);

  DisplayMetrics m = GetDisplayMetrics();
  EXPECT_EQ(m.width, 1280);
  EXPECT_EQ(m.height, 800);
  EXPECT_EQ(m.scale, 1.0);

  // Scaled desktop: the display mode stays in device pixels, the scale is reported.
  ::setenv("GDK_SCALE", "2", 1);
  m = GetDisplayMetrics();
  ::unsetenv("GDK_SCALE");
  EXPECT_EQ(m.width, 1280);
  EXPECT_EQ(m.height, 800);
  EXPECT_EQ(m.scale, 2.0);

  // A display that does not answer gives the empty metrics.
  ::setenv("DISPLAY", ":9999", 1);
  m = GetDisplayMetrics();
  EXPECT_EQ(m.width, 0);
  EXPECT_EQ(m.height, 0);
  EXPECT_EQ(m.scale, 1.0);
  ::unsetenv("GDK_BACKEND");
}

}  // namespace
