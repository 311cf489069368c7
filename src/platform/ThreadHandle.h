// A started thread that can be waited for with a time limit. Close() joins the thread, waiting
// as long as it takes: an owner calls it before it frees what the thread uses. The destructor
// never waits without a bound: it joins a thread that has ended and leaves one still running to
// end with the process (an owner goes while its thread runs only when the process ends after
// its bounded waits).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class ThreadHandle {
 public:
  ThreadHandle() = default;
  ~ThreadHandle();
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;

  // Starts body on a new thread. False when the thread could not be created.
  bool Start(std::function<void()> body);
  // Waits up to ms for the thread to end; true when it has ended (or never started).
  bool WaitFor(uint32_t ms);
  // True when a thread was started and has not been closed.
  bool Valid() const { return thread_.joinable(); }
  // Joins the thread (waiting as long as it takes) and forgets it.
  void Close();

 private:
  struct Done {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
  };
  std::shared_ptr<Done> done_;
  std::thread thread_;
};
