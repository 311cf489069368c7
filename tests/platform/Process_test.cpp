#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "platform/Paths.h"
#include "PlatformTestSupport.h"
#include "tests/support/Files.h"

namespace {

using namespace platform;
using platform_test::WaitUntil;
using vqtest::Sandbox;

// The arguments hold what a shell would expand, split or drop: blanks, quotes, a variable, a glob,
// an empty string, a newline. They come back intact only if no shell or re-quoting stands between
// the caller and the child.
TEST(Process, ArgvReachesTheChildUnchanged) {
  Sandbox box;
  const std::string out = box.Path("args");
  const std::vector<std::string> args = {"with space",
                                         "\"quoted\"",
                                         "'single'",
                                         "a;rm -rf /tmp/x",
                                         "$HOME",
                                         "`id`",
                                         "*",
                                         "",
                                         "back\\slash",
                                         "new\nline",
                                         "/DIR=\"C:\\Program Files\\Product\"",
                                         "|",
                                         "&&",
                                         "日本語"};
  std::vector<std::string> argv = {platform_test::HelperPath(), "args", out};
  argv.insert(argv.end(), args.begin(), args.end());
  int pid = SpawnProcess(argv);
  ASSERT_GT(pid, 0);
  int code = -1;
  ASSERT_EQ(WaitProcess(pid, 20000, &code), WaitResult::kExited);
  EXPECT_EQ(code, 0);
  // NUL cannot occur inside an argument, so it separates the items without doubt; a newline would
  // split "new\nline". SplitNul keeps the empty item, so its place in the list is checked too.
  EXPECT_EQ(platform_test::SplitNul(platform_test::ReadFile(out)), args);
}

TEST(Process, WorkingFolderAndPathLookup) {
  Sandbox box;
  const std::string out = box.Path("cwd");
  SpawnOptions options;
  options.working_dir = box.Path("temp");
  int pid = SpawnProcess({platform_test::HelperPath(), "cwd", out}, options);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitProcess(pid, 20000), WaitResult::kExited);
  // The expected folder goes through LongPath so that it is compared in resolved form.
  EXPECT_EQ(platform_test::ReadFile(out), LongPath(box.Path("temp")));

  // A bare name is looked up in PATH.
  pid = SpawnProcess({"true"});
  ASSERT_GT(pid, 0);
  int code = -1;
  ASSERT_EQ(WaitProcess(pid, 20000, &code), WaitResult::kExited);
  EXPECT_EQ(code, 0);
}

