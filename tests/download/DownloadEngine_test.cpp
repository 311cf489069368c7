// The download engine against the loopback range server: multi-range downloads, misbehaving
// servers, plan checks on resume, redirects, the stall, trickle, CDN and network rules, the waits
// after failed ranges, a disk that fills up, the completion checks and the POST operations.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "DownloadTestSupport.h"
#include "PlanFile.h"
#include "download/CDownloadTaskManager.h"
#include "download/CLibcurlTool.h"
#include "download/DownLoadImpl.h"
#include "download/DownloadTypes.h"
#include "download/EngineLimits.h"
#include "tests/support/ScopedOverride.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestServer.h"

namespace {

using vqtest::JsonArray;
using vqtest::JsonObject;

using download_test::EventRecorder;
using download_test::LogCapture;
using download_test::RangeServer;

// 2^20 bytes. The completion test uses it as its boundary: a package of 1048575 bytes is refused
// there and one of 1048576 bytes is accepted.
constexpr int64_t kMiB = 1048576;

class ProgressLog : public IDownloadProgressTarget {
 public:
  void OnDownloadReceived(int64_t received) override {
    std::lock_guard<std::mutex> lock(lock_);
    received_ = received;
  }
  void OnDownloadProgress(int64_t downloaded, int64_t total) override {
    std::lock_guard<std::mutex> lock(lock_);
    calls_.emplace_back(downloaded, total);
    turns_.emplace_back(received_, downloaded);
  }
  // (received, downloaded) at each turn of the watch.
  std::vector<std::pair<int64_t, int64_t>> Turns() {
    std::lock_guard<std::mutex> lock(lock_);
    return turns_;
  }
  std::vector<std::pair<int64_t, int64_t>> Calls() {
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<int64_t, int64_t>> calls_;
  std::vector<std::pair<int64_t, int64_t>> turns_;
  int64_t received_ = 0;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RangeServer().Started()) << RangeServer().Error();
    ClearLocalContentLengths();
    EngineLimits limits;
    limits.rangeTimeoutSec = 4;
    limits.probeRetrySleepMs = 5;
    limits.stallMs = 30000;
    limits_.Set(limits);
    CDownLoadImpl::SetProgressTarget(&progress_);
  }
  void TearDown() override {
    RangeServer().Control(JsonObject{{"release", true}});
    CDownLoadImpl::SetProgressTarget(nullptr);
  }

  // Serves `size` fresh bytes under /pkg/<name>.
  std::string Serve(const std::string& name, size_t size, uint32_t seed) {
    const std::string file = dir_.Path() + "/served-" + name;
    std::string data = download_test::WritePackage(file, size, seed);
    download_test::ResetServer(JsonObject{{name, file}});
    return data;
  }
  std::string Url(const std::string& path) { return RangeServer().BaseUrl() + path; }

  int Download(const std::string& url, std::string* cdn = nullptr, bool network = true) {
    CDownLoadImpl::Hooks hooks;
    hooks.processorCount = 2;
    hooks.isNetworkAlive = [network] { return network; };
    CDownLoadImpl driver(hooks);
    driver.SetAnnouncedSize(announcedSize_);
    std::string info;
    int result = driver.SuperDownloadFile(url, local_, info);
    if (cdn != nullptr) *cdn = info;
    lastWriteError_ = driver.lastWriteError();
    return result;
  }
  // The range requests logged after seq, by the offset they start at (arrival times, seconds).
  std::map<int64_t, std::vector<double>> RangeRequestsAfter(int seq) {
    std::map<int64_t, std::vector<double>> byStart;
    for (const auto& r : RangeServer().Requests()) {
      long long first = -1;
      if (r.seq > seq && r.method == "GET" &&
          std::sscanf(r.Header("Range").c_str(), "bytes=%lld-", &first) == 1)
        byStart[first].push_back(r.time);
    }
    return byStart;
  }

  vqtest::ScopedOverride<EngineLimits> limits_{GetEngineLimits, SetEngineLimits};
  vqtest::TempDir dir_;
  std::string local_ = dir_.Path() + "/package.exe";
  EventRecorder events_;
  ProgressLog progress_;
  int64_t announcedSize_ = 0;  // what the configuration says the package size is (0: nothing)
  int lastWriteError_ = 0;
};

TEST_F(EngineTest, MultiRangeDownloadMatchesByteForByteAndResumesNothingWhenComplete) {
  const size_t size = 4 * 4194304 + 1234567;  // four tasks, the last one longer
  const std::string data = Serve("a", size, 1);
  const int before = download_test::LastSeq();
  LogCapture log;
  ASSERT_EQ(Download(Url("/pkg/a")), DOWNLOAD_SUCCESS);
  EXPECT_TRUE(download_test::ReadFile(local_) == data);
  CDownLoadImpl impl;
  EXPECT_EQ(impl.checkMD5(local_, download_test::Md5Of(data), "", "9.9"), 1);
  int heads = 0, gets = 0;
  EXPECT_EQ(download_test::RequestedBytesAfter(before, size, &heads, &gets),
            static_cast<int64_t>(size));
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(gets, 4);
  EXPECT_TRUE(log.Contains(" Average speed: "));
  EXPECT_TRUE(events_.Has("Download", "Success/Null/Null/Null/Null"));
  auto calls = progress_.Calls();
  ASSERT_FALSE(calls.empty());
  for (const auto& call : calls) EXPECT_EQ(call.second, static_cast<int64_t>(size));

  // Again: the plan on disk is complete, so nothing is requested but the plan check.
  LogCapture second;
  const int again = download_test::LastSeq();
  ASSERT_EQ(Download(Url("/pkg/a")), DOWNLOAD_SUCCESS);
  EXPECT_EQ(download_test::RequestedBytesAfter(again, size, nullptr, &gets), 0);
  EXPECT_EQ(gets, 0);
  EXPECT_FALSE(second.Contains(" Average speed: "));
  EXPECT_FALSE(events_.Has("ResumUpload", ""));
  const std::pair<int64_t, int64_t> full{static_cast<int64_t>(size), static_cast<int64_t>(size)};
  EXPECT_EQ(progress_.Calls().back(), full);
  EXPECT_TRUE(download_test::ReadFile(local_) == data);
}

struct FaultCase {
  const char* name;
  JsonObject rule;  // fault rule applied once to one range
  // The package is split into two ranges, so one failed answer makes 2 + 1 = 3 requests. A case
  // that needs no repeat request sets its own number.
  int gets = 3;     // range requests in all
};

// EngineTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring a second Test base with it.
class FaultTest : public EngineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, AMisbehavingAnswerIsRetriedAndThePackageStaysIntact) {
  const size_t size = 2 * 4194304 + 4321;
  const std::string data = Serve("f", size, 2);
  ASSERT_TRUE(RangeServer().Control(JsonObject{{"faults", JsonArray{GetParam().rule}}}));
  const int before = download_test::LastSeq();
  ASSERT_EQ(Download(Url("/pkg/f")), DOWNLOAD_SUCCESS) << GetParam().name;
  EXPECT_TRUE(download_test::ReadFile(local_) == data) << GetParam().name;
  int gets = 0;
  download_test::RequestedBytesAfter(before, size, nullptr, &gets);
  EXPECT_EQ(gets, GetParam().gets) << GetParam().name;  // the faulty range was asked for again
}

