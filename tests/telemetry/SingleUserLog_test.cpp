// The event funnel: queues, sender thread, retries, wait mode, automatic funnel events, the
// facts of the records, galog.json, auto-run silence and shutdown — against a real loopback
// collector. Every case starts from a fresh instance (vqtest::ScopedUserLog).
#include "telemetry/SingleUserLog.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/WaitUntil.h"
#include "device/DeviceFacts.h"
#include "tests/telemetry/TelemetryTestEnv.h"
#include "telemetry/weblog/Ga4Query.h"
#include "telemetry/weblog/WebLog.h"

namespace {

using vqtest::JsonObject;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using telemetry_test::ReadFile;
using telemetry_test::TheEnv;
using telemetry_test::WriteFile;
using Clock = std::chrono::steady_clock;

// Ends up as "product" in the records and as "ep.cd4" in the GA4 hits.
constexpr const char* kProduct = "Video Studio";
constexpr const char* kDownloadUrl = "https://dl.example.com/VideoStudio_bing_setup.exe";

// A main window with fixed answers, so the "product_version" and "tools_lang" of a record can be
// compared with known text.
class MainWindow : public IUserLogMainWindow {
 public:
  MainWindow(std::string version, std::string lang) : version_(version), lang_(lang) {}
  std::string UserLogProductVersion() const override { return version_; }
  std::string UserLogLanguageCode() const override { return lang_; }

 private:
  std::string version_, lang_;
};

using vqtest::WaitUntil;

// The parse result is not examined here: text that is not JSON shows up in the caller's checks,
// where the expected members are missing.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

// Drives one CSingleUserLog against the shared collector. SetUp fills the options, Restart starts
// an instance from them and notes a mark, and the cases add events that go out through the queues
// or on the calling thread. Sent picks the requests after the mark by path; Records and Hits
// decode them as analytics records and GA4 hits. Options are taken at start, so a case that
// changes one calls Restart afterwards.
class FunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TheEnv().collector.Started()) << TheEnv().collector.Error();
    TheEnv().ResetCollector();
    // A file left behind with AutoRun=1 would silence the instance, and its calls would return
    // -99.
    fs::remove(TheEnv().BinDir() + "/vq_downloader.cfg");
    // A short idle sleep lets queued events go out quickly. The long exit wait gives the queues
    // time to drain, and the 2-second HTTP limits bound the cases with a hanging collector.
    options_.idleSleep = 20ms;
    options_.exitWait = 20s;
    options_.httpConnectTimeoutSec = 2;
    options_.httpTimeoutSec = 2;
    // The instance gets its date from here and not from the clock, so a case can move to the next
    // day. The lock pairs with SetToday.
    options_.today = [this] {
      std::lock_guard<std::mutex> lock(todayMutex_);
      return today_;
    };
    options_.currentDir = dir_.Path();
    Restart();
  }
  void TearDown() override {
    // Let the sender thread finish its queue and end, so no thread runs at process exit.
    TheEnv().ResetCollector();
    // With the modes reset first, waiting requests no longer meet a failing collector; the release
    // frees those it already holds. Only then is the wait for the sender thread short.
    TheEnv().collector.Control(JsonObject{{"release", true}});
    // Null when SetUp failed before Restart, since TearDown runs in that case too.
    if (log_) {
      log_->SetMainWindow(nullptr);
      log_->WaitThreadForExit();
    }
  }
  // A fresh instance with the product identity, as at start-up.
  void Restart(bool kit = false) {
    // Replaces the pointer the case works with; references taken from the earlier instance, such
    // as its queue locks, must not be used after this.
    log_ = userLog_.Start(options_);
    log_->SetProductInfo(9999, kit, 4711, kProduct, kDownloadUrl, work_.Path());
    // Requests recorded up to here belong to earlier instances or cases and are left out by Sent.
    mark_ = TheEnv().Mark();
  }
  std::vector<vqtest::ServerRequest> Sent(const std::string& path) const {
    std::vector<vqtest::ServerRequest> out;
    for (auto& r : TheEnv().collector.Requests())
      if (r.seq > mark_ && r.path == path) out.push_back(r);
    return out;
  }
  std::vector<Json::Value> Records() const {  // analytics records, in arrival order
    std::vector<Json::Value> out;
    for (auto& r : Sent("/collect")) out.push_back(Parse(r.body));
    return out;
  }
  // Splits each query at "&" and then at the first "=". "a=1&b=" gives "a=1" from position 0 and
  // "b=" from 4, then the position becomes 7, past the size of 6, and the loop ends. Percent
  // escapes stay in the values, and a repeated key keeps its last value.
  std::vector<std::map<std::string, std::string>> Hits() const {  // GA4 hits (decoded query)
    std::vector<std::map<std::string, std::string>> out;
    for (auto& r : Sent("/g/collect")) {
      std::map<std::string, std::string> q;
      std::string query = r.query;
      size_t pos = 0;
      while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        // The last pair has no "&" after it. Left at npos, amp + 1 would wrap to 0 and the loop
        // would start again from the front.
        if (amp == std::string::npos) amp = query.size();
        const std::string pair = query.substr(pos, amp - pos);
        const size_t eq = pair.find('=');
        // A piece without "=" is dropped, while "ep.vq_label=" is kept as an empty value.
        if (eq != std::string::npos) q[pair.substr(0, eq)] = pair.substr(eq + 1);
        pos = amp + 1;
      }
      out.push_back(q);
    }
    return out;
  }

  vqtest::TempDir dir_;   // "test" / "proxy.txt" folder
  vqtest::TempDir work_;  // working folder (galog.json)
  void SetToday(UserLogDate d) {
    std::lock_guard<std::mutex> lock(todayMutex_);
    today_ = d;
  }
  std::mutex todayMutex_;
  UserLogDate today_{2026, 12, 15};
  CSingleUserLog::Options options_;
  // Points to the instance that userLog_ started; the fixture does not delete it.
  CSingleUserLog* log_ = nullptr;
  int mark_ = 0;
  // Last, so the case's instance is stopped before the members its options refer to go.
  vqtest::ScopedUserLog userLog_{TheEnv().UserLogOptions()};
};

