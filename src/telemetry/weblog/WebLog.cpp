#include "telemetry/weblog/WebLog.h"

#include <json/json.h>
#include <openssl/rand.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <new>
#include <sstream>

#include "device/DeviceFacts.h"
#include "logging/Logging.h"
#include "platform/TrustedFile.h"
#include "settings/Settings.h"
#include "telemetry/weblog/Ga4Query.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kJsonHeader = "Content-Type:application/json; charset=utf-8";
constexpr size_t kMaxProxyLength = 254;  // 255-byte buffer
// The proxy's word is at the start; a longer file is read only this far.
constexpr size_t kMaxProxyFileBytes = 64 * 1024;

std::mutex g_sessionMutex;
std::string g_sessionId;  // guarded by g_sessionMutex

// Uses the error_code overload, so a working directory that cannot be read gives "" instead of an
// exception. Join then turns "" and "test" into the relative name "test".
std::string CurrentDirectory() {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  return ec ? std::string() : dir.string();
}

std::string Join(const std::string& dir, const char* name) {
  return (fs::path(dir) / name).string();
}

}  // namespace

WebLog::WebLog() : WebLog(Options{}) {}

// The directory is settled once, here. A later change of the process's working directory does not
// move the place where "test" and "proxy.txt" are looked up, as long as this lookup succeeded.
WebLog::WebLog(const Options& options)
    : m_options(options),
      m_strCurrentDir(options.currentDir.empty() ? CurrentDirectory() : options.currentDir),
      m_httpClient(options.http) {}

// Joins the bytes most significant first, so the text shows them in array order: 12 34 56 78 (hex)
// at the front becomes "12345678". The 8 + 4 + 4 + 16 digits and the terminating zero take 33 of
// the 40 characters. The third group alone is printed in lower case, which matters to anything
// that compares ids as text.
std::string WebLog::FormatSessionId(const unsigned char b[16]) {
  const unsigned data1 =
      (unsigned(b[0]) << 24) | (unsigned(b[1]) << 16) | (unsigned(b[2]) << 8) | unsigned(b[3]);
  const unsigned data2 = (unsigned(b[4]) << 8) | unsigned(b[5]);
  const unsigned data3 = (unsigned(b[6]) << 8) | unsigned(b[7]);
  char text[40];
  std::snprintf(text, sizeof text, "%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X", data1, data2,
                data3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string WebLog::SessionId() {
  // Held from the test to the return, so that two threads making the first call cannot create
  // different ids, and the returned copy is made while the string cannot change.
  std::lock_guard<std::mutex> lock(g_sessionMutex);
  if (g_sessionId.empty()) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) == 1) {
      // Replaces the upper four bits and keeps the random lower four: 0xAB becomes 0x4B.
      bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
      // Replaces the top two bits only, so 0xFF becomes 0xBF and the first digit of this byte is
      // 8, 9, A or B.
      bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
      g_sessionId = FormatSessionId(bytes);
    }
  }
  return g_sessionId;
}

int64_t WebLog::LocalStandardTimeMs() {
  // The wall-clock reading converted as if it were standard time: the true time plus the
  // daylight-saving shift in force now. (Computed from UTC offsets instead of mktime, which
  // re-reads the time zone on every call.)
  const auto now = std::chrono::system_clock::now();
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Zero means standard time is in force and a negative value means the system does not know; in
  // both cases the reading goes out unshifted.
  if (local.tm_isdst <= 0) return ms;
  // Standard offset of this zone: the offset half a year away, where no daylight saving is.
  long standardOffset = local.tm_gmtoff - 3600;
  // The past date is tried first, then the future one. If neither probe falls in standard time,
  // the one-hour assumption above stays in place.
  for (const std::time_t probe : {seconds - 182 * 86400, seconds + 182 * 86400}) {
    std::tm other{};
    if (localtime_r(&probe, &other) && other.tm_isdst == 0) {
      standardOffset = other.tm_gmtoff;
      break;
    }
  }
  // Offsets are in seconds, the result in milliseconds: 7200 now against a standard 3600 adds
  // 3,600,000 ms.
  return ms + (static_cast<int64_t>(local.tm_gmtoff) - standardOffset) * 1000;
}

std::string WebLog::ReadProxyWord(const std::string& path) {
  const std::optional<std::string> text = ReadOwnFile(path, kMaxProxyFileBytes);
  if (!text) return {};
  std::string word;
  size_t i = 0;
  while (i < text->size() && std::isspace(static_cast<unsigned char>((*text)[i]))) ++i;
  for (; i < text->size() && !std::isspace(static_cast<unsigned char>((*text)[i])); ++i)
    if (word.size() < kMaxProxyLength) word.push_back((*text)[i]);
  return word;
}

std::optional<std::string> WebLog::ReadOwnFile(const std::string& path, size_t maxBytes) {
  platform::TrustedRead read = platform::ReadTrustedFile(path, maxBytes);
  if (!read.refused.empty()) logging::LogOnce(" " + path + " is ignored: " + read.refused);
  return std::move(read.content);
}

bool WebLog::TestFileExists() const {
  // Only a regular file counts; a folder of that name does not.
  return ReadOwnFile(Join(m_strCurrentDir, "test"), 0).has_value();
}

std::string WebLog::Uid() {
  // One lock covers both the lookup and the store, so concurrent first calls on an object do not
  // fetch the id side by side.
  std::lock_guard<std::mutex> lock(m_uidMutex);
  if (m_strUid.empty()) m_strUid = GetMachineId();  // "" (a failure) is not cached
  return m_strUid;
}

