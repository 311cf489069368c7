// The telemetry client: analytics records, GA4 hits, the proxy and "test" files, galog.json.
#include "telemetry/weblog/WebLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <json/json.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>

#include "device/DeviceFacts.h"
#include "tests/telemetry/TelemetryTestEnv.h"
#include "telemetry/weblog/Ga4Query.h"
#include "telemetry/weblog/GaLog.h"

namespace {

using vqtest::JsonObject;

namespace fs = std::filesystem;
using telemetry_test::ReadFile;
using telemetry_test::TheEnv;
using telemetry_test::WriteFile;

// Pins the four values that differ by machine, process or moment, so a whole record can be
// compared byte for byte. The session id carries the mixed case that FormatSessionId gives:
// characters 12 to 15 are lower case.
WebLog::RecordContext FixedContext() {
  WebLog::RecordContext c;
  c.sessionId = "DEADBEEFCAFEabcd0123456789ABCDEF";
  c.uid = "d41d8cd98f00b204e9800998ecf8427e";
  c.osVersion = "Debian GNU/Linux 12 (bookworm) x64";
  c.ts = 1765800000123;
  return c;
}

// Chains the two static steps, build and render, with no server involved. The context is passed in
// rather than read from the machine, which makes the output repeatable.
std::string RenderFor(const std::string& input, const WebLog::RecordContext& c) {
  return WebLog::Render(WebLog::BuildAnalyticsRecord(input, c));
}

// ----------------------------------------------------------------------------- the record

TEST(AnalyticsRecord, EmptyInputGivesTheDefaults) {
  // Members come out in name order, and the defaults are of three kinds that must not be mixed up:
  // empty text (brand, kit_type), 0 (is_new, pid) and null (cross_end_id, rnclid, user_id). There
  // is no "start" or "monitor" member unless the input asks for one. The blank after "common :" is
  // part of the exact text.
  const std::string expected =
      "{\n"
      "\t\"actions\" : null,\n"
      "\t\"common\" : \n"
      "\t{\n"
      "\t\t\"brand\" : \"\",\n"
      "\t\t\"channel\" : \"\",\n"
      "\t\t\"cross_end_id\" : null,\n"
      "\t\t\"email\" : \"\",\n"
      "\t\t\"is_login\" : null,\n"
      "\t\t\"is_new\" : 0,\n"
      "\t\t\"is_vip\" : null,\n"
      "\t\t\"kit_type\" : \"\",\n"
      "\t\t\"mac\" : \"\",\n"
      "\t\t\"model\" : \"\",\n"
      "\t\t\"os\" : \"Win\",\n"
      "\t\t\"os_version\" : \"Debian GNU/Linux 12 (bookworm) x64\",\n"
      "\t\t\"phone\" : \"\",\n"
      "\t\t\"pid\" : 0,\n"
      "\t\t\"product\" : \"\",\n"
      "\t\t\"product_version\" : \"\",\n"
      "\t\t\"rnclid\" : null,\n"
      "\t\t\"session_id\" : \"DEADBEEFCAFEabcd0123456789ABCDEF\",\n"
      "\t\t\"source_type\" : null,\n"
      "\t\t\"tools_lang\" : \"\",\n"
      "\t\t\"tools_version\" : \"\",\n"
      "\t\t\"uid\" : \"d41d8cd98f00b204e9800998ecf8427e\",\n"
      "\t\t\"user_id\" : null\n"
      "\t},\n"
      "\t\"ts\" : 1765800000123\n"
      "}\n";
  EXPECT_EQ(RenderFor("{}", FixedContext()), expected);
  // Text that is not JSON, or JSON that is not an object, counts as {}.
  for (const char* bad : {"", "{\"brand\":", "[1,2]", "42", "\"text\"", "null", "\xff\xfe"})
    EXPECT_EQ(RenderFor(bad, FixedContext()), expected) << bad;
}

// The installer's own funnel record: its members carry over with their own types.
constexpr const char* kFunnelRecord =
    "{\n"
    "\t\"actions\" : \n"
    "\t{\n"
    "\t\t\"core_func_name\" : \"FlowError\",\n"
    "\t\t\"event_action\" : \"DL023\",\n"
    "\t\t\"event_category\" : \"Download\",\n"
    "\t\t\"event_label\" : \"null\",\n"
    "\t\t\"event_type\" : \"CoreFuncEvent\",\n"
    "\t\t\"func_step\" : 1\n"
    "\t},\n"
    "\t\"brand\" : \"PC\",\n"
    "\t\"cross_end_id\" : \"tag42\",\n"
    "\t\"email\" : \"\",\n"
    "\t\"is_new\" : 1,\n"
    "\t\"kit_type\" : 0,\n"
    "\t\"model\" : \"PC\",\n"
    "\t\"phone\" : \"\",\n"
    "\t\"pid\" : 4711,\n"
    "\t\"product\" : \"Video Studio\",\n"
    "\t\"product_version\" : \"13.0.1\",\n"
    "\t\"rnclid\" : \"tag42\",\n"
    "\t\"source_type\" : \"downloader\",\n"
    "\t\"tools_lang\" : \"de\",\n"
    "\t\"tools_version\" : \"2.5.0.0\"\n"
    "}\n";

// The flat input comes out nested: "actions" stays at the top and the other members move under
// "common". Members the input lacks, such as channel, mac and is_login, take their defaults. The
// @...@ marks stand for the context values and are replaced by Fill; @TS@ has no quotes because ts
// is a number.
constexpr const char* kFunnelRecordBody =
    "{\n"
    "\t\"actions\" : \n"
    "\t{\n"
    "\t\t\"core_func_name\" : \"FlowError\",\n"
    "\t\t\"event_action\" : \"DL023\",\n"
    "\t\t\"event_category\" : \"Download\",\n"
    "\t\t\"event_label\" : \"null\",\n"
    "\t\t\"event_type\" : \"CoreFuncEvent\",\n"
    "\t\t\"func_step\" : 1\n"
    "\t},\n"
    "\t\"common\" : \n"
    "\t{\n"
    "\t\t\"brand\" : \"PC\",\n"
    "\t\t\"channel\" : \"\",\n"
    "\t\t\"cross_end_id\" : \"tag42\",\n"
    "\t\t\"email\" : \"\",\n"
    "\t\t\"is_login\" : null,\n"
    "\t\t\"is_new\" : 1,\n"
    "\t\t\"is_vip\" : null,\n"
    "\t\t\"kit_type\" : 0,\n"
    "\t\t\"mac\" : \"\",\n"
    "\t\t\"model\" : \"PC\",\n"
    "\t\t\"os\" : \"Win\",\n"
    "\t\t\"os_version\" : \"@OS@\",\n"
    "\t\t\"phone\" : \"\",\n"
    "\t\t\"pid\" : 4711,\n"
    "\t\t\"product\" : \"Video Studio\",\n"
    "\t\t\"product_version\" : \"13.0.1\",\n"
    "\t\t\"rnclid\" : \"tag42\",\n"
    "\t\t\"session_id\" : \"@SESSION@\",\n"
    "\t\t\"source_type\" : \"downloader\",\n"
    "\t\t\"tools_lang\" : \"de\",\n"
    "\t\t\"tools_version\" : \"2.5.0.0\",\n"
    "\t\t\"uid\" : \"@UID@\",\n"
    "\t\t\"user_id\" : null\n"
    "\t},\n"
    "\t\"ts\" : @TS@\n"
    "}\n";

// Takes the template by value, so the shared constant can be filled again with another context.
// Each mark is replaced once, at its first place, and must be present: with a missing one, find
// gives npos and replace throws std::out_of_range. Values go in without JSON escaping, so they
// must need none.
std::string Fill(std::string text, const WebLog::RecordContext& c) {
  auto put = [&text](const std::string& key, const std::string& value) {
    text.replace(text.find(key), key.size(), value);
  };
  put("@OS@", c.osVersion);
  put("@SESSION@", c.sessionId);
  put("@UID@", c.uid);
  put("@TS@", std::to_string(c.ts));
  return text;
}

// kit_type shows the type rule best: the input's number 0 stays a number, although the default for
// that member is an empty string.
TEST(AnalyticsRecord, FunnelRecordKeepsItsMembersAndTypes) {
  EXPECT_EQ(RenderFor(kFunnelRecord, FixedContext()), Fill(kFunnelRecordBody, FixedContext()));
}

// The flat monitor_* members are spread over a nested object: monitor_line_id 7 becomes
// param.line_id, monitor_start_time becomes param.start_time and monitor_ext1 becomes
// param.ext.ext_others. Parts the input leaves out still appear, as "" or 0.
TEST(AnalyticsRecord, EntryAddsStartAndMonitorTypeAddsTheMonitorObject) {
  const std::string body =
      RenderFor(R"({"entry": "desktop", "monitor_type": "crash", "monitor_line_id": 7,
                    "monitor_start_time": 1765800000000, "monitor_ext1": "x"})",
                FixedContext());
  const std::string start = "\t\"start\" : \n\t{\n\t\t\"entry\" : \"desktop\"\n\t},\n";
  const std::string monitor =
      "\t\"monitor\" : \n"
      "\t{\n"
      "\t\t\"guid\" : \"\",\n"
      "\t\t\"monitor_type\" : \"crash\",\n"
      "\t\t\"param\" : \n"
      "\t\t{\n"
      "\t\t\t\"error_code\" : \"\",\n"
      "\t\t\t\"error_time\" : 0,\n"
      "\t\t\t\"ext\" : \n"
      "\t\t\t{\n"
      "\t\t\t\t\"ext_others\" : \"x\",\n"
      "\t\t\t\t\"parent_pid\" : 0,\n"
      "\t\t\t\t\"pid\" : 0\n"
      "\t\t\t},\n"
      "\t\t\t\"line_id\" : 7,\n"
      "\t\t\t\"remain_memory\" : \"\",\n"
      "\t\t\t\"start_time\" : 1765800000000,\n"
      "\t\t\t\"total_memory\" : \"\",\n"
      "\t\t\t\"user_ext\" : \"\"\n"
      "\t\t}\n"
      "\t},\n";
  // Matches the tail of the record up to its closing brace, which also fixes the order monitor,
  // start, ts. The actions and common members before it are not looked at here.
  EXPECT_NE(body.find(monitor + start + "\t\"ts\" : 1765800000123\n}\n"), std::string::npos)
      << body;
}