// ----------------------------------------------------------------------------- records

std::string Expected(const std::string& actions, const std::string& common) {
  // Wraps the action members in the exact layout of the built text, tabs and the space before the
  // line break included, because the comparison is made on the whole string.
  return "{\n\t\"actions\" : \n\t{\n" + actions + "\t},\n" + common + "}\n";
}

// The members that follow "actions", in alphabetical order. Only what differs between the checks
// is a parameter; the tools version is read from the instance, so a new version number does not
// break the comparison.
std::string Common(CSingleUserLog* log, int isNew, int kitType, const std::string& version,
                   const std::string& lang) {
  return "\t\"brand\" : \"PC\",\n"
         "\t\"cross_end_id\" : \"tag42\",\n"
         "\t\"email\" : \"\",\n"
         "\t\"is_new\" : " +
         std::to_string(isNew) +
         ",\n"
         "\t\"kit_type\" : " +
         std::to_string(kitType) +
         ",\n"
         "\t\"model\" : \"PC\",\n"
         "\t\"phone\" : \"\",\n"
         "\t\"pid\" : 4711,\n"
         "\t\"product\" : \"Video Studio\",\n"
         "\t\"product_version\" : \"" +
         version +
         "\",\n"
         "\t\"rnclid\" : \"tag42\",\n"
         "\t\"source_type\" : \"downloader\",\n"
         "\t\"tools_lang\" : \"" +
         lang +
         "\",\n"
         "\t\"tools_version\" : \"" +
         log->ToolsVersion() + "\"\n";
}

TEST_F(FunnelTest, FunnelRecordLayout) {
  EXPECT_EQ(log_->CrossEndId(), "tag42");
  // Before the main window is registered: no product version, no language.
  EXPECT_EQ(
      log_->BuildFunnelJson("Download", "DL023", 1, "null", "FlowError", "CoreFuncEvent", false),
      Expected("\t\t\"core_func_name\" : \"FlowError\",\n"
               "\t\t\"event_action\" : \"DL023\",\n"
               "\t\t\"event_category\" : \"Download\",\n"
               "\t\t\"event_label\" : \"null\",\n"
               "\t\t\"event_type\" : \"CoreFuncEvent\",\n"
               "\t\t\"func_step\" : 1\n",
               Common(log_, 1, 0, "", "")));

  // From here on version and language come from the window. The last argument of the build call
  // decides "kit_type": false gives 0 and true gives 2.
  MainWindow window("13.0.1", "de");
  log_->SetMainWindow(&window);
  // No core function: neither "core_func_name" nor "func_step"; no type: "event".
  EXPECT_EQ(log_->BuildFunnelJson("CorePublicModule", "Start", 5, "null", "", "", true),
            Expected("\t\t\"event_action\" : \"Start\",\n"
                     "\t\t\"event_category\" : \"CorePublicModule\",\n"
                     "\t\t\"event_label\" : \"null\",\n"
                     "\t\t\"event_type\" : \"event\"\n",
                     Common(log_, 1, 2, "13.0.1", "de")));
  // Extended: extra entries by key (empty key skipped; a fixed member may be replaced).
  EXPECT_EQ(log_->BuildFunnelJsonEx(
                "ErrorReporting", "Error",
                {{"MainErrorType", "DL023"}, {"", "lost"}, {"event_type", "custom"}}, false),
            Expected("\t\t\"MainErrorType\" : \"DL023\",\n"
                     "\t\t\"event_action\" : \"Error\",\n"
                     "\t\t\"event_category\" : \"ErrorReporting\",\n"
                     "\t\t\"event_type\" : \"custom\"\n",
                     Common(log_, 1, 0, "13.0.1", "de")));
  // The instance holds a pointer to a local object, so it is unlinked before the case ends. The
  // language is then empty again, as before registration.
  log_->SetMainWindow(nullptr);
  EXPECT_NE(log_->BuildFunnelJson("a", "b", 0, "", "", "", false).find("\"tools_lang\" : \"\""),
            std::string::npos);

  // With the kit flag set at start, "kit_type" is 1 even though the last argument is false.
  Restart(/*kit=*/true);
  EXPECT_NE(log_->BuildFunnelJson("a", "b", 0, "", "", "", false).find("\"kit_type\" : 1"),
            std::string::npos);
}

