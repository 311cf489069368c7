// Processes: posix_spawn with an argv (never a shell), waits with a time limit, /proc listing.
#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/Files.h"
#include "base/Numbers.h"
#include "platform/Detail.h"

extern char** environ;

namespace platform {

namespace {

// The desktop user a root process acts for: PKEXEC_UID (pkexec), else SUDO_UID (sudo).
// Nothing when not root or when neither names a non-root user.
std::optional<uid_t> DesktopUserToDropTo() {
  if (::geteuid() != 0) return std::nullopt;
  for (const char* var : {"PKEXEC_UID", "SUDO_UID"}) {
    const std::optional<uint32_t> uid = base::ParseInt<uint32_t>(detail::Env(var));
    if (!uid || *uid == 0 || *uid > 0x7fffffffu) continue;
    return static_cast<uid_t>(*uid);
  }
  return std::nullopt;
}

// Full path of a program name looked up in PATH; the name itself when it holds a "/".
std::string ResolveProgram(const std::string& name) {
  return base::FindInPath(name, detail::Env("PATH"));
}

std::vector<char*> CStrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts the program as another user: fork, drop groups, gid and uid, exec. Between fork and
// exec only async-signal-safe calls are made; everything is prepared before the fork. A
// close-on-exec pipe carries the errno of a failed step back to us.
int SpawnAsUser(const std::string& program, std::vector<std::string> argv, uid_t uid,
                const SpawnOptions& options) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* user = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &user) != 0 || user == nullptr) return -1;
  const gid_t gid = user->pw_gid;
  int ngroups = 64;
  std::vector<gid_t> groups(static_cast<size_t>(ngroups));
  if (::getgrouplist(user->pw_name, gid, groups.data(), &ngroups) < 0) {
    groups.resize(static_cast<size_t>(ngroups));
    if (::getgrouplist(user->pw_name, gid, groups.data(), &ngroups) < 0) ngroups = 0;
  }
  groups.resize(static_cast<size_t>(std::max(ngroups, 0)));

  // The user's environment basics; the rest (DISPLAY, locale ...) is inherited.
  const std::string home = user->pw_dir ? user->pw_dir : "/";
  const std::string name = user->pw_name ? user->pw_name : "";
  const std::string runtime = "/run/user/" + std::to_string(uid);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string item(*e);
    for (const char* drop :
         {"HOME=", "USER=", "LOGNAME=", "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS="})
      if (item.rfind(drop, 0) == 0) item.clear();
    if (!item.empty()) env.push_back(item);
  }
  env.push_back("HOME=" + home);
  env.push_back("USER=" + name);
  env.push_back("LOGNAME=" + name);
  struct stat st;
  if (::stat(runtime.c_str(), &st) == 0 && st.st_uid == uid) {
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    if (::stat((runtime + "/bus").c_str(), &st) == 0)
      env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  }
  std::vector<char*> cargv = CStrings(argv);
  std::vector<char*> cenv = CStrings(env);
  const char* dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();

  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int highest_fd =
      open_max > 3 && open_max < (1L << 20) ? static_cast<int>(open_max) - 1 : 65535;
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return -1;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Every descriptor above the standard streams closes at the exec, also those another
    // thread opened without close-on-exec (the report pipe is one of them).
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd <= highest_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    int err = 0;
    if (options.detach && ::setsid() < 0) err = errno;
    if (!err && ::setgroups(groups.size(), groups.data()) != 0) err = errno;
    if (!err && ::setgid(gid) != 0) err = errno;
    if (!err && ::setuid(uid) != 0) err = errno;
    if (!err && dir && ::chdir(dir) != 0) err = errno;
    if (!err) {
      ::execve(program.c_str(), cargv.data(), cenv.data());
      err = errno;
    }
    ssize_t ignored = ::write(pipefd[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(pipefd[1]);
  int err = 0;
  ssize_t n;
  do {
    n = ::read(pipefd[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(pipefd[0]);
  if (n > 0) {  // a step failed: the child has exited
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    errno = err;
    return -1;
  }
  return pid;
}

}  // namespace

int SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) {
    errno = EINVAL;
    return -1;
  }
  const std::string program = ResolveProgram(argv[0]);
  if (program.empty()) {
    errno = ENOENT;
    return -1;
  }

  int pid = -1;
  if (auto uid = options.as_desktop_user ? DesktopUserToDropTo() : std::nullopt) {
    pid = SpawnAsUser(program, argv, *uid, options);
  } else {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // The child starts with no blocked signals and default handlers for the ones we may ignore.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.detach) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    if (!options.working_dir.empty())
      posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
    // Only the standard streams reach the child, also when another thread opened a descriptor
    // without close-on-exec (a library's socket, a stream's file).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> args = argv;
    std::vector<char*> cargv = CStrings(args);
    pid_t child = -1;
    int rc = ::posix_spawn(&child, program.c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    pid = rc == 0 ? child : -1;
    if (rc != 0) errno = rc;
  }
  if (pid > 0 && options.detach) ReapWhenEnded(pid);
  return pid;
}

int MarkCloseOnExec(const std::string& path) {
  struct stat target;
  if (path.empty() || ::stat(path.c_str(), &target) != 0) return 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  int marked = 0;
  while (const dirent* entry = ::readdir(d)) {
    const std::optional<int> fd = base::ParseInt<int>(entry->d_name);
    if (!fd || *fd == ::dirfd(d)) continue;
    struct stat st;
    if (::fstat(*fd, &st) != 0 || st.st_dev != target.st_dev || st.st_ino != target.st_ino)
      continue;
    const int flags = ::fcntl(*fd, F_GETFD);
    if (flags >= 0 && ::fcntl(*fd, F_SETFD, flags | FD_CLOEXEC) == 0) ++marked;
  }
  ::closedir(d);
  return marked;
}

int OpenSocketCloseOnExec(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

// A child we no longer wait for still is our child until it exits; a small thread reaps it so it
// never lingers as a zombie. If we exit first, init adopts and reaps it.
void ReapWhenEnded(int pid) {
  if (pid <= 0) return;
  try {
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child becomes a zombie until we exit, as it would have before.
  }
}

namespace {

WaitResult Reap(int pid, int* exit_code, bool block) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return WaitResult::kFailed;
  if (r == 0) return WaitResult::kTimeout;
  if (exit_code) {
    if (WIFEXITED(status)) *exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) *exit_code = 128 + WTERMSIG(status);
    else *exit_code = -1;
  }
  return WaitResult::kExited;
}

}  // namespace

WaitResult WaitProcess(int pid, int timeout_ms, int* exit_code) {
  if (pid <= 0) return WaitResult::kFailed;
  if (timeout_ms < 0) return Reap(pid, exit_code, true);
  WaitResult r = Reap(pid, exit_code, false);
  if (r != WaitResult::kTimeout || timeout_ms == 0) return r;

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // A pidfd becomes readable when the process ends: an exact wait without polling. Older kernels
  // (or filters) without pidfd_open fall back to short sleeps.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    } else {
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    r = Reap(pid, exit_code, false);
    if (r != WaitResult::kTimeout) break;
  }
  if (pidfd >= 0) ::close(pidfd);
  if (r == WaitResult::kTimeout) r = Reap(pid, exit_code, false);
  return r;
}

