/*
 * Reads the do-not-track setting on each call; the atomic exchange lets one thread alone write the
 * log line.
 */
#include "telemetry/ReportPolicy.h"

#include <atomic>

#include "logging/Logging.h"
#include "settings/Settings.h"

bool ReportsSilenced() {
  static std::atomic<bool> logged{false};
  if (!settings::DoNotTrack()) return false;
  if (!logged.exchange(true)) VQ_LOG << " DO_NOT_TRACK is set; no reports are sent";
  return true;
}