TEST_F(FunnelTest, QueuedFunnelEventArrivesAsAnalyticsRecord) {
  // 0 means the event was accepted into the queue, not that it was delivered, so the case then
  // waits for the record.
  ASSERT_EQ(log_->AddUserLog_funnel("CorePublicModule", "Start", 0, "null", "null", "Keypoint",
                                    false, false),
            0);
  ASSERT_TRUE(WaitUntil([&] { return Records().size() == 1; }));
  const Json::Value r = Records()[0];
  EXPECT_EQ(r["actions"]["event_action"].asString(), "Start");
  EXPECT_EQ(r["actions"]["func_step"].asInt(), 0);
  // The record as sent nests these members under "common" and adds a session id; the text from
  // BuildFunnelJson has them at the top level.
  EXPECT_EQ(r["common"]["product"].asString(), kProduct);
  EXPECT_EQ(r["common"]["kit_type"].asInt(), 0);
  EXPECT_EQ(r["common"]["session_id"].asString(), WebLog::SessionId());
  // Single key/value form; an empty key adds nothing.
  ASSERT_EQ(log_->AddUserLog_funnelEx("Download", "Param", "Size", "42", true, false), 0);
  ASSERT_EQ(log_->AddUserLog_funnelEx("Download", "ResumUpload", {}, true, false), 0);
  ASSERT_EQ(log_->AddUserLog_funnelEx("Download", "NoKey", "", "v", true, false), 0);
  // No waiting is needed: the three calls above ran in wait mode, so their records had arrived
  // when the calls returned.
  auto records = Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1]["actions"]["Size"].asString(), "42");
  // The three are "event_action", "event_category" and "event_type": neither the empty map nor the
  // empty key added a member.
  EXPECT_EQ(records[2]["actions"].getMemberNames().size(), 3u);
  EXPECT_EQ(records[3]["actions"].getMemberNames().size(), 3u);
}

// ----------------------------------------------------------------------------- automatic events

TEST_F(FunnelTest, FlowErrorsBecomeNumberedFunnelSteps) {
  ASSERT_EQ(log_->AddUserLog("Other", "FlowError", "DL023", false), 0);
  ASSERT_EQ(log_->AddUserLog("Other", "FlowError", "DL024", false), 0);
  // The first error makes three records (error report, CoreFuncStart, step 1) and the second makes
  // two (error report, step 2), which gives 5, plus one GA4 hit per call.
  ASSERT_TRUE(WaitUntil([&] { return Records().size() == 5 && Hits().size() == 2; }));
  std::vector<std::string> seen;
  // Turns a record into one line of text and adds a part only when the member exists, so a missing
  // or extra member changes the line.
  for (const auto& r : Records()) {
    const Json::Value& a = r["actions"];
    std::string s = a["event_category"].asString() + "/" + a["event_action"].asString();
    if (a.isMember("MainErrorType")) s += " type=" + a["MainErrorType"].asString();
    if (a.isMember("func_step"))
      s += " " + a["core_func_name"].asString() + " step=" + std::to_string(a["func_step"].asInt());
    if (a.isMember("event_label")) s += " label=" + a["event_label"].asString();
    seen.push_back(s);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "ErrorReporting/Error type=DL023",
                      "Download/CoreFuncStart FlowError step=0 label=null",
                      "Download/DL023 FlowError step=1 label=null",
                      "ErrorReporting/Error type=DL024",
                      "Download/DL024 FlowError step=2 label=null",
                  }));
  auto hits = Hits();
  EXPECT_EQ(hits[0]["ep.vq_category"], "Other");
  EXPECT_EQ(hits[0]["ep.vq_action"], "FlowError");
  EXPECT_EQ(hits[0]["ep.vq_label"], "DL023");
  EXPECT_EQ(hits[1]["ep.vq_label"], "DL024");
  // "FlowError" under another category makes steps too, but no error report.
  ASSERT_EQ(log_->AddUserLog("Download", "FlowError", "DL030", true), 0);
  ASSERT_TRUE(WaitUntil([&] { return Records().size() == 6; }));
  // The counter is shared across categories and goes on from 2 to 3. One new record instead of two
  // means that no error report was added.
  EXPECT_EQ(Records()[5]["actions"]["func_step"].asInt(), 3);
}

TEST_F(FunnelTest, ToolKitErrorsHaveTheirOwnCounterAndKitType) {
  ASSERT_EQ(log_->AddUserLog("Other", "FlowErrorIsChToolKitErrorCode", "TK001", false), 0);
  ASSERT_EQ(log_->AddUserLog("Other", "FlowError", "DL023", false), 0);
  // The tool kit error makes two records, start and step 1, without an error report. The flow
  // error makes three: report, start and its own step 1. So the flow step sits at index 4.
  ASSERT_TRUE(WaitUntil([&] { return Records().size() == 5; }));
  auto r = Records();
  EXPECT_EQ(r[0]["actions"]["event_action"].asString(), "CoreFuncStart");
  EXPECT_EQ(r[0]["actions"]["core_func_name"].asString(), "FlowIsChToolKitError");
  EXPECT_EQ(r[0]["common"]["kit_type"].asInt(), 0);
  EXPECT_EQ(r[1]["actions"]["event_action"].asString(), "TK001");
  EXPECT_EQ(r[1]["actions"]["func_step"].asInt(), 1);
  // Only the step record carries kit type 2; the start record before it has 0.
  EXPECT_EQ(r[1]["common"]["kit_type"].asInt(), 2);
  EXPECT_EQ(r[4]["actions"]["event_action"].asString(), "DL023");
  EXPECT_EQ(r[4]["actions"]["func_step"].asInt(), 1);
  EXPECT_EQ(r[4]["common"]["kit_type"].asInt(), 0);
}

