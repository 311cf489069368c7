#include "tests/support/SmallDisk.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/support/WaitUntil.h"

extern char** environ;

namespace vqtest {

namespace {

// Mounts a tmpfs of $1 bytes on $0 in a mount namespace of its own, marks it, then remounts it
// with each size read from its input (marking each) until the input ends.
constexpr const char* kHelperScript =
    "mount -t tmpfs -o size=\"$1\",mode=0755 vqtest-small-disk \"$0\" || exit 1\n"
    ": > \"$0/.mounted\"\n"
    "while read -r size; do\n"
    "  mount -o remount,size=\"$size\" \"$0\" && : > \"$0/.size-$size\"\n"
    "done\n";

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

SmallDisk::SmallDisk(int64_t bytes) {
  if (::geteuid() != 0) {
    error_ = "mounting a small disk needs root";
    return;
  }
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  std::vector<std::string> args = {"/usr/bin/unshare", "--mount",          "--propagation",
                                   "private",          "/bin/sh",          "-c",
                                   kHelperScript,      mountPoint_.Path(), std::to_string(bytes)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    error_ = std::string("cannot start unshare: ") + std::strerror(rc);
    return;
  }
  pid_ = pid;
  input_ = in[1];
  // unshare runs the shell in its own process, so the shell's root shows the new mount.
  const std::string path = "/proc/" + std::to_string(pid) + "/root" + mountPoint_.Path();
  const bool mounted = WaitUntil(
      [&] { return Exists(path + "/.mounted") || ::waitpid(pid_, nullptr, WNOHANG) != 0; });
  if (!mounted || !Exists(path + "/.mounted")) {
    error_ = "the small disk could not be mounted";
    Stop();
    return;
  }
  path_ = path;
}

SmallDisk::~SmallDisk() { Stop(); }

bool SmallDisk::Resize(int64_t bytes) {
  if (!Available()) return false;
  const std::string line = std::to_string(bytes) + "\n";
  if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
  return WaitUntil([&] { return Exists(path_ + "/.size-" + std::to_string(bytes)); });
}

void SmallDisk::Stop() {
  if (input_ >= 0) {
    ::close(input_);  // the helper ends at the end of its input, and the mount with it
    input_ = -1;
  }
  if (pid_ > 0) {
    if (!WaitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) != 0; })) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  path_.clear();
}

}  // namespace vqtest
