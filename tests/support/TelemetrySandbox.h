// The sandbox (Sandbox.h) with a telemetry layer on top, for tests of code that reports
// telemetry: a loopback collector (services/collector.py) receives the analytics and GA4
// hits, the program log is written into the sandbox, and the process's CSingleUserLog sends
// there. Created once per test binary (TheSandbox, or a binary's own accessor with other
// options), before any telemetry thread runs: the settings are read from the environment.
// ScopedUserLog gives a test a telemetry instance of its own.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/Logging.h"
#include "platform/EnvironmentSettings.h"
#include "tests/support/Files.h"
#include "tests/support/Json.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestServer.h"
#include "telemetry/SingleUserLog.h"

namespace vqtest {

// The process's CSingleUserLog for a scope. Start makes a fresh instance with the given options
// (the one before is stopped and its queues drained: starting again is how a test drains them).
// When the scope ends, an instance with the options given as restore comes back (the telemetry
// sandbox's, TelemetrySandbox::UserLogOptions()); without them, the scope's instance is stopped,
// so no sender thread outlives the test. The only user of ResetInstanceForTesting.
class ScopedUserLog {
 public:
  explicit ScopedUserLog(const std::optional<CSingleUserLog::Options>& restore) {
    if (restore) {
      restore_ = *restore;
      hasRestore_ = true;
    }
  }
  ScopedUserLog(const std::optional<CSingleUserLog::Options>& restore,
                const CSingleUserLog::Options& options)
      : ScopedUserLog(restore) {
    Start(options);
  }
  ~ScopedUserLog() {
    if (!started_) return;
    if (hasRestore_) CSingleUserLog::ResetInstanceForTesting(restore_);
    else CSingleUserLog::GetInstance()->WaitThreadForExit();
  }
  ScopedUserLog(const ScopedUserLog&) = delete;
  ScopedUserLog& operator=(const ScopedUserLog&) = delete;

  CSingleUserLog* Start(const CSingleUserLog::Options& options) {
    CSingleUserLog::ResetInstanceForTesting(options);
    started_ = true;
    return CSingleUserLog::GetInstance();
  }

 private:
  // A plain value and a flag rather than an optional: GCC's sanitizer builds warn (wrongly) that
  // an empty optional's copy reads its uninitialised payload.
  CSingleUserLog::Options restore_;
  bool hasRestore_ = false;
  bool started_ = false;
};

struct TelemetrySandboxOptions {
  std::string exeName = "VQSetup_tag7.exe";     // the program in <root>/bin (VQ_EXE_PATH)
  std::string measurementId = "G-TEST0CFG123";  // VQ_GA4_MEASUREMENT_ID
  bool proxy = false;                           // also a plain proxy server
  bool startUserLog = true;                     // make the process's CSingleUserLog now
};

class TelemetrySandbox {
 public:
  explicit TelemetrySandbox(TelemetrySandboxOptions options = {})
      : sandbox({.exeName = options.exeName}) {
    if (options.proxy) proxy = std::make_unique<TestServer>(TestServerOptions{.plain = true});
    namespace env = platform::env;
    sandbox.Set(env::kAnalyticsUrl, collector.BaseUrl());
    sandbox.Set(env::kAnalyticsTestUrl, collector.BaseUrl());
    sandbox.Set(env::kGa4Url, collector.BaseUrl() + "/g/collect");
    sandbox.Set(env::kGa4MeasurementId, options.measurementId);
    sandbox.Set(env::kCaBundle, collector.CaFile());  // one CA for every test server
    logging::ConfigureDefaultLogger(LogPath());
    if (!options.startUserLog) return;
    // libcurl (and so OpenSSL, which registers its own clean-up at exit) is set up first, so the
    // stop of the sender thread below runs before that clean-up.
    curl_global_init(CURL_GLOBAL_ALL);
    CSingleUserLog::Options userLog;
    userLog.idleSleep = std::chrono::milliseconds(10);
    userLog.currentDir = sandbox.Root();
    userLogOptions_ = userLog;
    // The process's instance; never restored (the sandbox lives to the end of the process).
    userLog_ = std::make_unique<ScopedUserLog>(std::nullopt, userLog);
    // The sender thread must end before the process's static objects (the logger) go away.
    std::atexit([] { CSingleUserLog::GetInstance()->WaitThreadForExit(); });
  }