TEST_F(FunnelTest, CloseSendsCoreFuncEndOnlyForStartedFlows) {
  // No flow has started yet, so closing sends its GA4 hit but no end record.
  ASSERT_EQ(log_->AddUserLog("CrashRate", "Close", "", true), 0);
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(Hits().size(), 1u);

  ASSERT_EQ(log_->AddUserLog("Other", "FlowError", "DL023", true), 0);
  // Error report (sent at once), then the queued start and step records.
  ASSERT_TRUE(WaitUntil([&] { return Records().size() == 3; }));
  const size_t before = Records().size();
  // The Close event itself is queued here, yet the end record does not follow that choice.
  ASSERT_EQ(log_->AddUserLog("CrashRate", "Close", "", false), 0);
  // The end event is sent in wait mode: it is there when the call returns.
  auto r = Records();
  ASSERT_EQ(r.size(), before + 1);
  EXPECT_EQ(r.back()["actions"]["event_action"].asString(), "CoreFuncEnd");
  EXPECT_EQ(r.back()["actions"]["core_func_name"].asString(), "FlowError");
  // The end record carries step 0, not the number after the last error.
  EXPECT_EQ(r.back()["actions"]["func_step"].asInt(), 0);
}

TEST_F(FunnelTest, EachStepNumberIsUsedOnceUnderConcurrency) {
  constexpr int kThreads = 4, kEach = 5;
  // Two windows with different answers; the toggler keeps swapping the link between them while the
  // other threads build records.
  MainWindow a("1", "en"), b("2", "ja");
  std::atomic<bool> stop{false};
  std::thread toggler([&] {  // the main-window link changes while events are built
    for (int i = 0; !stop; ++i) log_->SetMainWindow(i % 2 ? &a : &b);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        log_->AddUserLog("Other", "FlowError", "T" + std::to_string(t), false);
    });
  for (auto& t : threads) t.join();
  // Set after the event threads are joined, so the link keeps changing for as long as events are
  // being added.
  stop = true;
  toggler.join();
  // 4 threads with 5 events make 20 errors. Each gives an error report and a step, 40 records, and
  // the whole flow has one start: 41.
  const size_t total = 2 * kThreads * kEach + 1;
  ASSERT_TRUE(WaitUntil([&] { return Records().size() == total; })) << Records().size();
  std::vector<int> steps;
  int startsBeforeSteps = 0;
  for (const auto& r : Records()) {
    const Json::Value& actions = r["actions"];
    // Tested first because a start record has a "func_step" too, namely 0, which must not land
    // among the step numbers.
    if (actions["event_action"].asString() == "CoreFuncStart") {
      // The start must arrive before the first step, even when several threads raise their first
      // error together.
      EXPECT_TRUE(steps.empty());
      ++startsBeforeSteps;
    } else if (actions.isMember("func_step")) {
      steps.push_back(actions["func_step"].asInt());
    }
  }
  EXPECT_EQ(startsBeforeSteps, 1);
  // Threads may deliver their steps in any order. Sorted, they must be exactly 1 to 20, which
  // rules out both a gap and a number used twice.
  std::sort(steps.begin(), steps.end());
  std::vector<int> expected(kThreads * kEach);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i) + 1;
  EXPECT_EQ(steps, expected);
}

// ----------------------------------------------------------------------------- GA4 hits

TEST_F(FunnelTest, Ga4HitOfTheExampleEvent) {
  ASSERT_EQ(log_->AddUserLog("Download", "2.DownStart", "", true), 0);
  auto sent = Sent("/g/collect");
  ASSERT_EQ(sent.size(), 1u);
  const std::string tv = log_->ToolsVersion();
  // The text as it stands before encoding. It begins with "&" because it is appended to "v=2&cid="
  // and the client id. "ep.cd8" is 1 for a normal run; the kit run below expects 0.
  const std::string query =
      std::string("&tid=") + telemetry_test::kMeasurementId +
      "&ep.vq_productname=Downloader&ep.vq_productversion=" + tv +
      "&ep.vq_category=Download&ep.vq_action=2.DownStart&ep.vq_label=&en=2.DownStart"
      "&ep.cd1=" +
      tv + "&ep.cd2=" + GetSiteType(9999) + "&ep.cd3=" + GetChannelTag(9999, kDownloadUrl) +
      "&ep.cd4=Video Studio&ep.cd5=" + log_->Country() + "&ep.cd6=" + log_->Language() +
      "&ep.cd7=" + log_->OsDescription() + "&ep.cd8=1";
  // Encoding is applied to the joined parameters, not value by value, and leaves "&" and "=" as
  // they are. The space in "Video Studio" is encoded, but a separator inside a value is not.
  EXPECT_EQ(sent[0].query, "v=2&cid=" + ga4::ClientId() + ga4::PercentEncode(query));
  EXPECT_EQ(log_->OsDescription(), GetOsName(nullptr) + (IsWow64() ? " 64bit" : " 32bit"));

  Restart(/*kit=*/true);
  ASSERT_EQ(log_->SendGA4Event("Download", "2.DownStart", "a b&c=d"), 0);
  auto hit = Hits().at(0);
  EXPECT_EQ(hit["ep.cd8"], "0");
  EXPECT_EQ(hit["ep.vq_label"], "a%20b");  // "&" inside a value splits the query
  EXPECT_EQ(hit["c"], "d");
}