// Builds a record with a fixed set of keys: input keys not named here are dropped, and missing
// ones get a default. Session id, uid, system version and time come from the context even if the
// input holds keys of the same name.
Json::Value WebLog::BuildAnalyticsRecord(const std::string& json, const RecordContext& context) {
  Json::Value input;
  {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &input, &errors))
      input = Json::Value();
  }
  // Valid JSON may also be an array or a plain number, on which jsoncpp's member access fails.
  // Such input is treated like an empty object.
  if (!input.isObject()) input = Json::Value(Json::objectValue);
  const Json::Value null;
  // Values keep the JSON type they arrive with. A key that is present with the value null stays
  // null; the fallback applies only when the key is absent.
  auto take = [&input](const char* key, const Json::Value& fallback) {
    return input.isMember(key) ? input[key] : fallback;
  };

  Json::Value common(Json::objectValue);
  common["brand"] = take("brand", "");
  common["channel"] = take("channel", "");
  common["cross_end_id"] = take("cross_end_id", null);
  common["email"] = take("email", "");
  common["is_login"] = take("is_login", null);
  common["is_new"] = take("is_new", 0);
  common["is_vip"] = take("is_vip", null);
  common["kit_type"] = take("kit_type", "");
  common["mac"] = "";
  common["model"] = take("model", "");
  common["os"] = "Win";
  common["os_version"] = context.osVersion;
  common["phone"] = take("phone", "");
  common["pid"] = take("pid", 0);
  common["product"] = take("product", "");
  common["product_version"] = take("product_version", "");
  common["rnclid"] = take("rnclid", null);
  common["session_id"] = context.sessionId;
  common["source_type"] = take("source_type", null);
  common["tools_lang"] = take("tools_lang", "");
  common["tools_version"] = take("tools_version", "");
  common["uid"] = context.uid;
  common["user_id"] = take("user_id", null);

  Json::Value record(Json::objectValue);
  record["actions"] = take("actions", null);
  record["common"] = common;
  // This key decides whether the monitor block exists at all; the other monitor_ keys have no
  // effect without it.
  if (input.isMember("monitor_type")) {
    Json::Value monitor(Json::objectValue);
    monitor["monitor_type"] = take("monitor_type", "");
    monitor["guid"] = take("monitor_guid", "");
    Json::Value param(Json::objectValue);
    param["start_time"] = take("monitor_start_time", Json::Int64(0));
    param["error_time"] = take("monitor_error_time", Json::Int64(0));
    param["line_id"] = take("monitor_line_id", 0);
    param["error_code"] = take("monitor_error_code", "");
    param["total_memory"] = take("monitor_total_memory", "");
    param["remain_memory"] = take("monitor_remain_memory", "");
    Json::Value ext(Json::objectValue);
    ext["parent_pid"] = take("monitor_main_pid", 0);
    ext["pid"] = take("monitor_sub_pid", 0);
    ext["ext_others"] = take("monitor_ext1", "");
    param["ext"] = ext;
    param["user_ext"] = take("monitor_user_ext", "");
    monitor["param"] = param;
    record["monitor"] = monitor;
  }
  if (input.isMember("entry")) {
    Json::Value start(Json::objectValue);
    start["entry"] = take("entry", "");
    record["start"] = start;
  }
  record["ts"] = Json::Int64(context.ts);
  return record;
}

std::string WebLog::Render(const Json::Value& record) {
  std::ostringstream out;
  Json::StyledStreamWriter writer;  // tab indentation, trailing newline
  // jsoncpp keeps object members sorted by key, so the order in the text does not follow the order
  // of the assignments above.
  writer.write(out, record);
  return out.str();
}

int WebLog::SoftDataReport(const char* json) {
  RecordContext context;
  context.sessionId = SessionId();
  const std::string target = TestFileExists()
                                 ? settings::AnalyticsTestCollectorBase() + "/collector"
                                 : settings::AnalyticsCollectorBase() + "/collect";
  context.uid = Uid();
  context.ts = LocalStandardTimeMs();
  context.osVersion = GetOsVersionText();
  // A null or unparsable input still produces a report, made of defaults and the context values.
  const Json::Value record = BuildAnalyticsRecord(json ? json : "", context);

  CurlHttpClient client(m_options.http);
  const std::string proxy = ReadProxyWord(Join(m_strCurrentDir, "proxy.txt"));
  if (!proxy.empty()) client.SetProxy(proxy);
  const int rc = client.Post(target, kJsonHeader, Render(record));
  if (rc != 0) return rc;
  client.GetResponse();  // the answer's text carries nothing we use
  // Status 200 gives 0, 404 gives 204, and a status below 200 gives a negative number.
  return client.GetResponseCode() - 200;
}

int WebLog::GA4Report(const char* query) {
  if (!query || !*query) return 254;
  std::string target = settings::Ga4Endpoint();
  // The event travels in the address, and the POST body below stays empty. No separator is
  // inserted here between the client id and the encoded query.
  target.append("?v=2&cid=").append(ga4::ClientId()).append(ga4::PercentEncode(query));
  const std::string proxy = ReadProxyWord(Join(m_strCurrentDir, "proxy.txt"));
  if (!proxy.empty()) m_httpClient.SetProxy(proxy);  // kept for later reports
  if (m_httpClient.Post(target, kJsonHeader, "") != 0) return 253;
  return m_httpClient.GetResponseCode() == 204 ? 0 : -1;
}

IWebLog* CreateWebLog(const WebLog::Options& options) {
  // Only exhausted memory becomes null; any other exception reaches the caller.
  try {
    return new WebLog(options);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

extern "C" IWebLog* CreateExportObj() { return CreateWebLog(WebLog::Options{}); }

// The interface's virtual destructor makes this delete run the full WebLog destructor.
extern "C" void DestroyExportObj(IWebLog* obj) { delete obj; }
