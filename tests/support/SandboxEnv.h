// A sandbox for tests of code that reports telemetry: every VQ_* folder and store variable points
// into a fresh temporary folder, the program log is written there, and a loopback telemetry
// collector (tests/telemetry/collector.py) receives the analytics and GA4 hits, so the events the
// code under test sends can be checked where they arrive. Create it once per test binary (see
// TheSandbox), before any telemetry thread runs: the settings are read from the environment.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/TestServer.h"
#include "logging/Logging.h"
#include "telemetry/SingleUserLog.h"

namespace vqtest {


struct SandboxEnv {
  vqtest::TempDir sandbox;
  vqtest::TestServer collector{{.handler = vqtest::TestsSourcePath("telemetry/collector.py")}};

  SandboxEnv() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy", "PKEXEC_UID", "SUDO_UID"})
      unsetenv(name);
    for (const char* sub : {"temp", "hklm", "hkcu", "run", "bin", "program", "desktop", "config"})
      std::filesystem::create_directories(Path(sub));
    setenv("VQ_TEMP_DIR", Path("temp").c_str(), 1);
    setenv("VQ_REGISTRY_MACHINE_DIR", Path("hklm").c_str(), 1);
    setenv("VQ_REGISTRY_USER_DIR", Path("hkcu").c_str(), 1);
    setenv("VQ_RUNTIME_DIR", Path("run").c_str(), 1);
    setenv("VQ_PROGRAM_DIR", Path("program").c_str(), 1);
    setenv("VQ_DESKTOP_DIR", Path("desktop").c_str(), 1);
    setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
    setenv("VQ_EXE_PATH", Path("bin/VQSetup_tag7.exe").c_str(), 1);
    setenv("VQ_ANALYTICS_URL", collector.BaseUrl().c_str(), 1);
    setenv("VQ_ANALYTICS_TEST_URL", collector.BaseUrl().c_str(), 1);
    setenv("VQ_GA4_URL", (collector.BaseUrl() + "/g/collect").c_str(), 1);
    setenv("VQ_GA4_MEASUREMENT_ID", "G-TEST0CFG123", 1);
    setenv("VQ_CA_BUNDLE", collector.CaFile().c_str(), 1);  // one CA for every test server
    logging::ConfigureDefaultLogger(LogPath());
    // libcurl (and so OpenSSL, which registers its own clean-up at exit) is set up first, so the
    // stop of the sender thread below runs before that clean-up.
    curl_global_init(CURL_GLOBAL_ALL);
    CSingleUserLog::Options options;
    options.idleSleep = std::chrono::milliseconds(10);
    options.currentDir = sandbox.path();
    CSingleUserLog::ResetInstanceForTesting(options);
    // The sender thread must end before the process's static objects (the logger) go away.
    std::atexit([] { CSingleUserLog::GetInstance()->WaitThreadForExit(); });
  }

  std::string Path(const std::string& name) const { return sandbox.path() + "/" + name; }
  std::string LogPath() const { return Path("run.log"); }

  // Lines of the program log that contain needle, in order.
  std::vector<std::string> LogLines(const std::string& needle) const {
    el::Loggers::flushAll();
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

  // Waits for the GA4 hit of an analytics event and returns whether it arrived.
  bool WaitForEvent(const std::string& category, const std::string& action,
                    const std::string& label,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const std::string needle = "ep.vq_category=" + category + "&ep.vq_action=" + action +
                               "&ep.vq_label=" + label + "&";
    auto hits = collector.WaitForRequests(1, limit, [&](const vqtest::ServerRequest& r) {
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
};

inline SandboxEnv& TheSandbox() {
  static SandboxEnv* env = new SandboxEnv();  // lives to the end of the process (servers stop at exit)
  return *env;
}

}  // namespace vqtest