// ----------------------------------------------------------------------------- failures, retries

TEST_F(FunnelTest, QueuedRecordsAreTriedFourTimesThenLoggedOnce) {
  // Both kinds of event must fail: a 500 does so for the funnel, and for GA4 a 200 counts as
  // failure, where the collector's usual answer is 204.
  ASSERT_TRUE(TheEnv().collector.Control(JsonObject{{"status", 500}, {"ga4_status", 200}}));
  const std::string ga4Line =
      "send ga4 fail in ga4 queue, retry is max, retcode = -1, Download###2.DownStart";
  // For a queued funnel record the line ends in a bare "###", without category and action; the
  // wait-mode line has "Cat###Act".
  const std::string funnelLine =
      "send funnel fail in funnel queue, retry is max, retcode = 300, ###";
  // Counted before the records are queued: the sender thread may give up on them at once.
  const size_t ga4Before = TheEnv().LogLines(ga4Line).size();
  const size_t funnelBefore = TheEnv().LogLines(funnelLine).size();
  ASSERT_EQ(log_->AddUserLog("Download", "2.DownStart", "q", false), 0);
  ASSERT_EQ(log_->AddUserLog_funnel("Install", "5.ProgramInstall", 0, "", "", "", false, false), 0);
  ASSERT_TRUE(WaitUntil([&] {
    return TheEnv().LogLines(ga4Line).size() > ga4Before &&
           TheEnv().LogLines(funnelLine).size() > funnelBefore;
  }));
  // The log lines may appear before the sender thread is done. Only after it has ended are the
  // counts below final.
  log_->WaitThreadForExit();
  // Four requests are the first attempt and three retries. Wait mode stops after three attempts.
  EXPECT_EQ(Sent("/g/collect").size(), 4u);
  EXPECT_EQ(Sent("/collect").size(), 4u);
  EXPECT_EQ(TheEnv().LogLines(ga4Line).size(), ga4Before + 1);
  EXPECT_EQ(TheEnv().LogLines(funnelLine).size(), funnelBefore + 1);
}

TEST_F(FunnelTest, QueuedRecordSucceedsAfterFailuresAndRetriesGoToTheBack) {
  // Both records are queued within one idle sleep of the sender thread.
  options_.idleSleep = 500ms;
  Restart();
  // The first two requests fail. A fails and goes behind B, B fails and goes behind A, then both
  // succeed: A, B, A, B. Retrying at the front would give A, A, A, B.
  ASSERT_TRUE(TheEnv().collector.Control(JsonObject{{"fail", 2}}));
  ASSERT_EQ(log_->AddUserLog_funnel("A", "first", 0, "", "", "", false, false), 0);
  ASSERT_EQ(log_->AddUserLog_funnel("B", "second", 0, "", "", "", false, false), 0);
  log_->WaitThreadForExit();
  std::vector<std::string> order;
  for (const auto& r : Records()) order.push_back(r["actions"]["event_category"].asString());
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "A", "B"}));
}

TEST_F(FunnelTest, WaitModeTriesThreeTimesOnTheCallersThread) {
  // "attempts" counts the requests that reach the collector: two failures and a success make 3,
  // one failure makes 2, and a lasting failure stops at 3. Rows with a log line are those that
  // give up.
  struct Case {
    const char* name;
    JsonObject state;
    bool ga4;
    int expected;
    size_t attempts;
    const char* logLine;
  } cases[] = {
      {"funnel ok after 2 failures", JsonObject{{"fail", 2}}, false, 0, 3, nullptr},
      {"funnel always 500", JsonObject{{"status", 500}}, false, 300, 3,
       "send funnel fail, bWait = true, retry is max, retcode = 300, Cat###Act"},
      {"ga4 ok after 1 failure", JsonObject{{"fail", 1}}, true, 0, 2, nullptr},
      {"ga4 answers 200", JsonObject{{"ga4_status", 200}}, true, -1, 3,
       "send ga4 fail, bWait = true, retry is max, retcode = -1, Cat###Act"},
      {"ga4 collector resets", JsonObject{{"mode", "reset"}}, true, 253, 3,
       "send ga4 fail, bWait = true, retry is max, retcode = 253, Cat###Act"},
  };
  for (const auto& c : cases) {
    // A new instance brings a new mark, so Sent counts only the attempts of this row.
    Restart();
    TheEnv().ResetCollector();
    ASSERT_TRUE(TheEnv().collector.Control(c.state));
    // The log keeps lines from earlier rows and cases, so the check is for exactly one more.
    const size_t linesBefore = c.logLine ? TheEnv().LogLines(c.logLine).size() : 0;
    const int result = c.ga4 ? log_->AddUserLog("Cat", "Act", "L", true)
                             : log_->AddUserLog_funnel("Cat", "Act", 0, "", "", "", true, false);
    // The result belongs to the last attempt: 0 after a late success, otherwise the code that also
    // appears in the log line.
    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_EQ(Sent(c.ga4 ? "/g/collect" : "/collect").size(), c.attempts) << c.name;
    if (c.logLine) {
      EXPECT_EQ(TheEnv().LogLines(c.logLine).size(), linesBefore + 1) << c.name;
    }
  }
}

