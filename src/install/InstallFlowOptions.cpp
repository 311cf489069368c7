/*
 * Keeps one process-wide options record behind a mutex; it is copied whole, so a reader never sees
 * a half-written set.
 */
#include "install/InstallFlowOptions.h"

#include <mutex>

namespace {
std::mutex g_mutex;
InstallFlowOptions g_options;
}  // namespace

InstallFlowOptions GetInstallFlowOptions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_options;
}

void SetInstallFlowOptions(const InstallFlowOptions& options) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_options = options;
}
