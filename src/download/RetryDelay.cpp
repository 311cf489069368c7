#include "download/RetryDelay.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "download/EngineLimits.h"

uint32_t RangeRetryDelayMs(int failedInARow, int64_t retryAfterSec, uint32_t baseMs, uint32_t capMs,
                           double jitter) {
  double wait = baseMs;
  for (int i = 1; i < failedInARow && wait < capMs; ++i) wait *= 2;
  wait = std::min<double>(wait, capMs);
  wait *= 0.8 + 0.4 * std::clamp(jitter, 0.0, 1.0);
  if (retryAfterSec > 0) wait = std::max(wait, static_cast<double>(retryAfterSec) * 1000.0);
  return static_cast<uint32_t>(std::min<double>(wait, capMs));
}

uint32_t RangeRetryDelayMs(int failedInARow, int64_t retryAfterSec) {
  thread_local std::minstd_rand random(std::random_device{}());
  const EngineLimits limits = GetEngineLimits();
  const double jitter = std::uniform_real_distribution<double>(0.0, 1.0)(random);
  return RangeRetryDelayMs(failedInARow, retryAfterSec, limits.retryBaseMs, limits.retryCapMs,
                           jitter);
}

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