TEST_F(FunnelTest, BrokenCollectorNeverBlocksQueuedCallers) {
  ASSERT_TRUE(TheEnv().collector.Control(JsonObject{{"mode", "hang"}}));
  const auto start = Clock::now();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(log_->AddUserLog("Download", "3.Downloading...", std::to_string(i), false), 0);
    EXPECT_EQ(log_->AddUserLog_funnel("Download", "x", i, "", "", "", false, false), 0);
  }
  // 40 events are queued while a single hanging request may take 2 seconds, so this bound holds
  // only if callers do not wait for the network.
  EXPECT_LT(Clock::now() - start, 2s);
  for (const char* mode : {"garbage", "reset", "close"}) {
    ASSERT_TRUE(TheEnv().collector.Control(JsonObject{{"mode", mode}}));
    // In wait mode the caller does wait, but a broken answer comes back as a positive code.
    EXPECT_GT(log_->AddUserLog_funnel("Download", "x", 0, "", "", "", true, false), 0) << mode;
  }
}

// ----------------------------------------------------------------------------- locks, shutdown

TEST_F(FunnelTest, QueueLockTimeOutDropsTheEventWithoutBlocking) {
  for (const bool funnel : {false, true}) {
    Restart();
    // Fetched after Restart, because the lock belongs to the instance just started.
    UserLogQueueLock& lock =
        funnel ? log_->FunnelQueueLockForTesting() : log_->Ga4QueueLockForTesting();
    auto send = [&](const char* label) {
      return funnel ? log_->AddUserLog_funnel("Download", "locked", 0, label, "", "", false, false)
                    : log_->AddUserLog("Download", "locked", label, false);
    };
    const char* path = funnel ? "/collect" : "/g/collect";
    // This same thread holds the lock and then sends. The lock cannot be taken twice, so the send
    // has to run into its time limit.
    ASSERT_TRUE(lock.TryLockFor(1s));
    const auto start = Clock::now();
    // The result is 0 although the event is lost: a caller cannot tell a dropped event from a
    // queued one.
    EXPECT_EQ(send("dropped"), 0);
    const auto took = Clock::now() - start;
    // Shows that the call did wait for the lock before giving up, while the upper bound shows that
    // the wait is limited.
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 1s);
    // Wait mode takes no queue lock.
    const auto waitStart = Clock::now();
    // Sent while the lock is still held. Its action is "direct", so the search for "locked" below
    // does not count it.
    EXPECT_EQ(log_->AddUserLog("Download", "direct", "", true), 0);
    EXPECT_LT(Clock::now() - waitStart, 190ms + 2s);
    lock.Unlock();
    EXPECT_EQ(send("kept"), 0);
    // Drains the queue, so that a wrongly kept "dropped" event would have arrived by the time of
    // the check.
    log_->WaitThreadForExit();
    std::vector<std::string> texts;
    // The action is in the body of a funnel record but in the query of a GA4 hit, so both are
    // searched.
    for (const auto& r : Sent(path))
      if (r.body.find("locked") != std::string::npos || r.query.find("locked") != std::string::npos)
        texts.push_back(r.body + r.query);
    ASSERT_EQ(texts.size(), 1u) << path;
    EXPECT_EQ(texts[0].find("dropped"), std::string::npos);
    EXPECT_NE(texts[0].find("kept"), std::string::npos);
  }
}

TEST_F(FunnelTest, WaitThreadForExitSendsEverythingQueuedFirst) {
  // The delay keeps the queues filled when the exit wait begins. 8 rounds with 2 events make 16
  // requests, and the 3 failed ones are repeated: 19.
  ASSERT_TRUE(TheEnv().collector.Control(JsonObject{{"delay_ms", 30}, {"fail", 3}}));
  for (int i = 0; i < 8; ++i) {
    log_->AddUserLog("Download", "drain", std::to_string(i), false);
    log_->AddUserLog_funnel("Download", "drain", i, "", "", "", false, false);
  }
  EXPECT_TRUE(log_->WaitThreadForExit());
  // Everything (and the three retries) reached the collector before the call returned.
  EXPECT_EQ(Sent("/g/collect").size() + Sent("/collect").size(), 16u + 3u);
  std::set<std::string> labels;
  for (auto& h : Hits()) labels.insert(h["ep.vq_label"]);
  // Retries repeat a label and the set folds them, so 8 labels mean that no GA4 event was lost.
  EXPECT_EQ(labels.size(), 8u);
  EXPECT_TRUE(log_->WaitThreadForExit());  // a second call returns at once
}

