/*
 * Runs a loopback server script as a child process and talks to it in three ways. The constructor
 * spawns Python and reads the port from the child's stdout, and closing the pipe to its stdin asks
 * it to exit. State changes go over HTTP through libcurl, and these need a port: while port_ is 0,
 * PostControl refuses to send. Logged requests are read back from a file in the server's folder
 * instead, so they stay readable after Stop, until the destructor removes that folder.
 * WaitForRequests is a polling loop over that same file.
 */
#include "tests/support/TestServer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include "base/Numbers.h"
#include "tests/support/TempFolders.h"

extern char** environ;

namespace vqtest {
namespace fs = std::filesystem;

namespace {

// Collects six bits per character in val; bits is the shift that brings the next whole byte down,
// negative until eight bits are there. "TWE=": T (19) leaves bits at -2, W (22) makes val 1238 and
// bits 4, so 1238 >> 4 = 77, 'M'. E (4) makes val 79236 and bits 2, and the mask cuts 19809 to 97,
// 'a'.
std::string Base64Decode(const std::string& in) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (unsigned char c : in) {
    auto pos = chars.find(static_cast<char>(c));
    // Padding is not in the alphabet, so '=' ends the decoding, as does a line break; leftover
    // bits are dropped.
    if (pos == std::string::npos) break;
    val = (val << 6) + static_cast<int>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// One certificate folder for the whole test process, so every server of a test is trusted
// through the same CA file.
class SharedCertDir {
 public:
  // Built on first use. MakeTempFolder registers the removal of the process folder before this
  // object is complete, so at exit this destructor runs ahead of that removal.
  static const std::string& Get() {
    static SharedCertDir instance;
    return instance.path_;
  }
  ~SharedCertDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }

 private:
  SharedCertDir() : path_(MakeTempFolder("vq-test-ca-")) {}
  std::string path_;
};

// The interpreter: $VQ_TEST_PYTHON, else the distribution's python3 (the Debian package), else
// python3 from PATH.
std::string PythonPath() {
  // A variable set to nothing counts as unset.
  if (const char* p = std::getenv("VQ_TEST_PYTHON"); p && *p) return p;
  if (access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  return "python3";
}

// libcurl aborts the transfer when the returned count differs from the bytes it handed over.
size_t CollectBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

}  // namespace

// Makes "Content-Length" and "content-length" the same key, so of two such names the value
// assigned last stays.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// A header sent with an empty value looks the same as an absent one.
std::string ServerRequest::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string TestsSourcePath(const std::string& relative) {
  return std::string(VQ_TESTS_SOURCE_DIR) + "/" + relative;
}

std::string ServicesPath(const std::string& relative) {
  return std::string(VQ_SERVICES_SOURCE_DIR) + "/" + relative;
}

TempDir::TempDir() : path_(MakeTempFolder("vq-test-")) {}
TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

// Does not throw when the start fails: each early return leaves port_ at 0 and the reason in
// error_, so callers check Started() first. Blocks until the port line arrives, the child closes
// its stdout or startTimeout runs out.
TestServer::TestServer(TestServerOptions options) : options_(std::move(options)) {
  dir_ = MakeTempFolder("vq-test-server-");
  // A folder given by the caller stays the caller's; neither Stop nor the destructor removes it.
  certDir_ = options_.certDir.empty() ? SharedCertDir::Get() : options_.certDir;
  if (dir_.empty() || certDir_.empty()) {
    error_ = "cannot create a temporary folder";
    return;
  }
  const std::string python = PythonPath();
  std::vector<std::string> args = {
      python, ServicesPath("https_server.py"), "--dir", dir_, "--cert-dir", certDir_};
  if (!options_.handler.empty()) {
    args.push_back("--handler");
    args.push_back(options_.handler);
  }
  if (!options_.initialState.Value().empty()) {
    args.push_back("--state");
    args.push_back(options_.initialState.Text());
  }
  if (options_.plain) args.push_back("--plain");

  int in[2], out[2];
  // Close-on-exec keeps these ends out of other children. If a second server inherited the write
  // end, closing stdinFd_ would no longer give this one end of input. The dup2 actions below
  // produce descriptors 0 and 1 without the flag.
  if (pipe2(in, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    error_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // A file rather than a pipe: nobody has to drain it, and its text can be quoted when the start
  // fails.
  std::string errPath = dir_ + "/server.stderr";
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // The pointers lead into the strings of args, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Returns the error number itself instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawnp(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends. With out[1] still open here, a child that dies early
  // would never show as end of file, and the loop below would sit out the whole time-out.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    error_ = "cannot start " + python + ": " + strerror(rc);
    return;
  }
  pid_ = pid;
  stdinFd_ = in[1];

  // Wait for "PORT <n>".
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
  // The newline marks a complete number: "PORT 43" followed by "521\n" must not be taken as port
  // 43. The time left is worked out anew on each pass, so signals and partial reads do not extend
  // the deadline.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[256];
    ssize_t got = read(out[0], buf, sizeof buf);
    if (got <= 0) break;
    line.append(buf, static_cast<size_t>(got));
  }
  close(out[0]);
  if (line.rfind("PORT ", 0) == 0) port_ = base::LeadingInt<int>(std::string_view(line).substr(5));
  // Stop reaps the child but leaves error_ and the folder, so a test can still print the reason.
  if (port_ <= 0) {
    std::ifstream err(errPath);
    std::stringstream ss;
    ss << err.rdbuf();
    error_ = "server did not start: " + ss.str();
    Stop();
  }
}

// The child has to be gone before its folder is removed, since it writes its log and stderr there.
TestServer::~TestServer() {
  Stop();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// May be called repeatedly: both handles become -1, so the destructor after an explicit Stop does
// not close a reused descriptor or signal a reused pid.
void TestServer::Stop() {
  if (stdinFd_ >= 0) {
    close(stdinFd_);  // the server exits on end of input
    stdinFd_ = -1;
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // waitpid gives 0 while the child runs. After five seconds SIGKILL follows, and the blocking
    // wait then leaves no zombie.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  port_ = 0;
}

std::string TestServer::BaseUrl() const {
  return std::string(options_.plain ? "http://" : "https://") + HostPort();
}

std::string TestServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TestServer::CaFile() const { return certDir_ + "/ca.pem"; }

bool TestServer::Control(const JsonObject& changes) { return PostControl(changes.Text(), nullptr); }

// Posting an empty object merges nothing, so the answer is the current state. An answer that does
// not parse gives null too.
Json::Value TestServer::State() const {
  std::string text;
  Json::Value state;
  if (!PostControl("{}", &text)) return state;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &state, &errors)) return Json::Value();
  return state;
}

// *state receives whatever body arrived, even when the result is false.
bool TestServer::PostControl(const std::string& json, std::string* state) const {
  if (!Started()) return false;
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  std::string url = BaseUrl() + "/__control";
  std::string ca = CaFile();
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
  // libcurl does not copy this text, so json must outlive curl_easy_perform.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (state != nullptr) *state = std::move(answer);
  return rc == CURLE_OK && status == 200;
}

// Reads the whole log again on each call; a missing file gives an empty list. A half-written line
// is skipped now and picked up by a later call.
std::vector<ServerRequest> TestServer::Requests() const {
  std::vector<ServerRequest> result;
  std::ifstream in(dir_ + "/requests.jsonl", std::ios::binary);
  std::string line;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  while (std::getline(in, line)) {
    Json::Value v;
    std::string errors;
    if (line.empty() || !reader->parse(line.data(), line.data() + line.size(), &v, &errors) ||
        !v.isObject())
      continue;  // a line still being written
    // Members absent from the line read as null and become 0, "" or false.
    ServerRequest r;
    r.seq = v["seq"].asInt();
    r.method = v["method"].asString();
    r.path = v["path"].asString();
    r.query = v["query"].asString();
    for (const auto& name : v["headers"].getMemberNames())
      r.headers[name] = v["headers"][name].asString();
    r.body = v.isMember("body_base64") ? Base64Decode(v["body_base64"].asString())
                                       : v["body"].asString();
    r.length = v["length"].asUInt64();
    r.time = v["time"].asDouble();
    r.tls = v["tls"].asBool();
    result.push_back(std::move(r));
  }
  return result;
}

// The filter only decides when to stop; the result holds the other requests too, so callers filter
// again. On time-out it returns what is there, possibly fewer than count. The log is read at least
// once, even with a zero timeout.
std::vector<ServerRequest> TestServer::WaitForRequests(
    std::size_t count, std::chrono::milliseconds timeout,
    const std::function<bool(const ServerRequest&)>& filter) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto all = Requests();
    std::size_t matching = 0;
    for (const auto& r : all)
      if (!filter || filter(r)) ++matching;
    if (matching >= count || std::chrono::steady_clock::now() >= deadline) return all;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// With size 1000, "bytes=0-499" adds 500 and "bytes=900-1999" is clipped to 999 and adds 100. A
// range starting past the end adds nothing. An open range such as "bytes=500-" fills only one
// number, so it counts as a GET but adds no bytes.
int64_t RangeBytesRequested(const TestServer& server, int fromSeq, int64_t size, int* heads,
                            int* gets) {
  int64_t total = 0;
  if (heads != nullptr) *heads = 0;
  if (gets != nullptr) *gets = 0;
  for (const auto& r : server.Requests()) {
    if (r.seq <= fromSeq) continue;
    if (r.method == "HEAD") {
      if (heads != nullptr) ++*heads;
      continue;
    }
    if (r.method != "GET") continue;
    if (gets != nullptr) ++*gets;
    long long first = 0, last = 0;
    if (std::sscanf(r.Header("Range").c_str(), "bytes=%lld-%lld", &first, &last) == 2) {
      last = std::min<long long>(last, size - 1);
      if (last >= first) total += last - first + 1;
    }
  }
  return total;
}

}  // namespace vqtest
