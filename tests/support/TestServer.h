// A loopback HTTPS (or HTTP) server for tests: services/https_server.py run as a child
// process. The server answers through a handler module of the test's own (or with the built-in
// answer driven by its state), logs every request, and takes state changes at run time.
//
//   vqtest::TestServer server({.handler = vqtest::ServicesPath("collector.py")});
//   ASSERT_TRUE(server.Started()) << server.Error();
//   setenv("VQ_CA_BUNDLE", server.CaFile().c_str(), 1);   // trust the throwaway CA
//   server.Control(vqtest::JsonObject{{"status", 500}});
//   ... code under test talks to server.BaseUrl() ...
//   auto requests = server.WaitForRequests(1);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/Json.h"

namespace vqtest {

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// One logged request.
struct ServerRequest {
  int seq = 0;
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without "?"
  std::map<std::string, std::string, CaseInsensitiveLess> headers;
  std::string body;  // raw bytes
  std::size_t length = 0;
  double time = 0;  // seconds since the epoch
  bool tls = false;

  std::string Header(const std::string& name) const;  // "" when absent
};

struct TestServerOptions {
  std::string handler{};      // path of a handler module (.py); empty: built-in answer
  bool plain = false;         // plain HTTP instead of HTTPS
  JsonObject initialState{};  // the server's state at start; empty: the defaults
  std::string certDir{};      // empty: one certificate folder shared by the whole process
  std::chrono::milliseconds startTimeout{30000};
};

class TestServer {
 public:
  explicit TestServer(TestServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool Started() const { return port_ > 0; }
  const std::string& Error() const { return error_; }
  int Port() const { return port_; }
  // "https://127.0.0.1:<port>" (or "http://...").
  std::string BaseUrl() const;
  // "127.0.0.1:<port>" (a proxy address for a plain server).
  std::string HostPort() const;
  // PEM file of the throwaway CA that signed the server certificate.
  std::string CaFile() const;
  // The server's own folder (request log, stderr of the server).
  const std::string& Dir() const { return dir_; }

  // Merges the members into the server state. True when the server took them.
  bool Control(const JsonObject& changes);
  // The server state as it is now (null when the server does not answer).
  Json::Value State() const;
  // Every request logged so far, in arrival order (control requests excluded).
  std::vector<ServerRequest> Requests() const;
  // Waits until at least `count` requests match `filter` (all when empty); returns them all.
  std::vector<ServerRequest> WaitForRequests(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30),
      const std::function<bool(const ServerRequest&)>& filter = {}) const;

  // Stops the server now (the destructor does the same).
  void Stop();

 private:
  // POST /__control with the JSON text; *state gets the answer (the state after the merge).
  bool PostControl(const std::string& json, std::string* state) const;

  TestServerOptions options_;
  std::string dir_;
  std::string certDir_;
  std::string error_;
  int pid_ = -1;
  int stdinFd_ = -1;
  int port_ = 0;
};

// Sum of the bytes the GET requests logged after fromSeq asked for with "Range: bytes=S-E", each
// range clipped to size; also counts the HEAD and GET requests when asked.
int64_t RangeBytesRequested(const TestServer& server, int fromSeq, int64_t size,
                            int* heads = nullptr, int* gets = nullptr);

// Absolute path of a file in the source tree's tests folder, e.g. "support/example_handler.py".
std::string TestsSourcePath(const std::string& relative);

// Absolute path of a file in the source tree's services folder (the loopback server and the
// service handlers it runs), e.g. "range_handler.py".
std::string ServicesPath(const std::string& relative);

// A fresh empty folder under the system temp folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vqtest