TEST(AnalyticsRecord, SessionIdLayout) {
  // Bytes are written in array order, with no swapping. Bytes 6 and 7 (0xAB, 0xCD) become
  // characters 12 to 15, "abcd", while the same two values at bytes 13 and 14 come out as "ABCD".
  const unsigned char bytes[16] = {0xDE, 0xAD, 0xBE, 0xEF, 0xCA, 0xFE, 0xAB, 0xCD,
                                   0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(WebLog::FormatSessionId(bytes), "DEADBEEFCAFEabcd0123456789ABCDEF");
  const std::string id = WebLog::SessionId();
  ASSERT_EQ(id.size(), 32u);
  for (size_t i = 0; i < id.size(); ++i) {
    const bool lower = i >= 12 && i < 16;  // Data3 is written in lower case
    const std::string digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    EXPECT_NE(digits.find(id[i]), std::string::npos) << id;
  }
  // The id is made once per process, so a second call must give the same text.
  EXPECT_EQ(WebLog::SessionId(), id);
}

// Example for the shift: at 13:00 EDT the true time is 17:00 UTC, but 13:00 read as EST means
// 18:00 UTC, so the stamp is 3600000 ms ahead. In POSIX zone texts the sign is reversed: AEST-10
// lies ten hours east of UTC. UTC0 has no daylight-saving time and serves as the plain case.
TEST(AnalyticsRecord, TimeIsTheLocalClockReadAsStandardTime) {
  // A northern and a southern zone: one of them keeps daylight-saving time at any date.
  const char* saved = std::getenv("TZ");
  // Copied because the setenv calls below may invalidate the pointer that getenv returned.
  const std::string savedTz = saved ? saved : "";
  for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "AEST-10AEDT,M10.1.0,M4.1.0/3"}) {
    setenv("TZ", zone, 1);
    // The C library takes up the changed TZ here; localtime_r is not required to look at it by
    // itself.
    tzset();
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const int64_t ts = WebLog::LocalStandardTimeMs();
    std::time_t t = static_cast<std::time_t>(now / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    // Outside daylight-saving time the reading is the true time; during it, one hour later.
    const int64_t expected = now + (local.tm_isdst > 0 ? 3600000 : 0);
    // The two clock readings are taken one after the other, so they may differ slightly. Five
    // seconds of slack is far below the one-hour shift being tested.
    EXPECT_LT(std::llabs(ts - expected), 5000) << zone << ": " << ts << " vs " << expected;
  }
  // An unset TZ and an empty one mean different things, so an unset variable is removed again
  // instead of being set to "". The final tzset brings the process back to its own zone for the
  // tests that follow.
  if (saved) setenv("TZ", savedTz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(ProxyFile, FirstWordOnlyCutAt254Characters) {
  vqtest::TempDir dir;
  const std::string path = dir.Path() + "/proxy.txt";
  struct Case {
    const char* name;
    std::string content;  // "<none>": no file
    std::string expected;
  } cases[] = {
      {"missing", "<none>", ""},
      {"empty", "", ""},
      {"blank", " \t\r\n  \n", ""},
      {"one word", "127.0.0.1:3128", "127.0.0.1:3128"},
      {"padded, extra words", "\n  http://p:8080  second third\n", "http://p:8080"},
      {"long word", std::string(300, 'p') + " x", std::string(254, 'p')},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    if (c.content != "<none>") WriteFile(path, c.content);
    EXPECT_EQ(WebLog::ReadProxyWord(path), c.expected) << c.name;
  }
  // A folder of that name cannot be read as a file.
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(WebLog::ReadProxyWord(path), "");
}

// ----------------------------------------------------------------------------- SoftDataReport

class WebLogServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TheEnv().collector.Started()) << TheEnv().collector.Error();
    ASSERT_TRUE(TheEnv().proxy->Started()) << TheEnv().proxy->Error();
    TheEnv().ResetCollector();
    options_.currentDir = dir_.Path();
    options_.http.connectTimeoutSec = 2;
    options_.http.timeoutSec = 1;
  }
  std::vector<vqtest::ServerRequest> After(int mark) {
    std::vector<vqtest::ServerRequest> out;
    for (auto& r : TheEnv().collector.Requests())
      if (r.seq > mark) out.push_back(r);
    return out;
  }
  vqtest::TempDir dir_;
  WebLog::Options options_;
};

