/*
 * Supplies the download tests with known package bytes, a view of the engine's events and log
 * lines, and one shared range server. A test typically serves a package, lets the engine download
 * it, then checks the bytes against those returned and the requests against the server's log.
 * Event routing, captured log lines and the server's settings are shared across the whole process,
 * so each test starts by resetting what it uses, and two recorders or two captures must not
 * overlap.
 */
#include "DownloadTestSupport.h"

#include <curl/curl.h>
#include <easylogging++.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "base/Hex.h"
#include "logging/RepeatFolding.h"

namespace download_test {

namespace {
// Tests never send telemetry: the engine keeps its events and content-length cache to itself
// unless a test routes them elsewhere.
const bool kEngineEventsStayLocal = [] {
  // Runs during static initialisation. An empty callback with false is also the state
  // EventRecorder's destructor goes back to.
  SetDownloadEventRouting({}, false);
  return true;
}();
}  // namespace

std::string WritePackage(const std::string& path, size_t size, uint32_t seed) {
  // The standard fixes mt19937's output, so a seed gives the same bytes on every platform.
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (size_t i = 0; i < size; i += 4) {
    uint32_t v = gen();
    // Shifting stores each word low byte first whatever the host's byte order. The bound on i + k
    // cuts the last word: size 10 draws words at 0, 4 and 8, and the third fills only bytes 8 and
    // 9.
    for (size_t k = 0; k < 4 && i + k < size; ++k)
      data[i + k] = static_cast<char>((v >> (8 * k)) & 0xff);
  }
  WriteFile(path, data);
  return data;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, just like an empty file; FileExists
  // tells them apart.
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool FileExists(const std::string& path) { return std::ifstream(path).is_open(); }

std::string Md5Of(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Sets length to 16 for MD5, so only that part of the larger buffer is encoded, giving 32 hex
  // digits.
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  return base::HexEncode(digest, length);
}

EventRecorder::EventRecorder() {
  // The callback holds this, so the recorder must stay at one address while it is routed. The lock
  // lets events arrive on another thread while the test reads.
  SetDownloadEventRouting(
      [this](const DownloadEvent& event) {
        std::lock_guard<std::mutex> lock(lock_);
        events_.push_back(event);
      },
      false);
}

// The body runs before the members are destroyed, so routing is moved away while lock_ and events_
// still exist.
EventRecorder::~EventRecorder() { SetDownloadEventRouting({}, false); }

std::vector<DownloadEvent> EventRecorder::Events() const {
  std::lock_guard<std::mutex> lock(lock_);
  return events_;
}

bool EventRecorder::Has(const std::string& action, const std::string& label) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& e : events_) {
    if (e.action == action && e.label == label) return true;
  }
  return false;
}

void EventRecorder::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  events_.clear();
}

namespace {
// Global because easylogging++ creates the callback object itself from its type, leaving
// LogCapture no way to pass it a buffer.
std::mutex g_logLock;
std::vector<std::string> g_logLines;

class CaptureCallback : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    std::lock_guard<std::mutex> lock(g_logLock);
    g_logLines.push_back(data->logMessage()->message());
  }
};
}  // namespace

LogCapture::LogCapture() {
  // Lines an earlier test wrote are not folded into this test's: it sees its lines as a fresh
  // log would.
  logging::FlushRepeats();
  {
    // Lines outlive the capture that collected them, so leftovers are dropped before the callback
    // goes in.
    std::lock_guard<std::mutex> lock(g_logLock);
    g_logLines.clear();
  }
  el::Helpers::installLogDispatchCallback<CaptureCallback>("download_test-capture");
}

LogCapture::~LogCapture() {
  el::Helpers::uninstallLogDispatchCallback<CaptureCallback>("download_test-capture");
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_logLock);
  return g_logLines;
}

// Searches a copy from Lines(), which takes the lock itself, so g_logLock must not be held here.
// Text that spans two log entries is not found.
bool LogCapture::Contains(const std::string& text) const {
  for (const auto& line : Lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

vqtest::TestServer& RangeServer() {
  // Built on the first call and never deleted, so no destructor runs for it at exit.
  static vqtest::TestServer* server = [] {
    auto* s = new vqtest::TestServer({.handler = vqtest::ServicesPath("range_handler.py")});
    if (s->Started()) setenv("VQ_CA_BUNDLE", s->CaFile().c_str(), 1);
    return s;
  }();
  return *server;
}

void ResetServer(const vqtest::JsonObject& files) {
  // Names each setting explicitly, so a fault or rate set by one test does not carry over into the
  // next.
  RangeServer().Control(vqtest::JsonObject{{"faults", vqtest::JsonArray{}},
                                           {"fault_counts", vqtest::JsonObject{}},
                                           {"headers", vqtest::JsonArray{}},
                                           {"head_status", 200},
                                           {"head_fault", ""},
                                           {"rate", 0},
                                           {"budget", nullptr},
                                           {"ignore_range", ""},
                                           {"whole_length", ""},
                                           {"whole_send", ""},
                                           {"whole_stall", false},
                                           {"release", false},
                                           {"files", files}});
}

std::string ServePackage(const std::string& folder, const std::string& name, size_t size,
                         uint32_t seed) {
  const std::string file = folder + "/served-" + name;
  std::string data = WritePackage(file, size, seed);
  ResetServer(vqtest::JsonObject{{name, file}});
  return data;
}

namespace {
size_t Collect(char* data, size_t size, size_t n, void* user) {
  // curl treats a return value other than the size it passed as a write error and aborts the
  // transfer.
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}
}  // namespace

Json::Value ServerState() {
  std::string body;
  CURL* c = curl_easy_init();
  std::string url = RangeServer().BaseUrl() + "/__control";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, RangeServer().CaFile().c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  // If nothing arrives, body stays empty, parsing fails and the caller gets a null Json::Value.
  curl_easy_perform(c);
  curl_easy_cleanup(c);
  Json::Value state;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(body);
  Json::parseFromStream(builder, in, &state, &errors);
  return state;
}

// Take this before a download and pass it as fromSeq: with 7 returned, counting begins at the
// request after 7. An empty log gives 0.
int LastSeq() {
  auto requests = RangeServer().Requests();
  return requests.empty() ? 0 : requests.back().seq;
}

int64_t RequestedBytesAfter(int fromSeq, int64_t size, int* heads, int* gets) {
  return vqtest::RangeBytesRequested(RangeServer(), fromSeq, size, heads, gets);
}

}  // namespace download_test
