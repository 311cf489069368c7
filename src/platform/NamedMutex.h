// Cross-process named mutex: a lock file in RuntimeDir() held with flock(). Another live process
// holding the same name means "already exists"; a crashed holder releases it automatically.
//
// One object may be shared by several threads of a process: Lock() also excludes the other
// threads. Ownership is not tied to a thread (any thread may Unlock what another locked) and is
// not recursive. Names are case-sensitive, like Windows object names. Two objects of the same
// name inside one process exclude each other like two processes do.
#pragma once

#include <memory>
#include <string>

namespace platform {

class NamedMutex {
 public:
  explicit NamedMutex(std::string name);
  ~NamedMutex();  // releases the lock when held
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex, taking ownership when it is free. Returns false only when the lock file
  // cannot be opened. AlreadyExisted() tells whether another holder (another process or another
  // object of the same name) held it at that moment; then this object does not own it.
  bool CreateOwned();
  bool AlreadyExisted() const { return already_existed_; }

  // Waits up to timeout_ms (a negative value counts as 0) for ownership. True when owned;
  // false when the time passed or the lock file cannot be opened. There is no endless wait:
  // a holder that never lets go costs each waiter its bound, not its life.
  bool Lock(int timeout_ms);
  void Unlock();
  bool Owned() const;

  const std::string& Name() const { return name_; }

 private:
  struct State;
  std::string name_;
  std::unique_ptr<State> state_;
  bool already_existed_ = false;
};

}  // namespace platform