TEST_F(WebLogServerTest, SoftDataReportPostsTheExactRecord) {
  WebLog web(options_);
  const int mark = TheEnv().Mark();
  // The two readings around the call bracket the record's own time stamp, which cannot be known
  // beforehand.
  const int64_t before = WebLog::LocalStandardTimeMs();
  ASSERT_EQ(web.SoftDataReport(kFunnelRecord), 0);
  const int64_t after = WebLog::LocalStandardTimeMs();
  auto requests = After(mark);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/collect");
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");

  Json::Value sent;
  ASSERT_TRUE(Json::Reader().parse(r.body, sent));
  WebLog::RecordContext c;
  c.sessionId = WebLog::SessionId();
  c.uid = GetMachineId();
  c.osVersion = GetOsVersionText();
  // The time is taken from the sent body, checked against the bracket, and then put into the
  // template. The comparison below can therefore cover every byte of the body.
  c.ts = sent["ts"].asInt64();
  EXPECT_GE(c.ts, before);
  EXPECT_LE(c.ts, after);
  EXPECT_EQ(r.body, Fill(kFunnelRecordBody, c));

  // A second record of the process carries the same session id.
  ASSERT_EQ(web.SoftDataReport("{}"), 0);
  Json::Value second;
  ASSERT_TRUE(Json::Reader().parse(After(mark).back().body, second));
  EXPECT_EQ(second["common"]["session_id"].asString(), c.sessionId);
}