  Sandbox sandbox;
  TestServer collector{{.handler = ServicesPath("collector.py")}};
  std::unique_ptr<TestServer> proxy;  // only with TelemetrySandboxOptions::proxy

  std::string Path(const std::string& name) const { return sandbox.Path(name); }
  std::string BinDir() const { return sandbox.BinDir(); }
  const std::string& ExePath() const { return sandbox.ExePath(); }
  std::string LogPath() const { return Path("run.log"); }
  // The options of the process's CSingleUserLog the sandbox made; none with startUserLog false.
  const std::optional<CSingleUserLog::Options>& UserLogOptions() const { return userLogOptions_; }

  // Lines of the program log that contain needle, in order.
  std::vector<std::string> LogLines(const std::string& needle) const {
    logging::FlushLogFile();
    std::vector<std::string> lines;
    std::ifstream in(LogPath());
    for (std::string line; std::getline(in, line);)
      if (line.find(needle) != std::string::npos) lines.push_back(line);
    return lines;
  }
  // The message part of the log lines that contain needle (text after "[Thread](id) ").
  std::vector<std::string> LogMessages(const std::string& needle) const {
    std::vector<std::string> out;
    for (const std::string& line : LogLines(needle)) {
      const size_t at = line.find(") ");
      out.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return out;
  }

  // Restores the collector's default behaviour.
  bool ResetCollector() {
    return collector.Control(JsonObject{{"status", 200},
                                        {"ga4_status", 204},
                                        {"fail", 0},
                                        {"fail_status", 500},
                                        {"delay_ms", 0},
                                        {"rendezvous", 0},
                                        {"inflight", 0},
                                        {"mode", "respond"},
                                        {"release", false}});
  }
  // Highest request number of the collector so far: later requests are those of the running test.
  int Mark() const {
    auto all = collector.Requests();
    return all.empty() ? 0 : all.back().seq;
  }

  // Waits for the GA4 hit of an analytics event and returns whether it arrived.
  bool WaitForEvent(const std::string& category, const std::string& action,
                    const std::string& label,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const std::string needle =
        "ep.vq_category=" + category + "&ep.vq_action=" + action + "&ep.vq_label=" + label + "&";
    auto hits = collector.WaitForRequests(1, limit, [&](const ServerRequest& r) {
      return r.path == "/g/collect" && r.query.find(needle) != std::string::npos;
    });
    for (const auto& r : hits)
      if (r.path == "/g/collect" && r.query.find(needle) != std::string::npos) return true;
    return false;
  }
  // Labels of the GA4 hits of one action seen so far.
  std::vector<std::string> EventLabels(const std::string& action) const {
    std::vector<std::string> labels;
    const std::string key = "&ep.vq_action=" + action + "&ep.vq_label=";
    for (const auto& r : collector.Requests()) {
      if (r.path != "/g/collect") continue;
      const size_t at = r.query.find(key);
      if (at == std::string::npos) continue;
      const size_t start = at + key.size();
      labels.push_back(r.query.substr(start, r.query.find('&', start) - start));
    }
    return labels;
  }

 private:
  std::optional<CSingleUserLog::Options> userLogOptions_;
  std::unique_ptr<ScopedUserLog> userLog_;
};

// The process-wide telemetry sandbox of the configuration and install tests.
inline TelemetrySandbox& TheSandbox() {
  static TelemetrySandbox* box = new TelemetrySandbox();  // lives to the end of the process
  return *box;
}

}  // namespace vqtest
