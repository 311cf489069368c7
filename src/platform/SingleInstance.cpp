// Single-instance channel over a Unix stream socket. Protocol: the client sends "RAISE\n", the
// server answers "OK\n" and closes.
#include "platform/SingleInstance.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "base/Files.h"
#include "platform/Detail.h"
#include "platform/Paths.h"

namespace platform {

namespace {

constexpr char kRequest[] = "RAISE\n";
constexpr char kReply[] = "OK\n";
constexpr int kPeerTimeoutMs = 500;
// Longest wait for another starting instance's check-and-bind (a few system calls).
constexpr int kBindLockWaitMs = 5000;

// Socket name: "vq-ui-" + the class with every byte outside [A-Za-z0-9._-] written as "%xx".
std::string SocketName(const std::string& window_class) {
  return "vq-ui-" + base::EscapeFileName(window_class, base::HexCase::kLower) + ".sock";
}

// Peers we listen to and believe: our own user, root, and the desktop user root acts for.
bool AllowedPeer(int fd) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (cred.uid == ::geteuid() || cred.uid == 0) return true;
  if (::geteuid() == 0) {
    for (const char* var : {"PKEXEC_UID", "SUDO_UID"}) {
      std::string v = detail::Env(var);
      if (!v.empty() && v == std::to_string(cred.uid)) return true;
    }
  }
  return false;
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// Reads until expected arrives, the peer closes or timeout_ms pass.
bool ReadExactly(int fd, const std::string& expected, int timeout_ms) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.size() < expected.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[16];
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, expected.size() - got.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return got == expected;
}

bool SendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string SingleInstanceSocketPath(const std::string& window_class) {
  const std::string dir = RuntimeDir();
  if (dir.empty()) return {};  // no runtime folder: no socket anywhere else
  std::string path = detail::JoinPath(dir, SocketName(window_class));
  if (path.size() < sizeof(sockaddr_un::sun_path)) return path;
  // Too long for a socket address: a stable 64-bit FNV-1a digest of the class names it instead.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : window_class) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return detail::JoinPath(dir, std::string("vq-ui-") + hex + ".sock");
}

struct SingleInstanceServer::State {
  int fd = -1;
  std::string path;
  ino_t inode = 0;
  int wake[2] = {-1, -1};
  std::thread thread;
};

SingleInstanceServer::SingleInstanceServer() : state_(std::make_unique<State>()) {}

SingleInstanceServer::~SingleInstanceServer() {
  if (state_->thread.joinable()) {
    char c = 0;
    ssize_t ignored = ::write(state_->wake[1], &c, 1);
    (void)ignored;
    state_->thread.join();
  }
  for (int fd : state_->wake)
    if (fd >= 0) ::close(fd);
  if (state_->fd >= 0) {
    // Remove the socket only while it still is ours (a successor may have replaced it).
    struct stat st;
    if (::lstat(state_->path.c_str(), &st) == 0 && st.st_ino == state_->inode)
      ::unlink(state_->path.c_str());
    ::close(state_->fd);
  }
}

int SingleInstanceServer::Fd() const { return state_->fd; }

bool SingleInstanceServer::Listen(const std::string& window_class) {
  if (state_->fd >= 0) return false;
  const std::string path = SingleInstanceSocketPath(window_class);
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return false;
  // Serialise the check-and-bind of instances starting at the same moment, so a stale socket
  // is never removed from under a live one.
  const std::string lock_path = path + ".lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return false;
  if (!detail::FlockWithin(lock, kBindLockWaitMs)) {
    ::close(lock);
    return false;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  bool ok = fd >= 0;
  if (ok && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ok = false;
    if (errno == EADDRINUSE) {
      // Someone's socket file is there: alive when it accepts a connection.
      int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      bool alive =
          probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      if (probe >= 0) ::close(probe);
      struct stat st;
      if (!alive && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
          ::unlink(path.c_str()) == 0)
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
  }
  if (ok) {
    ::chmod(path.c_str(), 0600);
    struct stat st;
    ok = ::listen(fd, 8) == 0 && ::lstat(path.c_str(), &st) == 0;
    if (ok) state_->inode = st.st_ino;
    else ::unlink(path.c_str());
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  state_->fd = fd;
  state_->path = path;
  return true;
}

namespace {

// Serves the waiting connections: acknowledges each raise request from an allowed peer and
// returns how many there were. Several connections may wait (a starting instance's liveness
// probe connects and leaves at once); at most 16 are served so a flood cannot hold the caller.
int ServeWaiting(int listen_fd) {
  int raised = 0;
  for (int served = 0; served < 16; ++served) {
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) break;
    bool ok = AllowedPeer(c) && ReadExactly(c, kRequest, kPeerTimeoutMs);
    if (ok) SendAll(c, kReply);
    ::close(c);
    if (ok) ++raised;
  }
  return raised;
}

}  // namespace

bool SingleInstanceServer::AcceptRaiseRequest() {
  if (state_->fd < 0) return false;
  return ServeWaiting(state_->fd) > 0;
}

bool SingleInstanceServer::StartThread(std::function<void()> on_raise) {
  if (state_->fd < 0 || state_->thread.joinable() || !on_raise) return false;
  if (::pipe2(state_->wake, O_CLOEXEC) != 0) return false;
  state_->thread = std::thread([this, on_raise = std::move(on_raise)] {
    for (;;) {
      struct pollfd p[2] = {{state_->fd, POLLIN, 0}, {state_->wake[0], POLLIN, 0}};
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[1].revents & (POLLIN | POLLHUP))) return;
      if (p[0].revents & POLLIN) {
        for (int n = ServeWaiting(state_->fd); n > 0; --n) on_raise();
      }
    }
  });
  return true;
}

bool AskRunningInstanceToRaise(const std::string& window_class, int timeout_ms) {
  sockaddr_un addr;
  if (!FillAddress(SingleInstanceSocketPath(window_class), &addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            AllowedPeer(fd) && SendAll(fd, kRequest) && ReadExactly(fd, kReply, timeout_ms);
  ::close(fd);
  return ok;
}

}  // namespace platform