// With "times" at 1 a rule hits one answer and lets the retry through. The name of a case becomes
// part of the test name, so names must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        FaultCase{
            "reset",
            JsonObject{{"kind", "reset"}, {"after", 100000}, {"start", 4194304}, {"times", 1}}},
        FaultCase{
            "close",
            JsonObject{{"kind", "close"}, {"after", 65536}, {"start", 4194304}, {"times", 1}}},
        FaultCase{
            "stall",
            JsonObject{{"kind", "stall"}, {"after", 200000}, {"start", 4194304}, {"times", 1}}},
        FaultCase{"wrong_total",
                  JsonObject{{"kind", "wrong_total"}, {"start", 4194304}, {"times", 1}}},
        FaultCase{"no_slash", JsonObject{{"kind", "no_slash"}, {"start", 4194304}, {"times", 1}}},
        // A range answered with more bytes than asked is cut, fails once and then finishes
        // without another request.
        FaultCase{"extra",
                  JsonObject{{"kind", "extra"}, {"extra", 5000}, {"start", 0}, {"times", 1}}, 2},
        FaultCase{
            "status404",
            JsonObject{{"kind", "status"}, {"status", 404}, {"start", 4194304}, {"times", 1}}},
        FaultCase{
            "status500",
            JsonObject{{"kind", "status"}, {"status", 500}, {"start", 4194304}, {"times", 1}}},
        // A server that offers ranges and answers one of them with the whole file: a glitch,
        // asked again as a range.
        FaultCase{"whole_body", JsonObject{{"kind", "full"}, {"start", 4194304}, {"times", 1}}},
        FaultCase{"shifted", JsonObject{{"kind", "shift"}, {"start", 4194304}, {"times", 1}}}),
    [](const ::testing::TestParamInfo<FaultCase>& test) { return std::string(test.param.name); });

// The GET requests logged after seq: with a Range header, and without (whole-body requests).
struct GetCounts {
  int heads = 0, ranges = 0, wholes = 0;
};
GetCounts GetsAfter(int seq) {
  GetCounts counts;
  for (const auto& r : RangeServer().Requests()) {
    if (r.seq <= seq) continue;
    if (r.method == "HEAD") ++counts.heads;
    if (r.method != "GET") continue;
    if (r.Header("Range").empty()) {
      ++counts.wholes;
    } else {
      ++counts.ranges;
    }
  }
  return counts;
}

