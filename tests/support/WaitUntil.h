// Waiting on a condition in tests: the condition is polled until it holds or the limit passes.
// Tests wait on what they expect to see, never for a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vqtest {

// True when the condition held within the limit.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20),
                      std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace vqtest
