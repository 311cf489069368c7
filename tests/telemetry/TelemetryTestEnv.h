// The telemetry tests' sandbox: the shared telemetry sandbox (support/TelemetrySandbox.h) with a
// plain proxy server, a program name and measurement id of their own, and no CSingleUserLog made
// up front (the funnel tests make a fresh one per case). Created once per test binary.
#pragma once

#include "tests/support/Files.h"
#include "tests/support/TelemetrySandbox.h"

namespace telemetry_test {

constexpr const char* kMeasurementId = "G-TEST0ABC12";
constexpr const char* kExeName = "VQSetup_tag42.exe";

using Env = vqtest::TelemetrySandbox;

inline Env& TheEnv() {
  static Env* env = new Env({.exeName = kExeName,
                             .measurementId = kMeasurementId,
                             .proxy = true,
                             .startUserLog = false});  // lives to the end of the process
  return *env;
}

using vqtest::ReadFile;
using vqtest::WriteFile;

}  // namespace telemetry_test