int LinesWith(const LogCapture& log, const std::string& text) {
  int n = 0;
  for (const std::string& line : log.Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

constexpr const char* kIgnoresRangeLine =
    " Server ignores Range, downloading the whole file from byte 0";

struct IgnoredRangeCase {
  const char* name;
  const char* mode;  // the server's "ignore_range"
  int extraRanges;   // range requests beyond the first wave that the fallback may take
};

class IgnoredRangeTest : public EngineTest,
                         public ::testing::WithParamInterface<IgnoredRangeCase> {};

TEST_P(IgnoredRangeTest, AServerThatIgnoresRangeGivesTheWholeFileInAHandfulOfRequests) {
  const int tasks = 5;
  const size_t size = tasks * 4194304 + 777;
  const std::string data = Serve("whole", size, 40);
  ASSERT_TRUE(RangeServer().Control(JsonObject{{"ignore_range", GetParam().mode}}));
  const int before = download_test::LastSeq();
  LogCapture log;
  ASSERT_EQ(Download(Url("/pkg/whole")), DOWNLOAD_SUCCESS) << GetParam().name;
  EXPECT_TRUE(download_test::ReadFile(local_) == data) << GetParam().name;
  CDownLoadImpl impl;
  EXPECT_EQ(impl.checkMD5(local_, download_test::Md5Of(data), "", "1.0"), 1);
  EXPECT_EQ(LinesWith(log, kIgnoresRangeLine), 1) << GetParam().name;

  // The probe, the first wave of range requests (one per worker, as many as there are ranges),
  // and one transfer of the whole body. Without Accept-Ranges the first whole answer ends the
  // hand-out of ranges; a server that claims ranges has its first one taken for a glitch, whose
  // worker may ask for one more range before the second whole answer comes.
  const GetCounts counts = GetsAfter(before);
  const int workers = CDownLoadImpl::WorkerCount(2);
  EXPECT_EQ(counts.heads, 1) << GetParam().name;
  EXPECT_GE(counts.ranges, 1) << GetParam().name;
  EXPECT_LE(counts.ranges, std::min(tasks, workers + GetParam().extraRanges)) << GetParam().name;
  EXPECT_EQ(counts.wholes, 1) << GetParam().name;

  // The plan shows every range finished: the next start asks the server for nothing.
  const download_test::PlanState plan = download_test::ReadPlan(local_ + ".xml", size);
  EXPECT_EQ(plan.finished, tasks) << GetParam().name;
  const int again = download_test::LastSeq();
  ASSERT_EQ(Download(Url("/pkg/whole")), DOWNLOAD_SUCCESS) << GetParam().name;
  const GetCounts second = GetsAfter(again);
  EXPECT_EQ(second.ranges + second.wholes, 0) << GetParam().name;
  EXPECT_TRUE(download_test::ReadFile(local_) == data) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Servers, IgnoredRangeTest,
                         ::testing::Values(IgnoredRangeCase{"NoAcceptRanges", "silent", 0},
                                           IgnoredRangeCase{"ClaimsAcceptRanges", "claims", 1}),
                         [](const ::testing::TestParamInfo<IgnoredRangeCase>& test) {
                           return std::string(test.param.name);
                         });

struct LyingWholeCase {
  const char* name;
  int64_t lengthDelta;  // Content-Length the server announces, relative to the size; none: -1
  int64_t sendDelta;    // body bytes it sends, relative to the size
  bool announce;        // whether it announces a Content-Length at all
  int result;
};

class LyingWholeTest : public EngineTest, public ::testing::WithParamInterface<LyingWholeCase> {};

TEST_P(LyingWholeTest, AWholeAnswerOfTheWrongLengthNeverLandsAndNeverStorms) {
  const LyingWholeCase& c = GetParam();
  limits_.Edit([](EngineLimits& l) { l.stallMs = 1500; });
  const int tasks = 2;
  const int64_t size = tasks * 4194304 + 4321;
  const std::string data = Serve("liar", static_cast<size_t>(size), 41);
  ASSERT_TRUE(
      RangeServer().Control(JsonObject{{"ignore_range", "silent"},
                                       {"whole_length", c.announce ? size + c.lengthDelta : -1},
                                       {"whole_send", size + c.sendDelta}}));
  const int before = download_test::LastSeq();
  LogCapture log;
  EXPECT_EQ(Download(Url("/pkg/liar")), c.result) << c.name;
  const GetCounts counts = GetsAfter(before);
  if (c.result == DOWNLOAD_SUCCESS) {
    // A body without a length that runs past the package: cut at its end, as a range is.
    EXPECT_TRUE(download_test::ReadFile(local_) == data) << c.name;
    EXPECT_TRUE(log.Contains(" Whole answer longer than the package, cut at ")) << c.name;
    EXPECT_EQ(counts.wholes, 1) << c.name;
    return;
  }
  // An announced length that is not the package's: not the package, never written, and asked
  // again only after the growing waits of a failed range (at most five times a range within
  // the stall limit, OutageTest).
  EXPECT_EQ(LinesWith(log, kIgnoresRangeLine), 0) << c.name;
  EXPECT_EQ(std::filesystem::file_size(local_), 0u) << c.name;
  EXPECT_EQ(counts.wholes, 0) << c.name;
  EXPECT_LE(counts.ranges, 5 * tasks) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LyingWholeTest,
    ::testing::Values(LyingWholeCase{"AnnouncesAndSendsMore", 1000, 1000, true, NO_SPEED_TIMEOUT},
                      LyingWholeCase{"AnnouncesAndSendsLess", -1000, -1000, true, NO_SPEED_TIMEOUT},
                      LyingWholeCase{"AnnouncesLessSendsAll", -1000, 0, true, NO_SPEED_TIMEOUT},
                      LyingWholeCase{"NoLengthSendsMore", 0, 5000, false, DOWNLOAD_SUCCESS}),
    [](const ::testing::TestParamInfo<LyingWholeCase>& test) {
      return std::string(test.param.name);
    });

TEST_F(EngineTest, AStoppedSessionEndsItsWholeTransferAtOnce) {
  // A whole transfer may run for long, so the session's stop ends it instead of waiting for its
  // time limits; these are made long here, so a transfer left running would hold the test.
  limits_.Edit([](EngineLimits& l) {
    l.stallMs = 1000;
    l.rangeTimeoutSec = 3600;
  });
  const int64_t size = 2 * 4194304 + 5;
  const std::string data = Serve("stuck", static_cast<size_t>(size), 43);
  ASSERT_TRUE(RangeServer().Control(JsonObject{{"ignore_range", "silent"},
                                               {"whole_length", size},
                                               {"whole_send", 3 * kMiB},
                                               {"whole_stall", true}}));
  EXPECT_EQ(Download(Url("/pkg/stuck")), NO_SPEED_TIMEOUT);
  const download_test::PlanState kept = download_test::ReadPlan(local_ + ".xml", size);
  ASSERT_TRUE(kept.read);
  EXPECT_EQ(kept.missing, size - 3 * kMiB);
}

TEST_F(EngineTest, AnInterruptedWholeTransferResumesLosslesslyOnceTheServerHonoursRange) {
  limits_.Edit([](EngineLimits& l) { l.stallMs = 1500; });
  const int tasks = 3;
  const int64_t size = tasks * 4194304 + 999;
  const std::string data = Serve("cut", static_cast<size_t>(size), 42);
  // It announces the whole package but closes the connection after 6 MiB and a bit, each time.
  const int64_t cut = 6 * kMiB + 12345;
  ASSERT_TRUE(RangeServer().Control(
      JsonObject{{"ignore_range", "silent"}, {"whole_length", size}, {"whole_send", cut}}));
  const int before = download_test::LastSeq();
  LogCapture log;
  EXPECT_EQ(Download(Url("/pkg/cut")), NO_SPEED_TIMEOUT);
  EXPECT_EQ(LinesWith(log, kIgnoresRangeLine), 1);
  // The first whole transfer brings the bytes up to the cut; the next ones bring nothing new
  // and wait as a failed range does (200 ms, 400 ms, 800 ms at least) until the stall limit.
  const GetCounts counts = GetsAfter(before);
  EXPECT_LE(counts.ranges, std::min(tasks, CDownLoadImpl::WorkerCount(2)));
  EXPECT_GE(counts.wholes, 1);
  EXPECT_LE(counts.wholes, 5);
  // The plan claims exactly the bytes before the cut.
  const download_test::PlanState kept = download_test::ReadPlan(local_ + ".xml", size);
  ASSERT_TRUE(kept.read);
  EXPECT_EQ(kept.missing, size - cut);
  EXPECT_TRUE(download_test::ReadFile(local_).substr(0, cut) == data.substr(0, cut));

  // The server honours Range again: only the missing bytes are asked for, as ranges.
  download_test::ResetServer(JsonObject{{"cut", dir_.Path() + "/served-cut"}});
  const int again = download_test::LastSeq();
  ASSERT_EQ(Download(Url("/pkg/cut")), DOWNLOAD_SUCCESS);
  EXPECT_EQ(download_test::RequestedBytesAfter(again, size), size - cut);
  EXPECT_EQ(GetsAfter(again).wholes, 0);
  EXPECT_TRUE(download_test::ReadFile(local_) == data);
}

TEST_F(EngineTest, ChangedPackageTotalIsNeverWrittenAndTheCdnRuleEndsTheDownload) {
  Serve("dl.pkg", 2 * 4194304 + 10, 3);
  ASSERT_TRUE(RangeServer().Control(
      JsonObject{{"faults", JsonArray{JsonObject{{"kind", "wrong_total"}}}}}));
  LogCapture log;
  EXPECT_EQ(Download(Url("/pkg/dl.pkg")), CDN_FAIL);
  EXPECT_TRUE(log.Contains(" HeaderCallback error1: "));
  EXPECT_TRUE(log.Contains(" ---cdn fail:"));
  EXPECT_TRUE(log.Contains(" > 3 * 2"));
  EXPECT_EQ(std::filesystem::file_size(local_), 0u);  // not one refused byte landed
  // The plan survives for a later resume.
  EXPECT_TRUE(download_test::FileExists(local_ + ".xml"));
}

TEST_F(EngineTest, FailingRangesEndACdnAddressByTheCdnRuleAndAnOriginByTheStallRule) {
  // The fourth failure of the one range comes after waits of at most 300, 600 and 1200 ms, well
  // within the stall limit.
  limits_.Edit([](EngineLimits& l) { l.stallMs = 10000; });
  Serve("dl.x", 4194304 + 100, 4);
  const std::string served = dir_.Path() + "/served-dl.x";
  RangeServer().Control(
      JsonObject{{"files", JsonObject{{"dl.x", served}, {"origin", served}}},
                 {"faults", JsonArray{JsonObject{{"kind", "status"}, {"status", 500}}}}});
  LogCapture log;
  EXPECT_EQ(Download(Url("/pkg/dl.x")), CDN_FAIL);
  EXPECT_TRUE(log.Contains(" > 3 * 1"));
  std::filesystem::remove(local_ + ".xml");
  std::filesystem::remove(local_);
  limits_.Edit([](EngineLimits& l) { l.stallMs = 1500; });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Download(Url("/pkg/origin")), NO_SPEED_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_TRUE(log.Contains("too long no speed:"));
}

struct OutageCase {
  const char* name;
  JsonObject answer;  // the fault rule every range request meets
};

class OutageTest : public EngineTest, public ::testing::WithParamInterface<OutageCase> {};

TEST_P(OutageTest, AServerThatFailsEverythingIsAskedAgainOnlyAfterGrowingWaits) {
  const uint32_t stallMs = 3000;
  limits_.Edit([&](EngineLimits& l) { l.stallMs = stallMs; });
  const int tasks = 5;
  Serve("outage", tasks * 4194304 + 10, 24);
  ASSERT_TRUE(RangeServer().Control(JsonObject{{"faults", JsonArray{GetParam().answer}}}));
  const int before = download_test::LastSeq();
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Download(Url("/pkg/outage")), NO_SPEED_TIMEOUT) << GetParam().name;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Each range waits at least 200, 400, 800, 1600 ms (80 % of the doubling waits) before it is
  // asked again, so within the stall limit it is asked at most five times; without the waits
  // the workers would ask again at once, hundreds of times a second.
  const auto byStart = RangeRequestsAfter(before);
  int gets = 0;
  for (const auto& [offset, times] : byStart) {
    gets += static_cast<int>(times.size());
    EXPECT_LE(times.size(), 5u) << GetParam().name << ", range at " << offset;
    for (size_t i = 1; i < times.size(); ++i) {
      // 80 % of 250 ms doubled per failure, or the server's 1 s, whichever is longer
      const bool asked = GetParam().answer.Value().isMember("retry_after");
      const double least = std::max(0.2 * (1 << (i - 1)), asked ? 1.0 : 0.0);
      EXPECT_GE(times[i] - times[i - 1], least - 0.01)
          << GetParam().name << ", range at " << offset;
    }
  }
  EXPECT_EQ(byStart.size(), static_cast<size_t>(tasks)) << GetParam().name;
  // The log tells each failure once within the fold window, whatever the number of requests.
  std::map<std::string, int> seen;
  size_t logBytes = 0;
  for (const std::string& line : log.Lines()) {
    logBytes += line.size();
    EXPECT_EQ(++seen[line], 1) << GetParam().name << ": " << line;
  }
  std::cout << GetParam().name << ": " << gets << " range requests in " << seconds << " s ("
            << gets / seconds << " per second), " << log.Lines().size() << " log lines, "
            << logBytes << " bytes" << std::endl;
}

void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Answers, OutageTest,
    ::testing::Values(
        OutageCase{"ServiceUnavailable", JsonObject{{"kind", "status"}, {"status", 503}}},
        OutageCase{"ServiceUnavailableRetryAfter",
                   JsonObject{{"kind", "status"}, {"status", 503}, {"retry_after", 1}}},
        OutageCase{"TooManyRequestsRetryAfter",
                   JsonObject{{"kind", "status"}, {"status", 429}, {"retry_after", 1}}},
        OutageCase{"ConnectionReset", JsonObject{{"kind", "reset"}, {"after", 0}}}),
    [](const ::testing::TestParamInfo<OutageCase>& test) { return std::string(test.param.name); });

