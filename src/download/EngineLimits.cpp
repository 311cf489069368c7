/*
 * Keeps the process-wide limits behind a mutex and hands out copies, so a reader never sees a
 * half-written set.
 */
#include "download/EngineLimits.h"

#include <mutex>

namespace {
std::mutex g_limitsLock;
EngineLimits g_limits;
}  // namespace

EngineLimits GetEngineLimits() {
  std::lock_guard<std::mutex> lock(g_limitsLock);
  return g_limits;
}

void SetEngineLimits(const EngineLimits& limits) {
  std::lock_guard<std::mutex> lock(g_limitsLock);
  g_limits = limits;
}
