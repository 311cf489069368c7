// Named mutex over flock(2). The lock belongs to the open file description, so the kernel drops
// it when the holder exits in any way, a crash included. Inside one process the object adds its
// own lock, so several threads sharing one NamedMutex exclude each other too (flock alone would
// let every thread of the holder through).
#include "platform/NamedMutex.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

#include "base/Files.h"
#include "platform/Detail.h"
#include "platform/Paths.h"

namespace platform {

struct NamedMutex::State {
  std::mutex m;
  std::condition_variable cv;
  int fd = -1;         // guarded by m
  bool busy = false;   // a thread of this process holds or is acquiring the lock; guarded by m
  bool owned = false;  // the flock is held; guarded by m
};

namespace {

// Lock file name: "vq-mutex-" + the name with every byte outside [A-Za-z0-9._-] written as
// "%XX", so distinct names never share a file and no name can leave the folder.
std::string LockFileName(const std::string& name) {
  return "vq-mutex-" + base::EscapeFileName(name, base::HexCase::kUpper) + ".lock";
}

// The lock file in the runtime folder; -1 without a runtime folder (never a file elsewhere).
int OpenLockFile(const std::string& name) {
  const std::string dir = RuntimeDir();
  if (dir.empty()) return -1;
  return ::open(detail::JoinPath(dir, LockFileName(name)).c_str(),
                O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

NamedMutex::NamedMutex(std::string name)
    : name_(std::move(name)), state_(std::make_unique<State>()) {}

NamedMutex::~NamedMutex() {
  std::lock_guard<std::mutex> lock(state_->m);
  if (state_->fd >= 0) ::close(state_->fd);  // closing drops the flock
}

bool NamedMutex::CreateOwned() {
  std::unique_lock<std::mutex> lock(state_->m);
  if (state_->fd < 0) state_->fd = OpenLockFile(name_);
  if (state_->fd < 0) return false;
  already_existed_ = false;
  if (state_->busy) {  // this process already holds it (through this object)
    already_existed_ = true;
    return true;
  }
  int rc;
  do {
    rc = ::flock(state_->fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    state_->busy = true;
    state_->owned = true;
  } else if (errno == EWOULDBLOCK) {
    already_existed_ = true;
  } else {
    return false;
  }
  return true;
}

bool NamedMutex::Lock(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  std::unique_lock<std::mutex> lock(state_->m);
  if (state_->fd < 0) state_->fd = OpenLockFile(name_);
  if (state_->fd < 0) return false;
  // First the other threads of this process.
  if (!state_->cv.wait_until(lock, deadline, [&] { return !state_->busy; })) return false;
  state_->busy = true;
  const int fd = state_->fd;
  lock.unlock();

  // Then the other processes. No thread of ours touches the flock while busy is ours.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  const bool got = detail::FlockWithin(fd, static_cast<int>(std::max<int64_t>(left, 0)));

  lock.lock();
  state_->owned = got;
  if (!got) {
    state_->busy = false;
    lock.unlock();
    state_->cv.notify_one();
  }
  return got;
}

void NamedMutex::Unlock() {
  {
    std::lock_guard<std::mutex> lock(state_->m);
    if (!state_->owned) return;
    ::flock(state_->fd, LOCK_UN);
    state_->owned = false;
    state_->busy = false;
  }
  state_->cv.notify_one();
}

bool NamedMutex::Owned() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->owned;
}

}  // namespace platform