TEST_F(EngineTest, RetryAfterIsObeyedUpToTheCapAndOnlyFromOverloadedServers) {
  struct Case {
    const char* name;
    int status;
    const char* retryAfter;
    uint32_t capMs;
    double leastGap;  // seconds between the requests for the failing range
    double mostGap;
  };
  const Case cases[] = {
      {"503 asks for 2 s", 503, "2", 8000, 2.0, 8.0},
      {"429 asks for an hour, the cap is 1.5 s", 429, "3600", 1500, 1.5, 60.0},
      // Another status's Retry-After is not a request to wait: the back-off alone (250 ms,
      // then 500 ms, each at most 120 %) decides.
      {"500 asks for 5 s", 500, "5", 8000, 0.2, 4.9},
  };
  for (const Case& c : cases) {
    limits_.Edit([&](EngineLimits& l) { l.retryCapMs = c.capMs; });
    std::filesystem::remove(local_);
    std::filesystem::remove(local_ + ".xml");
    const std::string data = Serve("later", 4194304 + 100, 25);
    ASSERT_TRUE(RangeServer().Control(
        JsonObject{{"faults", JsonArray{JsonObject{{"kind", "status"},
                                                   {"status", c.status},
                                                   {"retry_after", c.retryAfter},
                                                   {"times", 2}}}}}));
    const int before = download_test::LastSeq();
    ASSERT_EQ(Download(Url("/pkg/later")), DOWNLOAD_SUCCESS) << c.name;
    EXPECT_TRUE(download_test::ReadFile(local_) == data) << c.name;
    const std::vector<double> times = RangeRequestsAfter(before)[0];
    ASSERT_EQ(times.size(), 3u) << c.name;
    for (size_t i = 1; i < times.size(); ++i) {
      EXPECT_GE(times[i] - times[i - 1], c.leastGap - 0.01) << c.name;
      EXPECT_LT(times[i] - times[i - 1], c.mostGap) << c.name;
    }
  }
}

TEST_F(EngineTest, ATrickleThatKeepsArrivingEndsAsAStall) {
  // Each request times out after 1 s and so hands on the bytes it got, which resets the stall
  // limit of 2.5 s every time; the two connections bring about 40 bytes a second, far below the
  // floor of 1 KiB/s.
  limits_.Edit([](EngineLimits& l) {
    l.rangeTimeoutSec = 1;
    l.stallMs = 2500;
  });
  const int trickle = 2000;  // bytes the server trickles in all: 50 s at that rate
  Serve("trickle", 2 * 4194304 + 10, 26);
  ASSERT_TRUE(RangeServer().Control(
      JsonObject{{"trickle_left", trickle},
                 {"faults", JsonArray{JsonObject{{"kind", "trickle"}, {"every", 0.05}}}}}));
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Download(Url("/pkg/trickle")), NO_SPEED_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_TRUE(log.Contains("too long no speed: "));
  // It ended while bytes still arrived: the trickle had not run dry.
  EXPECT_GT(download_test::ServerState()["trickle_left"].asInt(), 0);
  // The window heard of bytes arriving while the progress stood still (a worker writes what it
  // gathers when its request ends).
  const auto turns = progress_.Turns();
  bool arrivedUnwritten = false;
  for (size_t i = 1; i < turns.size(); ++i)
    arrivedUnwritten = arrivedUnwritten || (turns[i].first > turns[i - 1].first &&
                                            turns[i].second == turns[i - 1].second);
  EXPECT_TRUE(arrivedUnwritten);
  // The bytes that did arrive were kept.
  EXPECT_GT(download_test::ReadPlan(local_ + ".xml", 2 * 4194304 + 10).progress, 0);
}

TEST_F(EngineTest, AFullDiskEndsTheDownloadAtOnceAndThePlanResumesOnceThereIsRoom) {
  vqtest::SmallDisk disk(6 * kMiB);
  if (!disk.Available()) GTEST_SKIP() << disk.Error();
  local_ = disk.Path() + "/package.exe";
  const int64_t size = 3 * 4194304 + 100;
  const std::string data = Serve("disk", static_cast<size_t>(size), 27);
  // Throttled, so the disk fills over about a second, as a real one does over minutes, and the
  // plan is saved on the way (the save at the first progress comes while the disk is empty).
  ASSERT_TRUE(RangeServer().Control(JsonObject{{"rate", 2000000}}));
  const int before = download_test::LastSeq();
  LogCapture log;
  // The stall limit (30 s here) plays no part: the first write that does not fit ends it.
  EXPECT_EQ(Download(Url("/pkg/disk")), OPEN_LOCAL_FILE_FAIL);
  EXPECT_EQ(lastWriteError_, ENOSPC);
  EXPECT_TRUE(log.Contains(" Package write failed: "));
  EXPECT_TRUE(events_.Has("OpenFileErrCode", "112"));  // ERROR_DISK_FULL
  // No storm: a failed range waits at least 200 ms before it is asked for again, and the driver
  // ends the download at its next turn (every 50 ms).
  int gets = 0;
  download_test::RequestedBytesAfter(before, size, nullptr, &gets);
  EXPECT_GE(gets, 3);
  EXPECT_LE(gets, 6);
  const download_test::PlanState kept = download_test::ReadPlan(local_ + ".xml", size);
  ASSERT_TRUE(kept.read);
  EXPECT_GT(kept.progress, 0);

  ASSERT_TRUE(disk.Resize(64 * kMiB));
  ASSERT_TRUE(RangeServer().Control(JsonObject{{"rate", 0}}));
  const int again = download_test::LastSeq();
  ASSERT_EQ(Download(Url("/pkg/disk")), DOWNLOAD_SUCCESS);
  EXPECT_EQ(lastWriteError_, 0);
  EXPECT_EQ(download_test::RequestedBytesAfter(again, size), kept.missing);
  EXPECT_TRUE(download_test::ReadFile(local_) == data);
}