namespace {

std::string Basename(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of a process's executable file. The kernel's comm is cut to 15 bytes, so a name that
// long is completed from argv[0] or the image path when one of them starts with it.
std::string ProcessName(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  auto comm = detail::ReadWholeFile(dir + "/comm", 4096);
  if (!comm) return {};
  std::string name = *comm;
  if (!name.empty() && name.back() == '\n') name.pop_back();
  if (name.size() < 15) return name;
  if (auto cmdline = detail::ReadWholeFile(dir + "/cmdline", 1 << 20)) {
    std::string arg0 = Basename(cmdline->substr(0, cmdline->find('\0')));
    if (arg0.size() > name.size() && arg0.compare(0, name.size(), name) == 0) return arg0;
  }
  std::string image = Basename(ProcessImagePath(pid));
  if (image.size() > name.size() && image.compare(0, name.size(), name) == 0) return image;
  return name;
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> out;
  out.push_back({0, "[idle]"});
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return {};
  while (struct dirent* e = ::readdir(d)) {
    // Only the numbered entries are processes.
    const std::optional<int> number = base::ParseInt<int>(e->d_name);
    if (!number || *number <= 0) continue;
    const int pid = *number;
    std::string name = ProcessName(pid);
    if (name.empty()) continue;  // gone meanwhile
    out.push_back({pid, std::move(name)});
  }
  ::closedir(d);
  std::sort(out.begin() + 1, out.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

std::string ProcessImagePath(int pid) {
  if (pid <= 0) return {};
  std::string path = detail::ReadLink("/proc/" + std::to_string(pid) + "/exe");
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

bool ProcessAlive(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie (ended, not yet reaped) is not alive.
  auto stat = detail::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", 8192);
  if (!stat) return false;
  auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  char state = (*stat)[close + 2];
  return state != 'Z' && state != 'X';
}

bool TerminateProcess(int pid) {
  // 0 and negative ids address process groups (or everything): never ours to end here.
  if (pid <= 0) return false;
  return ::kill(pid, SIGKILL) == 0;
}

int CurrentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace platform