TEST_F(FunnelTest, WaitThreadForExitGivesUpAtItsLimit) {
  // The exit wait must be shorter than the 3-second HTTP limit. Otherwise the request's own
  // time-out would end the wait and the limit would not be tested.
  options_.exitWait = 300ms;
  options_.httpTimeoutSec = 3;
  Restart();
  ASSERT_TRUE(TheEnv().collector.Control(JsonObject{{"mode", "hang"}}));
  log_->AddUserLog("Download", "stuck", "", false);
  // Waits until the request is at the collector, so the sender thread is really stuck in it when
  // the clock starts.
  ASSERT_TRUE(WaitUntil([&] { return !Sent("/g/collect").empty(); }));
  const auto start = Clock::now();
  // The result is true here as well, so it does not tell a drained queue from a wait that ran out.
  EXPECT_TRUE(log_->WaitThreadForExit());
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);
  // The sender thread is still in its request: let it finish before the process may exit.
  TheEnv().collector.Control(JsonObject{{"release", true}});
  // TearDown then works with a fresh instance that has nothing queued.
  log_ = userLog_.Start(options_);
}

// ----------------------------------------------------------------------------- auto-run

TEST_F(FunnelTest, AutoRunModeIsSilent) {
  WriteFile(TheEnv().BinDir() + "/vq_downloader.cfg", "[Settings]\nAutoRun=1\n");
  Restart();
  // The file is gone before the first check, yet the mode stays on: it is read at start and then
  // kept. Removing it also keeps later cases from starting silent.
  fs::remove(TheEnv().BinDir() + "/vq_downloader.cfg");
  EXPECT_TRUE(log_->IsAutoRunMode());
  // -99 marks a call that was silenced. It is the same for queued and wait mode and differs from 0
  // and from the failure codes.
  EXPECT_EQ(log_->AddUserLog("Other", "FlowError", "DL023", false), -99);
  EXPECT_EQ(log_->AddUserLog("Download", "x", "", true), -99);
  EXPECT_EQ(log_->AddUserLog_funnel("a", "b", 0, "", "", "", false, false), -99);
  EXPECT_EQ(log_->AddUserLog_funnelEx("a", "b", {}, true, false), -99);
  EXPECT_EQ(log_->AddUserLog_funnelEx("a", "b", "k", "v", false, false), -99);
  EXPECT_EQ(log_->SendGA4Event("a", "b", "c"), -99);
  const auto start = Clock::now();
  EXPECT_TRUE(log_->WaitThreadForExit());  // no sender thread to wait for
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_TRUE(fs::exists(work_.Path() + "/galog.json"));  // SetProductInfo still ran
  EXPECT_TRUE(Sent("/collect").empty());
  EXPECT_TRUE(Sent("/g/collect").empty());
}

TEST_F(FunnelTest, DoNotTrackSilencesEveryReportAndGalog) {
  // Values that mean "not set" keep the reports; any other silences them.
  struct Case {
    const char* value;  // nullptr: unset
    bool silenced;
  };
  const Case cases[] = {{nullptr, false}, {"", false},   {"0", false},
                        {"1", true},      {"yes", true}, {"false", true}};
  for (const Case& c : cases) {
    const std::string name = c.value ? std::string("\"") + c.value + "\"" : "unset";
    // Removed for each row, so finding the file afterwards means that this row's instance wrote
    // it.
    fs::remove(work_.Path() + "/galog.json");
    // Set before the instance starts and cleared only after its sender thread has ended, so the
    // value holds for the instance's whole life.
    if (c.value) setenv("DO_NOT_TRACK", c.value, 1);
    else unsetenv("DO_NOT_TRACK");
    Restart();
    const int ga4 = log_->SendGA4Event("a", "b", "c");
    const int funnel = log_->AddUserLog_funnel("a", "b", 0, "", "", "", true, false);
    EXPECT_EQ(log_->AddUserLog("Other", "FlowError", "DL023", false), c.silenced ? -99 : 0) << name;
    EXPECT_EQ(log_->AddUserLog_funnelEx("a", "b", "k", "v", false, false), c.silenced ? -99 : 0)
        << name;
    log_->BuildFunnelJson("a", "b", 0, "", "", "", false);  // the first record notes the version
    EXPECT_TRUE(log_->WaitThreadForExit());
    unsetenv("DO_NOT_TRACK");
    if (c.silenced) {
      EXPECT_EQ(ga4, -99) << name;
      EXPECT_EQ(funnel, -99) << name;
      EXPECT_TRUE(Sent("/collect").empty()) << name;
      EXPECT_TRUE(Sent("/g/collect").empty()) << name;
      EXPECT_FALSE(fs::exists(work_.Path() + "/galog.json")) << name;
    } else {
      EXPECT_EQ(ga4, 0) << name;
      EXPECT_EQ(funnel, 0) << name;
      EXPECT_FALSE(Sent("/collect").empty()) << name;
      EXPECT_FALSE(Sent("/g/collect").empty()) << name;
      EXPECT_TRUE(fs::exists(work_.Path() + "/galog.json")) << name;
    }
  }
  // Three rows start a silenced instance, but the notice stands in the log once.
  EXPECT_EQ(TheEnv().LogMessages(" DO_NOT_TRACK is set; no reports are sent").size(), 1u);
}