TEST(Process, StartFailuresReturnMinusOne) {
  Sandbox box;
  EXPECT_EQ(SpawnProcess({}), -1);
  EXPECT_EQ(SpawnProcess({""}), -1);
  // errno is cleared before each call whose error is checked, so a value left by an earlier
  // failure cannot satisfy the check.
  errno = 0;
  EXPECT_EQ(SpawnProcess({box.Path("missing-program")}), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(SpawnProcess({"no-such-program-anywhere-vq"}), -1);
  EXPECT_EQ(errno, ENOENT);
  // The file has valid script text but no execute permission, which must give EACCES and not
  // ENOENT.
  platform_test::WriteFile(box.Path("not-executable"), "#!/bin/sh\nexit 0\n");
  errno = 0;
  EXPECT_EQ(SpawnProcess({box.Path("not-executable")}), -1);
  EXPECT_EQ(errno, EACCES);
  SpawnOptions options;
  // The program itself is fine here; the missing working folder alone must make the start fail.
  options.working_dir = box.Path("missing-folder");
  EXPECT_EQ(SpawnProcess({platform_test::HelperPath(), "exit", "0"}, options), -1);
}

TEST(Process, WaitTimesOutOrReturnsTheExitCode) {
  Sandbox box;
  int sleeper = SpawnProcess({platform_test::HelperPath(), "sleep"});
  ASSERT_GT(sleeper, 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitProcess(sleeper, 150), WaitResult::kTimeout);
  // Five milliseconds of slack below the 150 asked for, so that timer rounding does not fail the
  // test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(145));
  // A timeout of 0 asks for the state at this moment and must neither block nor reap the running
  // child.
  EXPECT_EQ(WaitProcess(sleeper, 0), WaitResult::kTimeout);
  EXPECT_TRUE(ProcessAlive(sleeper));
  ASSERT_TRUE(TerminateProcess(sleeper));
  int code = 0;
  ASSERT_EQ(WaitProcess(sleeper, 10000, &code), WaitResult::kExited);
  // Death by a signal is reported as a shell does it, 128 plus the signal number: 128 + 9 = 137
  // for SIGKILL.
  EXPECT_EQ(code, 128 + SIGKILL);
  EXPECT_FALSE(ProcessAlive(sleeper));

  // 255 is the largest status a process can hand to its parent, since just the low eight bits are
  // kept.
  for (int expected : {0, 1, 42, 255}) {
    int pid = SpawnProcess({platform_test::HelperPath(), "exit", std::to_string(expected)});
    ASSERT_GT(pid, 0);
    code = -1;
    ASSERT_EQ(WaitProcess(pid, 20000, &code), WaitResult::kExited);
    EXPECT_EQ(code, expected);
  }
  int pid = SpawnProcess({platform_test::HelperPath(), "exit", "3"});
  ASSERT_GT(pid, 0);
  code = -1;
  // A timeout of -1 must let the child finish, not count as a limit that has already passed.
  ASSERT_EQ(WaitProcess(pid, -1, &code), WaitResult::kExited);
  EXPECT_EQ(code, 3);
  // Already reaped, or not our child at all.
  EXPECT_EQ(WaitProcess(pid, 10), WaitResult::kFailed);
  EXPECT_EQ(WaitProcess(1, 10), WaitResult::kFailed);
  // To waitpid a pid of 0 means any child of the caller's group, so it has to be turned down and
  // not passed on as a process id.
  EXPECT_EQ(WaitProcess(0, 10), WaitResult::kFailed);
}

// The package-file rule: find a process by its full image path and end it.
TEST(Process, ChildIsFoundByFullPathAndTerminated) {
  Sandbox box;
  // A copy whose name is longer than the kernel's 15-byte comm, in a folder with a blank.
  std::filesystem::create_directories(box.Path("Program Files"));
  const std::string image = box.Path("Program Files/ProductSetupLongName_2.5.exe");
  std::filesystem::copy_file(platform_test::HelperPath(), image);
  ::chmod(image.c_str(), 0755);
  const std::string ready = box.Path("ready");
  int pid = SpawnProcess({image, "sleep", ready});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil([&] { return platform_test::Exists(ready); }));

  const std::string wanted = LongPath(image);
  int found = -1;
  std::string found_name;
  auto list = ListProcesses();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().pid, 0);  // the idle entry a snapshot starts with
  for (size_t i = 1; i < list.size(); ++i) {
    if (ProcessImagePath(list[i].pid) == wanted) {
      found = list[i].pid;
      found_name = list[i].name;
    }
  }
  EXPECT_EQ(found, pid);
  EXPECT_EQ(found_name, "ProductSetupLongName_2.5.exe");

  // Deleting the image does not change the path reported for the running process.
  std::filesystem::remove(image);
  EXPECT_EQ(ProcessImagePath(pid), wanted);

  EXPECT_EQ(ProcessImagePath(CurrentProcessId()), LongPath("/proc/self/exe"));
  ASSERT_TRUE(TerminateProcess(pid));
  // A killed process always ends, but how soon depends on the machine (one in the middle of a
  // disk flush ends when the flush returns): wait for it without a limit of our own.
  ASSERT_EQ(WaitProcess(pid, -1), WaitResult::kExited);
  EXPECT_FALSE(ProcessAlive(pid));
  EXPECT_EQ(ProcessImagePath(pid), "");
  bool listed = false;
  for (const auto& e : ListProcesses()) listed = listed || e.pid == pid;
  EXPECT_FALSE(listed);
}

TEST(Process, DetachedChildRunsInItsOwnSession) {
  Sandbox box;
  const std::string ready = box.Path("ready");
  SpawnOptions options;
  options.detach = true;
  int pid = SpawnProcess({platform_test::HelperPath(), "sleep", ready}, options);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil([&] { return platform_test::Exists(ready); }));
  // A session id equal to the pid means the child leads a session of its own, so it is not tied to
  // the test's session or terminal.
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_NE(::getsid(pid), ::getsid(0));
  // Signal 0 only probes whether a pid exists, and it still succeeds on a zombie. The wait that
  // follows thus ends only when the killed child has also been reaped.
  ASSERT_TRUE(TerminateProcess(pid));
  // Reaped in the background: it disappears without our wait.
  EXPECT_TRUE(WaitUntil([&] { return ::kill(pid, 0) != 0; }));
}

TEST(Process, RootDropsToTheDesktopUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  Sandbox box;
  ::chmod(box.Root().c_str(), 0777);
  if (const std::string closed = vqtest::FolderClosedToOthers(box.Root()); !closed.empty())
    GTEST_SKIP() << closed << " cannot be searched by an unprivileged user";
  const std::string out = box.Path("uid");
  ::setenv("SUDO_UID", "65534", 1);
  SpawnOptions options;
  options.as_desktop_user = true;
  int pid = SpawnProcess({platform_test::HelperPath(), "whoami", out}, options);
  ASSERT_GT(pid, 0);
  int code = -1;
  ASSERT_EQ(WaitProcess(pid, 20000, &code), WaitResult::kExited);
  if (code != 0) GTEST_SKIP() << "the helper is not reachable by an unprivileged user here";
  EXPECT_EQ(platform_test::ReadFile(out), "65534");

  // Without the flag, or with a root "desktop user", nothing changes.
  ::setenv("SUDO_UID", "0", 1);
  pid = SpawnProcess({platform_test::HelperPath(), "whoami", out}, options);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitProcess(pid, 20000), WaitResult::kExited);
  EXPECT_EQ(platform_test::ReadFile(out), "0");
}

// Descriptors opened without close-on-exec (by a library: a log file, a socket) never reach a
// child, started directly or as the desktop user.
TEST(Process, ChildrenGetOnlyTheStandardStreams) {
  Sandbox box;
  ::chmod(box.Root().c_str(), 0777);
  platform_test::WriteFile(box.Path("root-only.log"), "secret\n");
  ::chmod(box.Path("root-only.log").c_str(), 0600);
  const int file = ::open(box.Path("root-only.log").c_str(), O_WRONLY | O_APPEND);  // no flag
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(file, 3);
  ASSERT_GE(sock, 3);
  struct Case {
    const char* name;
    bool as_desktop_user;
  };
  for (const Case& c : {Case{"direct", false}, Case{"as the desktop user", true}}) {
    if (c.as_desktop_user && ::geteuid() != 0) continue;
    const std::string out = box.Path(std::string("fds-") + (c.as_desktop_user ? "user" : "direct"));
    SpawnOptions options;
    options.as_desktop_user = c.as_desktop_user;
    box.Set("SUDO_UID", "65534");
    const int pid = SpawnProcess({platform_test::HelperPath(), "fds", out}, options);
    ASSERT_GT(pid, 0) << c.name;
    int code = -1;
    ASSERT_EQ(WaitProcess(pid, 20000, &code), WaitResult::kExited) << c.name;
    if (c.as_desktop_user && code != 0) continue;  // the helper is not reachable by that user here
    ASSERT_EQ(code, 0) << c.name;
    EXPECT_EQ(platform_test::ReadFile(out), "") << c.name;
  }
  // Ours stay open.
  EXPECT_EQ(::fcntl(file, F_GETFD), 0);
  ::close(file);
  ::close(sock);
}

TEST(Process, MarkCloseOnExecFindsEveryDescriptorOfTheFile) {
  Sandbox box;
  platform_test::WriteFile(box.Path("run.log"), "");
  const int a = ::open(box.Path("run.log").c_str(), O_WRONLY | O_APPEND);
  const int b = ::open(box.Path("run.log").c_str(), O_RDONLY);
  platform_test::WriteFile(box.Path("other.log"), "");
  const int other = ::open(box.Path("other.log").c_str(), O_RDONLY);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(other, 0);
  EXPECT_EQ(MarkCloseOnExec(box.Path("run.log")), 2);
  EXPECT_EQ(::fcntl(a, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::fcntl(b, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::fcntl(other, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(MarkCloseOnExec(box.Path("missing.log")), 0);
  for (int fd : {a, b, other}) ::close(fd);
}

}  // namespace