TEST_F(EngineTest, ChangedServerSizeDiscardsThePlanAndDownloadsTheNewPackage) {
  const std::string old = Serve("c", 2 * 4194304 + 1, 5);
  ASSERT_EQ(Download(Url("/pkg/c")), DOWNLOAD_SUCCESS);
  // The package on the server changes between two runs.
  const std::string fresh =
      download_test::WritePackage(dir_.Path() + "/served-c", 3 * 4194304 + 77, 6);
  ClearLocalContentLengths();  // a new process
  ASSERT_EQ(Download(Url("/pkg/c")), DOWNLOAD_SUCCESS);
  EXPECT_TRUE(events_.Has("FlowError", "DL025"));
  EXPECT_TRUE(download_test::ReadFile(local_) == fresh);
}

TEST_F(EngineTest, ASizeTheConfigurationContradictsIsNeitherPlannedNorResumed) {
  const int64_t size = 2 * 4194304 + 3;
  const std::string data = Serve("told", static_cast<size_t>(size), 28);
  const std::string url = Url("/pkg/told");
  struct Claim {
    const char* name;
    JsonArray headers;  // added to the answers of the server
  };
  // The server claims the package is 1 TiB (262,144 ranges), or one byte more than it is.
  const Claim claims[] = {
      {"1 TiB", JsonArray().Append(JsonArray{"Content-Range", "bytes 0-0/1099511627776"})},
      {"one byte more",
       JsonArray().Append(JsonArray{"Content-Range", "bytes 0-0/" + std::to_string(size + 1)})},
  };
  announcedSize_ = size;
  for (const Claim& c : claims) {
    ClearLocalContentLengths();
    events_.Clear();
    ASSERT_TRUE(RangeServer().Control(JsonObject{{"headers", c.headers}}));
    const int before = download_test::LastSeq();
    LogCapture log;
    EXPECT_EQ(Download(url), GET_CONTENT_LENGTH_FAIL) << c.name;
    int heads = 0, gets = 0;
    download_test::RequestedBytesAfter(before, size, &heads, &gets);
    EXPECT_EQ(heads, 5) << c.name;  // asked again each time: a refused size is not kept
    EXPECT_EQ(gets, 0) << c.name;
    EXPECT_TRUE(log.Contains(" differs from the announced " + std::to_string(size))) << c.name;
    EXPECT_TRUE(events_.Has("Download", "error:0/error:0/error:0/error:0/error:0")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(local_ + ".xml")) << c.name;  // no plan at all
  }

  // The server tells the truth: the download goes ahead.
  ASSERT_TRUE(RangeServer().Control(JsonObject{{"headers", JsonArray{}}}));
  ClearLocalContentLengths();
  ASSERT_EQ(Download(url), DOWNLOAD_SUCCESS);
  EXPECT_TRUE(download_test::ReadFile(local_) == data);

  // The configuration now names a package of another size, which the server does not have:
  // the plan on disk (which the server still agrees with) is another package's and goes, like
  // the plan of a changed package, and nothing is planned in its place.
  ClearLocalContentLengths();
  events_.Clear();
  announcedSize_ = size + 4194304;
  EXPECT_EQ(Download(url), GET_CONTENT_LENGTH_FAIL);
  EXPECT_TRUE(events_.Has("FlowError", "DL025"));
  EXPECT_FALSE(std::filesystem::exists(local_));
  EXPECT_FALSE(std::filesystem::exists(local_ + ".xml"));
}

TEST_F(EngineTest, RangesThatDoNotTileThePackageDiscardThePlan) {
  const size_t size = 3 * 4194304 + 5;
  const std::string data = Serve("t", size, 7);
  ASSERT_EQ(Download(Url("/pkg/t")), DOWNLOAD_SUCCESS);
  // The second task now starts one byte late.
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile((local_ + ".xml").c_str()), tinyxml2::XML_SUCCESS);
  tinyxml2::XMLElement* task =
      doc.FirstChildElement("TaskInfo")->FirstChildElement("Task")->NextSiblingElement("Task");
  task->FirstChildElement("StartPos")->SetText(static_cast<int64_t>(4194305));
  ASSERT_EQ(doc.SaveFile((local_ + ".xml").c_str()), tinyxml2::XML_SUCCESS);
  const int before = download_test::LastSeq();
  ASSERT_EQ(Download(Url("/pkg/t")), DOWNLOAD_SUCCESS);
  EXPECT_TRUE(events_.Has("FlowError", "DL026"));
  EXPECT_EQ(download_test::RequestedBytesAfter(before, size),
            static_cast<int64_t>(size));  // planned afresh
  EXPECT_TRUE(download_test::ReadFile(local_) == data);
}

TEST_F(EngineTest, HostilePlanFilesAreDiscardedAndPlannedAfresh) {
  const int64_t size = 2 * 4194304 + 5;
  Serve("hostile", static_cast<size_t>(size), 17);
  const std::string url = Url("/pkg/hostile");
  const std::string int64Max = "9223372036854775807";
  // A two-range plan of the served package with the given texts in three of its fields.
  auto planText = [&](const std::string& length, const std::string& secondStart,
                      const std::string& secondEnd, const std::string& secondId) {
    auto task = [&](const std::string& start, const std::string& end, const std::string& id) {
      return "<Task><StartPos>" + start + "</StartPos><EndPos>" + end + "</EndPos><DownloadedPos>" +
             start + "</DownloadedPos><RemotePath>" + url + "</RemotePath><LocalPath>" + local_ +
             "</LocalPath><TaskStatus>0</TaskStatus><TaskId>" + id + "</TaskId></Task>";
    };
    return "<TaskInfo><TasksCount>2</TasksCount><ContentLength>" + length +
           "</ContentLength><DownloadTime>10</DownloadTime>" + task("0", "4194303", "1") +
           task(secondStart, secondEnd, secondId) + "</TaskInfo>";
  };
  const std::string length = std::to_string(size);
  struct Case {
    const char* name;
    std::string text;
    bool serverAnswers;  // false: the size probe fails
    const char* event;
    EnumErrorCode result;
  };
  const Case cases[] = {
      {"ContentLength INT64_MAX", planText(int64Max, "4194304", length, "2"), true, "DL025",
       DOWNLOAD_SUCCESS},
      {"EndPos INT64_MAX", planText(length, "4194304", int64Max, "2"), true, "DL025",
       DOWNLOAD_SUCCESS},
      {"TaskId INT32_MIN", planText(length, "4194304", length, "-2147483648"), true, "DL025",
       DOWNLOAD_SUCCESS},
      {"overlapping ranges", planText(length, "4194000", length, "2"), true, "DL026",
       DOWNLOAD_SUCCESS},
      // Nothing of a refused plan reaches the size cache, so a failed probe finds no size there.
      {"ContentLength INT64_MAX, no server", planText(int64Max, "4194304", int64Max, "2"), false,
       "DL026", GET_CONTENT_LENGTH_FAIL},
      {"ContentLength -1, no server", planText("-1", "4194304", "-1", "2"), false, "DL026",
       GET_CONTENT_LENGTH_FAIL},
  };
  for (const Case& c : cases) {
    ClearLocalContentLengths();
    events_.Clear();
    RangeServer().Control(JsonObject{{"head_status", c.serverAnswers ? 200 : 404}});
    download_test::WriteFile(local_ + ".xml", c.text);
    download_test::WriteFile(local_, std::string(100, 'x'));
    CDownloadTaskManager manager(url, local_, local_ + ".xml");
    ASSERT_EQ(manager.loadDownloadTask(""), c.result) << c.name;
    EXPECT_TRUE(events_.Has("FlowError", c.event)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(local_ + ".xml")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(local_)) << c.name;
    if (!c.serverAnswers) {
      EXPECT_EQ(FindContentLength(url), 0) << c.name;
      EXPECT_TRUE(manager.allTasks().empty()) << c.name;
      continue;
    }
    EXPECT_EQ(FindContentLength(url), size) << c.name;
    EXPECT_EQ(manager.ContentLength, size) << c.name;
    ASSERT_EQ(manager.allTasks().size(), 2u) << c.name;
    for (const auto& base : manager.allTasks()) {
      const auto* task = static_cast<const CDownloadTask*>(base.get());
      EXPECT_EQ(task->DownloadedPos.load(), task->StartPos) << c.name;  // nothing resumed
      EXPECT_EQ(task->TaskStatus.load(), TASK_WAIT) << c.name;
    }
  }
  RangeServer().Control(JsonObject{{"head_status", 200}});
}