// Only 200 gives 0. Other 2xx replies count as failures too: 204 gives 204 - 200 = 4, and 404
// gives 204.
TEST_F(WebLogServerTest, StatusOtherThan200IsReturnedMinus200) {
  WebLog web(options_);
  struct Case {
    int status;
    int expected;
  } cases[] = {{200, 0}, {404, 204}, {500, 300}, {204, 4}, {201, 1}};
  for (const auto& c : cases) {
    ASSERT_TRUE(TheEnv().collector.Control(JsonObject{{"status", c.status}}));
    EXPECT_EQ(web.SoftDataReport("{}"), c.expected) << c.status;
  }
}

TEST_F(WebLogServerTest, BrokenCollectorGivesTheTransportCodeWithinTheTimeLimit) {
  WebLog web(options_);
  for (const char* mode : {"reset", "close", "garbage", "hang"}) {
    ASSERT_TRUE(TheEnv().collector.Control(JsonObject{{"mode", mode}}));
    const auto start = std::chrono::steady_clock::now();
    const int rc = web.SoftDataReport("{}");
    EXPECT_GT(rc, 0) << mode;  // a libcurl code, never a status
    // Leaves ample room above the one-second limit of the options, yet still catches a call that
    // never comes back.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << mode;
  }
  TheEnv().collector.Control(JsonObject{{"release", true}});
}

