// Helpers shared by the download engine's tests: packages made at test time, the engine's
// events and log lines as seen by a test, and the range server's state.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "download/DownloadEvents.h"
#include "tests/support/TestServer.h"

namespace download_test {

// Writes size pseudo-random bytes (deterministic for a seed) to path; returns them.
std::string WritePackage(const std::string& path, size_t size, uint32_t seed);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);
// MD5 of a buffer (OpenSSL's one-shot digest) as lower-case hex.
std::string Md5Of(const std::string& data);

// Collects the engine's events (nothing reaches telemetry while it lives).
class EventRecorder {
 public:
  EventRecorder();
  ~EventRecorder();
  std::vector<DownloadEvent> Events() const;
  bool Has(const std::string& action, const std::string& label) const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<DownloadEvent> events_;
};

// Collects the log lines of the logger "default" while it lives (lines folded before it began
// are written out first, so its own are not folded into them).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& text) const;
};

// The range server (services/range_handler.py) started once per test binary.
vqtest::TestServer& RangeServer();
// Resets the server's faults, headers, rate and budget, and serves the given files (served
// name -> local file).
void ResetServer(const vqtest::JsonObject& files);
// Writes a package of size bytes (seed as WritePackage) as `folder`/served-`name`, resets the
// server to serve only it under `name`, and returns its bytes.
std::string ServePackage(const std::string& folder, const std::string& name, size_t size,
                         uint32_t seed);
// The server state (GET /__control).
Json::Value ServerState();
// Sum of the bytes asked for by the GET range requests logged after `fromSeq`, each range
// clipped to size; also counts the HEAD requests in *heads when given.
int64_t RequestedBytesAfter(int fromSeq, int64_t size, int* heads = nullptr, int* gets = nullptr);
int LastSeq();

}  // namespace download_test