TEST_F(EngineTest, UnfinishedPlanResumesOnlyTheMissingBytes) {
  const size_t size = 3 * 4194304 + 999;
  const std::string data = Serve("r", size, 8);
  // A first run whose second range stalls half-way and whose third range always fails.
  limits_.Edit([](EngineLimits& l) {
    l.stallMs = 1500;
    l.rangeTimeoutSec = 1;
  });
  RangeServer().Control(JsonObject{
      {"faults", JsonArray{JsonObject{{"kind", "stall"}, {"after", 1000000}, {"start", 4194304}},
                           JsonObject{{"kind", "status"}, {"status", 503}, {"start", 8388608}}}}});
  ASSERT_EQ(Download(Url("/pkg/r")), NO_SPEED_TIMEOUT);
  RangeServer().Control(JsonObject{{"faults", JsonArray{}}, {"release", true}});
  limits_.Set(EngineLimits());
  const int before = download_test::LastSeq();
  ASSERT_EQ(Download(Url("/pkg/r")), DOWNLOAD_SUCCESS);
  EXPECT_TRUE(events_.Has("ResumUpload", ""));
  // Asked again: the rest of the second range (from about 1 MB in) and all of the third.
  const int64_t again = download_test::RequestedBytesAfter(before, size);
  EXPECT_LE(again, static_cast<int64_t>(size - 4194304 - 1000000 + 1000 + 2));
  EXPECT_GE(again, static_cast<int64_t>(size - 2 * 4194304));
  EXPECT_TRUE(download_test::ReadFile(local_) == data);
}

TEST_F(EngineTest, RedirectsAreFollowedAndTheTasksUseTheTarget) {
  const std::string data = Serve("d", 4194304 + 3, 9);
  const int before = download_test::LastSeq();
  ASSERT_EQ(Download(Url("/redirect/3/d")), DOWNLOAD_SUCCESS);
  EXPECT_TRUE(download_test::ReadFile(local_) == data);
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile((local_ + ".xml").c_str()), tinyxml2::XML_SUCCESS);
  EXPECT_STREQ(doc.FirstChildElement("TaskInfo")
                   ->FirstChildElement("Task")
                   ->FirstChildElement("RemotePath")
                   ->GetText(),
               Url("/pkg/d").c_str());
  for (const auto& r : RangeServer().Requests()) {
    if (r.seq > before && r.method == "GET") {
      EXPECT_EQ(r.path, "/pkg/d");
    }
  }
  // A relative Location is resolved against the address it came from.
  std::filesystem::remove(local_);
  std::filesystem::remove(local_ + ".xml");
  ASSERT_EQ(Download(Url("/relredirect/d")), DOWNLOAD_SUCCESS);
  EXPECT_TRUE(download_test::ReadFile(local_) == data);
}

TEST_F(EngineTest, SizeProbeGivesUpAfterTenProbesAndOnRedirectLoops) {
  download_test::ResetServer({});
  LogCapture log;
  int before = download_test::LastSeq();
  int heads = 0;
  EXPECT_EQ(Download(Url("/loc200/0")), GET_CONTENT_LENGTH_FAIL);
  download_test::RequestedBytesAfter(before, 0, &heads);
  EXPECT_EQ(heads, 50);  // ten probes in each of five attempts
  EXPECT_TRUE(log.Contains(" Get Contentlength = 0, error CURLE_TOO_MANY_REDIRECTS"));
  EXPECT_TRUE(events_.Has("Download", "error:0/error:0/error:0/error:0/error:0"));

  EXPECT_EQ(Download(Url("/loop/0")), TOO_MANY_REDIRECTS);
  EXPECT_TRUE(events_.Has("Download", "error:47/error:47/error:47/error:47/error:47"));

  Serve("n", 2 * kMiB, 10);
  RangeServer().Control(JsonObject{{"head_status", 404}});
  EXPECT_EQ(Download(Url("/pkg/n")), GET_CONTENT_LENGTH_FAIL);
  // A failed probe leaves no plan behind, so a later attempt has nothing to refuse as not
  // tiling the package.
  EXPECT_FALSE(std::filesystem::exists(local_ + ".xml"));
  EXPECT_EQ(Download(Url("/pkg/n")), GET_CONTENT_LENGTH_FAIL);
  EXPECT_FALSE(events_.Has("FlowError", "DL026"));
}

// The probe reads the header whole, however long: a padding field puts Content-Length past the
// first 2000 bytes of the header text, or its digits across byte 2000.
TEST_F(EngineTest, TheSizeProbeReadsTheWholeHeaderHoweverLong) {
  const size_t size = 2 * 4194304 + 28338;
  const std::string data = Serve("long", size, 17);
  const std::string url = Url("/pkg/long");
  auto pad = [](size_t bytes) {
    RangeServer().Control(JsonObject{
        {"headers", JsonArray().Append(JsonArray{"X-Padding", std::string(bytes, 'p')})}});
  };
  // Where the size's digits start in the header text without padding; the padding field
  // moves them by its own length.
  pad(0);
  CLibcurlTool tool;
  std::string text;
  long status = 0;
  ASSERT_EQ(tool.getHeader(url.c_str(), text, status), CURLE_OK);
  const size_t field = text.find("Content-Length: " + std::to_string(size) + "\r\n");
  ASSERT_NE(field, std::string::npos) << text;
  const size_t digits = field + 16;
  ASSERT_LT(digits, 1998u);
  struct Case {
    const char* name;
    size_t padding;
  };
  const Case cases[] = {
      {"the field past the first 2000 bytes", 2100},
      {"byte 2000 inside the number", 1998 - digits},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(local_);
    std::filesystem::remove(local_ + ".xml");
    ClearLocalContentLengths();
    pad(c.padding);
    ASSERT_EQ(Download(url), DOWNLOAD_SUCCESS) << c.name;
    EXPECT_TRUE(download_test::ReadFile(local_) == data) << c.name;
    EXPECT_EQ(FindContentLength(url), static_cast<int64_t>(size)) << c.name;
  }
  // Only past the probe's generous cap does the header text end the probe, and then nothing of
  // it is read.
  pad(CLibcurlTool::kMaxProbeHeaderBytes);
  EXPECT_EQ(tool.getHeader(url.c_str(), text, status), CURLE_FILESIZE_EXCEEDED);
  EXPECT_EQ(text, "");
}