TEST_F(WebLogServerTest, TestFileSwitchesToTheTestCollectorOnEveryCall) {
  WebLog web(options_);
  const int mark = TheEnv().Mark();
  ASSERT_EQ(web.SoftDataReport("{}"), 0);
  WriteFile(dir_.Path() + "/test", "");
  ASSERT_EQ(web.SoftDataReport("{}"), 0);
  fs::remove(dir_.Path() + "/test");
  ASSERT_EQ(web.SoftDataReport("{}"), 0);
  // Only a regular file is the switch; a folder of that name is not.
  fs::create_directory(dir_.Path() + "/test");
  ASSERT_EQ(web.SoftDataReport("{}"), 0);
  fs::remove(dir_.Path() + "/test");
  auto r = After(mark);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].path, "/collect");
  EXPECT_EQ(r[1].path, "/collector");
  EXPECT_EQ(r[2].path, "/collect");
  EXPECT_EQ(r[3].path, "/collect");
}

TEST_F(WebLogServerTest, ProxyFileRoutesEachAnalyticsRecord) {
  WebLog web(options_);
  const size_t tunnels = TheEnv().proxy->Requests().size();
  WriteFile(dir_.Path() + "/proxy.txt", "  " + TheEnv().proxy->BaseUrl() + "  ignored words\n");
  ASSERT_EQ(web.SoftDataReport("{}"), 0);
  EXPECT_EQ(TheEnv().proxy->Requests().size(), tunnels + 1);
  // Read on every call: without the file the record goes direct.
  fs::remove(dir_.Path() + "/proxy.txt");
  ASSERT_EQ(web.SoftDataReport("{}"), 0);
  EXPECT_EQ(TheEnv().proxy->Requests().size(), tunnels + 1);
  // A blank file means no proxy.
  WriteFile(dir_.Path() + "/proxy.txt", " \n\t ");
  ASSERT_EQ(web.SoftDataReport("{}"), 0);
  EXPECT_EQ(TheEnv().proxy->Requests().size(), tunnels + 1);
}

// The installer is often started from a folder others can write (a download folder, /tmp):
// "test" and "proxy.txt" count only when they and their folder belong to us or root and no other
// user can write them. Each file that does not count is logged once.
TEST_F(WebLogServerTest, FilesOfTheCurrentFolderCountOnlyWhenNobodyElseCouldWriteThem) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<std::string(const std::string& dir)> plant;  // returns the folder to use
    const char* reason;
  };
  const std::string proxy = TheEnv().proxy->BaseUrl();
  const Case cases[] = {
      {"folder open to everyone", false,
       [&](const std::string& dir) {
         ::chmod(dir.c_str(), 01777);  // like /tmp
         WriteFile(dir + "/proxy.txt", proxy);
         WriteFile(dir + "/test", "");
         return dir;
       },
       "its folder can be written by other users"},
      {"files of another user", true,
       [&](const std::string& dir) {
         WriteFile(dir + "/proxy.txt", proxy);
         WriteFile(dir + "/test", "");
         EXPECT_EQ(::chown((dir + "/proxy.txt").c_str(), 65534, 65534), 0);
         EXPECT_EQ(::chown((dir + "/test").c_str(), 65534, 65534), 0);
         return dir;
       },
       "it belongs to user 65534"},
      {"files others may write", false,
       [&](const std::string& dir) {
         WriteFile(dir + "/proxy.txt", proxy);
         WriteFile(dir + "/test", "");
         ::chmod((dir + "/proxy.txt").c_str(), 0666);
         ::chmod((dir + "/test").c_str(), 0666);
         return dir;
       },
       "it can be written by other users"},
      {"links", false,
       [&](const std::string& dir) {
         WriteFile(dir + "/elsewhere.txt", proxy);
         fs::create_symlink(dir + "/elsewhere.txt", dir + "/proxy.txt");
         fs::create_symlink(dir + "/elsewhere.txt", dir + "/test");
         return dir;
       },
       "it is a symbolic link"},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;
    SCOPED_TRACE(c.name);
    vqtest::TempDir dir;
    WebLog::Options options = options_;
    options.currentDir = c.plant(dir.Path());
    WebLog web(options);
    const size_t tunnels = TheEnv().proxy->Requests().size();
    const int mark = TheEnv().Mark();
    ASSERT_EQ(web.SoftDataReport("{}"), 0);
    ASSERT_EQ(web.SoftDataReport("{}"), 0);
    EXPECT_EQ(TheEnv().proxy->Requests().size(), tunnels);  // straight to the collector
    const auto r = After(mark);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].path, "/collect");  // not the test collector
    for (const char* name : {"/proxy.txt", "/test"}) {
      const auto lines = TheEnv().LogMessages(" " + dir.Path() + name + " is ignored: ");
      ASSERT_EQ(lines.size(), 1u) << name;
      EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    }
    ::chmod(dir.Path().c_str(), 0700);
  }
}