// ----------------------------------------------------------------------------- galog.json

TEST_F(FunnelTest, IsNewFollowsTheDayAndTheFirstRecordStoresTheVersion) {
  // Builds a record without sending it and reads the flag from the top level of the text.
  auto isNew = [&] {
    return Parse(log_->BuildFunnelJson("a", "b", 0, "", "", "", false))["is_new"].asInt();
  };
  // The working folder starts without a galog.json from an earlier run, so this run counts as new.
  // Building the record also stores the version, which the next lines read back.
  EXPECT_EQ(isNew(), 1);
  EXPECT_EQ(Parse(ReadFile(work_.Path() + "/galog.json"))["version"].asString(),
            log_->ToolsVersion());
  EXPECT_TRUE(Parse(ReadFile(work_.Path() + "/galog.json")).isMember("version"));
  Restart();  // a second run on the same day
  EXPECT_EQ(isNew(), 0);
  // Moves the date before the restart; the new run then finds the 15th stored and counts as the
  // first of its day.
  SetToday({2026, 12, 16});
  Restart();
  EXPECT_EQ(isNew(), 1);
  // An unreadable file is treated like a missing one: the run counts as new and the file is
  // written again with the current day.
  WriteFile(work_.Path() + "/galog.json", "{garbage");
  Restart();
  EXPECT_EQ(isNew(), 1);
  const Json::Value stored = Parse(ReadFile(work_.Path() + "/galog.json"));
  EXPECT_EQ(stored["day"].asInt(), 16);
}

// ----------------------------------------------------------------------------- small parts

TEST_F(FunnelTest, ContentLengthCache) {
  // 0 means "not known", which is why a length of 0 is not worth storing.
  EXPECT_EQ(log_->findContentLength("https://a/p.exe"), 0);
  log_->saveContentLength("https://a/p.exe", 10485760);
  log_->saveContentLength("", 5);                 // ignored
  log_->saveContentLength("https://a/q.exe", 0);  // ignored
  EXPECT_EQ(log_->findContentLength("https://a/p.exe"), 10485760);
  EXPECT_EQ(log_->findContentLength(""), 0);
  EXPECT_EQ(log_->findContentLength("https://a/q.exe"), 0);
  // 5 << 32 is 21474836480. Its low 32 bits are zero, so a cut to 32 bits would read back as 0,
  // the same as an unknown address.
  log_->saveContentLength("https://a/p.exe", int64_t{5} << 32);  // replaced; 64-bit
  EXPECT_EQ(log_->findContentLength("https://a/p.exe"), int64_t{5} << 32);
}

TEST_F(FunnelTest, SharedValues) {
  // Before a setter runs, the number is 0 and the texts are empty. The values are set together and
  // read together, so one setter overwriting another's value would show.
  EXPECT_EQ(log_->GetDownloaderConfig(), 0);
  EXPECT_EQ(log_->GetLogFilePath(), "");
  EXPECT_EQ(log_->GetDownloadUrl(), "");
  log_->SetDownloaderConfig(2);
  log_->SetLogFilePath("/w/p_20261215.log");
  log_->SetDownloadUrl(kDownloadUrl);
  EXPECT_EQ(log_->GetDownloaderConfig(), 2);
  EXPECT_EQ(log_->GetLogFilePath(), "/w/p_20261215.log");
  EXPECT_EQ(log_->GetDownloadUrl(), kDownloadUrl);
}

// The id is the text after the last underscore without the final extension: "a_b.c.exe" leaves
// "b.c.exe" and then "b.c". A name with no dot at all, such as "setup_x", gives nothing, while in
// "a.b_c" the dot stands before the underscore and the rest, "c", is kept whole.
TEST(FunnelFacts, CrossEndIdFromTheFileName) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"VQSetup_tag42.exe", "tag42"},
      {"a_b_c.exe", "c"},
      {"a_b.c.exe", "b.c"},
      {"setup.exe", ""},
      {"setup_x", ""},
      {"a.b_c", "c"},
      {"name_.exe", ""},
      {"", ""},
      {"_.", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CSingleUserLog::CrossEndIdFromFileName(c.name), c.expected) << c.name;
}

// The part before the underscore is the language and the rest is the country, spaces and brackets
// included. Without an underscore both become "Unknown", even when the name holds text, as
// "Neutral" does.
TEST(FunnelFacts, LocaleNameSplitsAtTheFirstUnderscore) {
  struct Case {
    const char* name;
    const char* language;
    const char* country;
  } cases[] = {
      {"English_United States", "English", "United States"},
      {"0x081b_0x081b", "0x081b", "0x081b"},
      {"Spanish_Spain (Traditional sort)", "Spanish", "Spain (Traditional sort)"},
      {"Macedonian (FYROM)_Macedonian (FYROM)", "Macedonian (FYROM)", "Macedonian (FYROM)"},
      {"Neutral", "Unknown", "Unknown"},
      {"", "Unknown", "Unknown"},
  };
  for (const auto& c : cases) {
    std::string language, country;
    CSingleUserLog::SplitLocaleName(c.name, language, country);
    EXPECT_EQ(language, c.language) << c.name;
    EXPECT_EQ(country, c.country) << c.name;
  }
}

}  // namespace