// A header block cut off by the server (closed after the Content-Length line) or by the probe's
// time limit is no answer: no size, no plan, no range requested.
TEST_F(EngineTest, ACutOrTimedOutHeaderGivesNoSize) {
  Serve("cut", 2 * kMiB, 18);
  const std::string url = Url("/pkg/cut");
  limits_.Edit([](EngineLimits& l) { l.probeTimeoutSec = 1; });
  for (const char* fault : {"cut", "stall"}) {
    ClearLocalContentLengths();
    RangeServer().Control(JsonObject{{"head_fault", fault}, {"release", false}});
    CDownloadTaskManager plan(url, local_, local_ + ".xml");
    const int before = download_test::LastSeq();
    EXPECT_EQ(plan.generateDownloadTask("Download"), GET_CONTENT_LENGTH_FAIL) << fault;
    int heads = 0, gets = 0;
    download_test::RequestedBytesAfter(before, 0, &heads, &gets);
    EXPECT_EQ(heads, 5) << fault;
    EXPECT_EQ(gets, 0) << fault;
    EXPECT_EQ(FindContentLength(url), 0) << fault;
    RangeServer().Control(JsonObject{{"release", true}});
  }
  EXPECT_TRUE(events_.Has("Download", "error:0/error:0/error:0/error:0/error:0"));  // cut
  EXPECT_TRUE(events_.Has("Download", "error:28/error:28/error:28/error:28/error:28"));
}

// The package never moves from https to plain http: not by a redirect the probe follows, not by
// a Location of a 200 answer, not by a redirect of a range. The plain server holds the same
// package and is never asked.
TEST_F(EngineTest, ThePackageNeverMovesFromHttpsToHttp) {
  const size_t size = 4194304 + 11;
  const std::string file = dir_.Path() + "/served-clear";
  download_test::WritePackage(file, size, 19);
  download_test::ResetServer(JsonObject{{"clear", file}});
  vqtest::TestServer plain({.handler = vqtest::ServicesPath("range_handler.py"), .plain = true});
  ASSERT_TRUE(plain.Started()) << plain.Error();
  ASSERT_TRUE(plain.Control(JsonObject{{"files", JsonObject{{"clear", file}}}}));
  const std::string clear = plain.BaseUrl() + "/pkg/clear";
  limits_.Edit([](EngineLimits& l) { l.stallMs = 1500; });
  struct Case {
    const char* name;
    std::string url;
    JsonArray faults;
    int expected;
  };
  const Case cases[] = {
      {"probe redirected", Url("/goto?to=" + clear), JsonArray{}, GET_CONTENT_LENGTH_FAIL},
      {"Location of a 200 answer", Url("/goto?status=200&to=" + clear), JsonArray{},
       GET_CONTENT_LENGTH_FAIL},
      {"ranges redirected", Url("/pkg/clear"),
       JsonArray().Append(JsonObject{{"kind", "redirect"}, {"location", clear}}), NO_SPEED_TIMEOUT},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(local_);
    std::filesystem::remove(local_ + ".xml");
    ClearLocalContentLengths();
    RangeServer().Control(JsonObject{{"faults", c.faults}});
    EXPECT_EQ(Download(c.url), c.expected) << c.name;
    EXPECT_TRUE(plain.Requests().empty()) << c.name;
  }
}

// What the final answer to a range said, for the worker that retries it.
TEST_F(EngineTest, ARangeAnswerTellsItsStatusAndRetryAfter) {
  Serve("busy", 2 * kMiB, 20);
  const std::string url = Url("/pkg/busy");
  RangeServer().Control(
      JsonObject{{"headers", JsonArray().Append(JsonArray{"Retry-After", "3"})},
                 {"faults", JsonArray().Append(JsonObject{{"kind", "status"}, {"status", 503}})}});
  CLibcurlTool tool;
  EXPECT_NE(tool.httpDownloadContent(url.c_str(), 0, 99, nullptr), CURLE_OK);
  EXPECT_EQ(tool.lastRangeAnswer().status, 503);
  EXPECT_EQ(tool.lastRangeAnswer().retryAfter, std::chrono::seconds(3));
  download_test::ResetServer(JsonObject{{"busy", dir_.Path() + "/served-busy"}});
  tool.httpDownloadContent(url.c_str(), 0, 99, nullptr);  // nobody takes the body
  EXPECT_EQ(tool.lastRangeAnswer().status, 206);
  EXPECT_EQ(tool.lastRangeAnswer().retryAfter, std::nullopt);
}

TEST_F(EngineTest, RefusedSizeIsNotCachedSoTheNextPlanAsksTheServerAgain) {
  const size_t size = 2 * kMiB;
  Serve("probe", size, 16);
  const std::string url = Url("/pkg/probe");
  // HEAD answers whose size the engine refuses, each followed by the true size. (libcurl
  // itself refuses a negative Content-Length, so a negative size comes in a Content-Range.)
  struct Case {
    const char* field;
    const char* value;
    int64_t probed;  // what the probe itself reads
  };
  for (const Case& c : {Case{"Content-Length", "1099511627777", 1099511627777},
                        Case{"Content-Range", "bytes 0-0/-5", -5},
                        Case{"Content-Range", "bytes 0-0/2199023255552", 2199023255552}}) {
    ClearLocalContentLengths();
    RangeServer().Control(JsonObject{{"headers", JsonArray().Append(JsonArray{c.field, c.value})}});
    CDownloadTaskManager refused(url, local_, local_ + ".xml");
    CURLcode code = CURLE_OK;
    std::string cdn;
    EXPECT_EQ(refused.getContentLength(code, cdn), c.probed) << c.value;
    int before = download_test::LastSeq();
    int heads = 0;
    EXPECT_EQ(refused.generateDownloadTask(""), GET_CONTENT_LENGTH_FAIL) << c.value;
    download_test::RequestedBytesAfter(before, 0, &heads);
    EXPECT_EQ(heads, 5) << c.value;  // every attempt asked the server again
    EXPECT_EQ(FindContentLength(url), 0) << c.value;

    RangeServer().Control(JsonObject{{"headers", JsonArray{}}});
    CDownloadTaskManager sane(url, local_, local_ + ".xml");
    before = download_test::LastSeq();
    ASSERT_EQ(sane.generateDownloadTask(""), DOWNLOAD_SUCCESS) << c.value;
    download_test::RequestedBytesAfter(before, 0, &heads);
    EXPECT_EQ(heads, 1) << c.value;
    EXPECT_EQ(sane.ContentLength, static_cast<int64_t>(size)) << c.value;
    EXPECT_EQ(FindContentLength(url), static_cast<int64_t>(size)) << c.value;
  }
}

