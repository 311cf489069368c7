// Shared set-up of the telemetry tests: one collector server (tests/telemetry/collector.py)
// and one plain proxy server per test binary, a sandbox folder, and the environment that
// points the telemetry at them. Created once, before any telemetry thread runs, because the
// settings are read from the environment.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/TestServer.h"
#include "logging/Logging.h"

namespace telemetry_test {

constexpr const char* kMeasurementId = "G-TEST0ABC12";
constexpr const char* kExeName = "VQSetup_tag42.exe";

struct Env {
  vqtest::TempDir sandbox;
  vqtest::TestServer collector{{.handler = vqtest::TestsSourcePath("telemetry/collector.py")}};
  vqtest::TestServer proxy{{.plain = true}};

  Env() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
      unsetenv(name);
    setenv("VQ_ANALYTICS_URL", collector.BaseUrl().c_str(), 1);
    setenv("VQ_ANALYTICS_TEST_URL", collector.BaseUrl().c_str(), 1);
    setenv("VQ_GA4_URL", (collector.BaseUrl() + "/g/collect").c_str(), 1);
    setenv("VQ_GA4_MEASUREMENT_ID", kMeasurementId, 1);
    setenv("VQ_CA_BUNDLE", collector.CaFile().c_str(), 1);
    setenv("VQ_TEMP_DIR", (sandbox.path() + "/tmp").c_str(), 1);
    setenv("VQ_EXE_PATH", ExePath().c_str(), 1);
    std::filesystem::create_directories(sandbox.path() + "/bin");
    std::filesystem::create_directories(sandbox.path() + "/tmp");
    logging::ConfigureDefaultLogger(LogPath());
  }
  std::string LogPath() const { return sandbox.path() + "/run.log"; }
  // Lines of the program log that contain `needle`.
  std::vector<std::string> LogLines(const std::string& needle) const {
    el::Loggers::flushAll();
    std::vector<std::string> lines;
    std::ifstream in(LogPath());
    for (std::string line; std::getline(in, line);)
      if (line.find(needle) != std::string::npos) lines.push_back(line);
    return lines;
  }
  std::string ExePath() const { return sandbox.path() + "/bin/" + kExeName; }
  std::string BinDir() const { return sandbox.path() + "/bin"; }

  // Restores the collector's default behaviour.
  void ResetCollector() {
    collector.Control(vqtest::JsonObject{{"status", 200},
                                         {"ga4_status", 204},
                                         {"fail", 0},
                                         {"fail_status", 500},
                                         {"delay_ms", 0},
                                         {"rendezvous", 0},
                                         {"inflight", 0},
                                         {"mode", "respond"},
                                         {"release", false}});
  }
  // Highest request number so far: later requests are those of the running test.
  int Mark() const {
    auto all = collector.Requests();
    return all.empty() ? 0 : all.back().seq;
  }
};

inline Env& TheEnv() {
  static Env* env = new Env();  // lives to the end of the process (servers stop at exit)
  return *env;
}

using vqtest::ReadFile;
using vqtest::WriteFile;

}  // namespace telemetry_test