TEST_F(WebLogServerTest, UnreachableProxyFailsWithTheLibraryCode) {
  WebLog web(options_);
  WriteFile(dir_.Path() + "/proxy.txt", "127.0.0.1:1");
  EXPECT_EQ(web.SoftDataReport("{}"), 7);  // CURLE_COULDNT_CONNECT
  EXPECT_EQ(web.GA4Report("&tid=x"), 253);
}

// ----------------------------------------------------------------------------- GA4

ga4::EventFacts ExampleFacts() {
  // The values are raw, with spaces and a slash, so the example also exercises the encoding.
  // isKitDownloader is inverted on its way into the query: false gives cd8=1 and true gives cd8=0.
  ga4::EventFacts f;
  f.measurementId = telemetry_test::kMeasurementId;
  f.toolsVersion = "2.5.0.0";
  f.siteType = "SEO";
  f.channelTag = "9999";
  f.productName = "Video Studio";
  f.country = "United States";
  f.language = "English";
  f.osDescription = "Debian GNU/Linux 12 (bookworm) 64bit";
  f.isKitDownloader = false;
  return f;
}

// Still unencoded. The event action appears twice, as vq_action and as en, and the tools version
// twice, as vq_productversion and cd1. The product name from the facts goes to cd4, while
// vq_productname is "Downloader".
constexpr const char* kExampleQuery =
    "&tid=G-TEST0ABC12&ep.vq_productname=Downloader&ep.vq_productversion=2.5.0.0"
    "&ep.vq_category=Download&ep.vq_action=2.DownStart&ep.vq_label=&en=2.DownStart"
    "&ep.cd1=2.5.0.0&ep.cd2=SEO&ep.cd3=9999&ep.cd4=Video Studio&ep.cd5=United States"
    "&ep.cd6=English&ep.cd7=Debian GNU/Linux 12 (bookworm) 64bit&ep.cd8=1";

// The finished query is encoded as a whole, so & and = have to pass unchanged or the fields would
// run together. Spaces become %20 and the slash %2f, with lower-case hex digits; the parentheses
// stay.
constexpr const char* kExampleQueryEncoded =
    "&tid=G-TEST0ABC12&ep.vq_productname=Downloader&ep.vq_productversion=2.5.0.0"
    "&ep.vq_category=Download&ep.vq_action=2.DownStart&ep.vq_label=&en=2.DownStart"
    "&ep.cd1=2.5.0.0&ep.cd2=SEO&ep.cd3=9999&ep.cd4=Video%20Studio&ep.cd5=United%20States"
    "&ep.cd6=English&ep.cd7=Debian%20GNU%2fLinux%2012%20(bookworm)%2064bit&ep.cd8=1";

TEST(Ga4Query, ExampleEventQuery) {
  EXPECT_EQ(ga4::BuildEventQuery(ExampleFacts(), "Download", "2.DownStart", ""), kExampleQuery);
  ga4::EventFacts kit = ExampleFacts();
  kit.isKitDownloader = true;
  const std::string q = ga4::BuildEventQuery(kit, "Download", "2.DownStart", "");
  // "&ep.cd8=0" is nine characters long, and cd8 is the last field.
  EXPECT_EQ(q.substr(q.size() - 9), "&ep.cd8=0");
}

// Encoding works on bytes, not characters: the two UTF-8 bytes of one accented letter give two
// escapes. The percent sign is itself escaped, so text must be encoded only once. The last case
// passes its length, since a plain literal would end at the NUL byte.
TEST(Ga4Query, PercentEncoding) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"azAZ09-_.!~&=*'()", "azAZ09-_.!~&=*'()"},
      {"a b:c/d", "a%20b%3ac%2fd"},
      {"\xc3\xa9\xff", "%c3%a9%ff"},
      {"%+#?", "%25%2b%23%3f"},
      {std::string("\0\n", 2), "%00%0a"},
  };
  for (const auto& c : cases) EXPECT_EQ(ga4::PercentEncode(c.in), c.out) << c.in;
  EXPECT_EQ(ga4::PercentEncode(kExampleQuery), kExampleQueryEncoded);
}