TEST_F(EngineTest, CompletionChecksTheFile) {
  Serve("small", kMiB - 1, 11);
  EXPECT_EQ(Download(Url("/pkg/small")), LOCAL_FILE_INVALID);
  // A longer file of the same name left from elsewhere is cut to the package's size.
  const std::string data = Serve("exact", kMiB, 12);
  std::filesystem::remove(local_ + ".xml");
  download_test::WriteFile(local_, std::string(3 * kMiB, 'o'));
  EXPECT_EQ(Download(Url("/pkg/exact")), DOWNLOAD_SUCCESS);
  EXPECT_TRUE(download_test::ReadFile(local_) == data);
}

TEST_F(EngineTest, SetupFailuresAndNoNetwork) {
  Serve("s", 2 * kMiB, 13);
  std::filesystem::create_directory(local_);  // the package path is taken by a folder
  EXPECT_EQ(Download(Url("/pkg/s")), OPEN_LOCAL_FILE_FAIL);
  EXPECT_TRUE(events_.Has("OpenFileErrCode", "5"));
  std::filesystem::remove(local_);
  std::filesystem::remove(local_ + ".xml");
  EXPECT_EQ(Download(Url("/pkg/s"), nullptr, false), NETWORK_NOT_ALIVE);
  EXPECT_EQ(Download(Url("/pkg/s")), DOWNLOAD_SUCCESS);  // resumes what the stopped run kept
}

TEST_F(EngineTest, CdnSummaryFromRangeAnswers) {
  Serve("cdn", 2 * 4194304, 14);
  RangeServer().Control(
      JsonObject{{"headers", JsonArray{JsonArray{"CF-RAY", "8c1f2a3b4c5d6e7f-LAX"},
                                       JsonArray{"CF-Cache-Status", "HIT"}}}});
  std::string cdn;
  ASSERT_EQ(Download(Url("/pkg/cdn"), &cdn), DOWNLOAD_SUCCESS);
  EXPECT_EQ(cdn, "T();C(LAX/HIT;LAX/HIT;)");
  EXPECT_TRUE(events_.Has("3.CDNStatus", "LAX/ HIT"));
  std::filesystem::remove(local_);
  std::filesystem::remove(local_ + ".xml");
  ClearLocalContentLengths();
  RangeServer().Control(
      JsonObject{{"headers", JsonArray().Append(JsonArray{"X-Cache", "MISS from edge"})}});
  ASSERT_EQ(Download(Url("/pkg/cdn"), &cdn), DOWNLOAD_SUCCESS);
  EXPECT_EQ(cdn, "");
  EXPECT_TRUE(events_.Has("3.CDNStatus", "MISS from edge"));
  // Names in lower case, as a CDN sends them over HTTP/2, are the same fields.
  std::filesystem::remove(local_);
  std::filesystem::remove(local_ + ".xml");
  ClearLocalContentLengths();
  RangeServer().Control(
      JsonObject{{"headers", JsonArray{JsonArray{"cf-ray", "8c1f2a3b4c5d6e7f-SJC"},
                                       JsonArray{"cf-cache-status", "MISS"}}}});
  ASSERT_EQ(Download(Url("/pkg/cdn"), &cdn), DOWNLOAD_SUCCESS);
  EXPECT_EQ(cdn, "T();C(SJC/MISS;SJC/MISS;)");
  EXPECT_TRUE(events_.Has("3.CDNStatus", "SJC/ MISS"));
}

TEST_F(EngineTest, HeaderFieldsAreKnownByTheirWholeName) {
  // Every answer lists Content-Range among its exposed headers and carries a Content-Location;
  // the range answers name their Content-Range field in lower case. Neither of the first two is
  // taken for the range or for a redirect, and the lower-case field is the range.
  const std::string data = Serve("named", 2 * 4194304 + 5, 15);
  RangeServer().Control(vqtest::JsonObject{
      {"headers",
       vqtest::JsonArray{vqtest::JsonArray{"Access-Control-Expose-Headers", "Content-Range"},
                         vqtest::JsonArray{"Content-Location", "/x"}}},
      {"faults", vqtest::JsonArray{vqtest::JsonObject{{"kind", "lower_name"}}}}});
  ASSERT_EQ(Download(Url("/pkg/named")), DOWNLOAD_SUCCESS);
  EXPECT_TRUE(download_test::ReadFile(local_) == data);
  // Both ranges were answered with the lower-case field.
  EXPECT_GE(download_test::ServerState()["fault_counts"]["0"].asInt(), 2);
}

TEST_F(EngineTest, PostAndLogUpload) {
  download_test::ResetServer({});
  CLibcurlTool tool;
  std::string response = "kept:";
  EXPECT_EQ(tool.HttpPost(Url("/api/exception/send"), "a=1&b=2", response), CURLE_OK);
  EXPECT_EQ(response, "kept:received 7");

  setenv("VQ_LOG_UPLOAD_URL", RangeServer().BaseUrl().c_str(), 1);
  const std::string file = dir_.Path() + "/logs";  // no extension
  download_test::WriteFile(file, "log archive bytes");
  int before = download_test::LastSeq();
  EXPECT_EQ(tool.UploadProductLog(file, "", "77", "1.0", ""), 0);
  auto requests = RangeServer().WaitForRequests(static_cast<size_t>(before + 1));
  const auto& upload = requests.back();
  EXPECT_EQ(upload.path, "/v1/productLogUpload");
  EXPECT_NE(upload.Header("Content-Type").find("multipart/form-data; boundary="),
            std::string::npos);
  EXPECT_NE(upload.body.find("filename=\"NoName_"), std::string::npos);
  EXPECT_NE(upload.body.find(".tmp\""), std::string::npos);
  EXPECT_NE(upload.body.find("log archive bytes"), std::string::npos);
  EXPECT_EQ(upload.body.find("name=\"catalogue\""), std::string::npos);
  EXPECT_EQ(tool.UploadProductLog(file, "x.zip", "77", "1.0", "diag"), 0);
  EXPECT_NE(RangeServer().Requests().back().body.find("name=\"catalogue\""), std::string::npos);

  RangeServer().Control(JsonObject{{"post_status", 201}});
  EXPECT_EQ(tool.UploadProductLog(file, "x.zip", "77", "1.0", ""), -3);
  RangeServer().Control(JsonObject{{"post_status", 200}});
  before = download_test::LastSeq();
  EXPECT_EQ(tool.UploadProductLog("a.zi", "", "77", "1.0", ""), -1);
  EXPECT_EQ(download_test::LastSeq(), before);
  unsetenv("VQ_LOG_UPLOAD_URL");
}

TEST(UploadNameTest, NoNameWithTimeStampAndExtension) {
  std::string name = CLibcurlTool::MakeUploadName("/tmp/pack.zip");
  ASSERT_EQ(name.size(), std::string("NoName_20260225041242123.zip").size());
  EXPECT_EQ(name.rfind("NoName_", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 4), ".zip");
  EXPECT_EQ(CLibcurlTool::MakeUploadName("/tmp/pack").substr(24), ".tmp");
  // A "." in a folder's name is not the file's extension.
  EXPECT_EQ(CLibcurlTool::MakeUploadName("/tmp/run.d/pack").substr(24), ".tmp");
  EXPECT_EQ(CLibcurlTool::MakeUploadName("/tmp/run.d/pack.zip").substr(24), ".zip");
}

}  // namespace