TEST(Ga4Query, OverlongTextsAreCutAt4095Characters) {
  ga4::EventFacts f = ExampleFacts();
  f.productName = std::string(5000, 'p');
  EXPECT_EQ(ga4::BuildCustomDimensions(f).size(), ga4::kMaxQueryLength);
  // The label comes before en and the cd fields, so a label of 9000 letters uses up the whole
  // limit and everything after it is lost.
  const std::string q = ga4::BuildEventQuery(ExampleFacts(), "c", "a", std::string(9000, 'l'));
  EXPECT_EQ(q.size(), ga4::kMaxQueryLength);
  EXPECT_EQ(q.find("&en="), std::string::npos);  // cut inside the label
}

TEST_F(WebLogServerTest, Ga4ReportPostsTheEncodedQueryWithTheClientId) {
  WebLog web(options_);
  const int mark = TheEnv().Mark();
  ASSERT_EQ(web.GA4Report(kExampleQuery), 0);
  auto r = After(mark);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].method, "POST");
  EXPECT_EQ(r[0].path, "/g/collect");
  // The caller's query begins with &, which joins it to the client id without a further separator.
  EXPECT_EQ(r[0].query, "v=2&cid=" + ga4::ClientId() + kExampleQueryEncoded);
  EXPECT_EQ(ga4::ClientId(), GetSystemVolumeSerialText() + GetMacAddress());
  EXPECT_EQ(r[0].Header("Content-Type"), "application/json; charset=utf-8");
  // The hit is a POST with an empty body; its data travels in the URL.
  EXPECT_EQ(r[0].length, 0u);
}

TEST_F(WebLogServerTest, Ga4ReportResults) {
  WebLog web(options_);
  EXPECT_EQ(web.GA4Report(""), 254);
  EXPECT_EQ(web.GA4Report(nullptr), 254);
  // Here 204 is the only success, unlike SoftDataReport, where 200 is. Any other status tried
  // gives -1, and a broken or timed-out exchange gives 253.
  struct Case {
    JsonObject state;
    int expected;
  } cases[] = {
      {JsonObject{{"ga4_status", 204}}, 0},   {JsonObject{{"ga4_status", 200}}, -1},
      {JsonObject{{"ga4_status", 500}}, -1},  {JsonObject{{"mode", "reset"}}, 253},
      {JsonObject{{"mode", "garbage"}}, 253}, {JsonObject{{"mode", "hang"}}, 253},
  };
  for (const auto& c : cases) {
    // Without the reset, the mode or status of one case would carry over into the next.
    TheEnv().ResetCollector();
    ASSERT_TRUE(TheEnv().collector.Control(c.state));
    EXPECT_EQ(web.GA4Report("&tid=x"), c.expected) << c.state;
  }
  TheEnv().collector.Control(JsonObject{{"release", true}});
}

TEST_F(WebLogServerTest, Ga4ProxyStaysOnTheLongLivedClient) {
  WebLog web(options_);
  const size_t tunnels = TheEnv().proxy->Requests().size();
  WriteFile(dir_.Path() + "/proxy.txt", TheEnv().proxy->BaseUrl());
  ASSERT_EQ(web.GA4Report("&tid=x"), 0);
  fs::remove(dir_.Path() + "/proxy.txt");
  ASSERT_EQ(web.GA4Report("&tid=x"), 0);
  // Both hits went through the proxy; the analytics record (fresh client) did not.
  EXPECT_EQ(TheEnv().proxy->Requests().size(), tunnels + 2);
  ASSERT_EQ(web.SoftDataReport("{}"), 0);
  EXPECT_EQ(TheEnv().proxy->Requests().size(), tunnels + 2);
}

// An object from the factory takes the process's current folder as its own. It is handed back
// through DestroyExportObj, which also accepts null.
TEST(WebLogFactory, CreateAndDestroyThroughTheExportedFunctions) {
  IWebLog* obj = CreateExportObj();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(static_cast<WebLog*>(obj)->CurrentDir(), fs::current_path().string());
  DestroyExportObj(obj);
  DestroyExportObj(nullptr);
}

// ----------------------------------------------------------------------------- galog.json

class GaLogTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.Path() + "/galog.json"; }
  GaLogFile File() {
    return GaLogFile(Path(), [this] { return today_; });
  }
  vqtest::TempDir dir_;
  UserLogDate today_{2026, 12, 15};
};

TEST_F(GaLogTest, NewDaySameDayNextDay) {
  EXPECT_TRUE(File().CheckNewDay());
  EXPECT_EQ(ReadFile(Path()), "{\n   \"day\" : 15,\n   \"month\" : 12,\n   \"year\" : 2026\n}\n");
  EXPECT_FALSE(File().CheckNewDay());
  today_ = {2026, 12, 16};
  EXPECT_TRUE(File().CheckNewDay());
  EXPECT_FALSE(File().CheckNewDay());
  // The day number equals the stored one, so comparing the day alone would miss the change.
  today_ = {2027, 1, 16};  // same day of another month
  EXPECT_TRUE(File().CheckNewDay());
}

TEST_F(GaLogTest, VersionIsRecordedAndKeptAcrossDays) {
  File().RecordToolsVersion("2.5.0.0");
  EXPECT_EQ(ReadFile(Path()), "{\n   \"version\" : \"2.5.0.0\"\n}\n");
  // A file holding only a version has no date and counts as a new day. The date is added beside
  // the version, not written over it.
  EXPECT_TRUE(File().CheckNewDay());
  EXPECT_EQ(ReadFile(Path()),
            "{\n   \"day\" : 15,\n   \"month\" : 12,\n   \"version\" : \"2.5.0.0\",\n"
            "   \"year\" : 2026\n}\n");
  const auto written = fs::last_write_time(Path());
  File().RecordToolsVersion("2.5.0.0");  // equal: the file is left alone
  EXPECT_EQ(fs::last_write_time(Path()), written);
  File().RecordToolsVersion("2.6.0.0");
  EXPECT_EQ(ReadFile(Path()),
            "{\n   \"day\" : 15,\n   \"month\" : 12,\n   \"version\" : \"2.6.0.0\",\n"
            "   \"year\" : 2026\n}\n");
  // Recording the new version kept the stored date, so the day is still known.
  EXPECT_FALSE(File().CheckNewDay());
}

TEST_F(GaLogTest, MalformedFilesCountAsANewDayAndAreRewritten) {
  // Covers broken text, valid JSON that is not an object, and members of the wrong type. The year
  // "2026" as text is not converted, so it is a new day even though the date would match. The last
  // year is too large for a 64-bit integer.
  const char* contents[] = {"",
                            "not json",
                            "{\"year\": 2026, ",
                            "[2026, 12, 15]",
                            "42",
                            "{\"year\": \"2026\", \"month\": 12, \"day\": 15}",
                            "{\"year\": {\"a\": 1}, \"month\": 12.5, \"day\": null}",
                            "{\"year\": 99999999999999999999, \"month\": 12, \"day\": 15}"};
  for (const char* content : contents) {
    WriteFile(Path(), content);
    EXPECT_TRUE(File().CheckNewDay()) << content;
    Json::Value v;
    ASSERT_TRUE(Json::Reader().parse(ReadFile(Path()), v)) << content;
    EXPECT_EQ(v["year"].asInt(), 2026) << content;
    EXPECT_EQ(v["day"].asInt(), 15) << content;
  }
  // A version that is not text is replaced like a differing one.
  WriteFile(Path(), "{\"version\": 5}");
  File().RecordToolsVersion("2.5.0.0");
  EXPECT_EQ(ReadFile(Path()), "{\n   \"version\" : \"2.5.0.0\"\n}\n");
}

TEST_F(GaLogTest, UnwritableFileStillGivesANewDay) {
  GaLogFile missingFolder(dir_.Path() + "/no/such/folder/galog.json", [this] { return today_; });
  EXPECT_TRUE(missingFolder.CheckNewDay());
  EXPECT_TRUE(missingFolder.CheckNewDay());
  EXPECT_FALSE(fs::exists(dir_.Path() + "/no"));
}

TEST_F(GaLogTest, NoFileMeansEveryStartIsANewDayAndTheCurrentFolderIsLeftAlone) {
  // Without a working folder there is no galog.json; nothing may appear in the current folder.
  const fs::path before = fs::current_path();
  fs::current_path(dir_.Path());
  GaLogFile none("", [this] { return today_; });
  EXPECT_TRUE(none.CheckNewDay());
  EXPECT_TRUE(none.CheckNewDay());
  none.RecordToolsVersion("2.5.0.0");
  const bool untouched = fs::is_empty(dir_.Path());
  fs::current_path(before);
  EXPECT_TRUE(untouched);
}

}  // namespace
