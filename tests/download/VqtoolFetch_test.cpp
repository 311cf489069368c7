// The engine in a child process (vqtool): the fetch command's output, a download killed with
// SIGKILL and resumed, and a download whose file may not grow.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "DownloadTestSupport.h"
#include "PlanFile.h"
#include "download/CDownloadThread.h"
#include "download/DownLoadImpl.h"
#include "download/DownloadTypes.h"
#include "platform/Process.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitUntil.h"

namespace {

using vqtest::JsonArray;
using vqtest::JsonObject;

using download_test::RangeServer;

struct ShellRun {
  int exitCode = -1;
  std::string out;
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RangeServer().Started()) << RangeServer().Error();
    setenv("VQ_DL_ASSUME_NETWORK", "1", 1);  // the tests' server is on loopback
  }
  void TearDown() override { RangeServer().Control(JsonObject{{"release", true}}); }

  std::string Serve(const std::string& name, size_t size, uint32_t seed) {
    return download_test::ServePackage(dir_.Path(), name, size, seed);
  }
  std::string Url(const std::string& path) { return RangeServer().BaseUrl() + path; }

  // Runs a shell line (the tool's environment comes from this process) and waits for it.
  ShellRun Shell(const std::string& line, int timeoutMs = 120000) {
    const std::string outFile = dir_.Path() + "/out.txt";
    int pid = platform::SpawnProcess({"/bin/sh", "-c", line + " > " + outFile + " 2>&1"});
    ShellRun run;
    if (pid <= 0) return run;
    if (platform::WaitProcess(pid, timeoutMs, &run.exitCode) != platform::WaitResult::kExited) {
      platform::TerminateProcess(pid);
      platform::WaitProcess(pid, 10000);
    }
    run.out = download_test::ReadFile(outFile);
    return run;
  }
  std::string Fetch(const std::string& url) {
    return std::string("exec '") + VQTOOL_PATH + "' fetch '" + url + "' '" + local_ + "'";
  }

  vqtest::TempDir dir_;
  std::string local_ = dir_.Path() + "/package.exe";
};

TEST_F(ProcessTest, FetchPrintsTheResultLineAndMd5PrintsTheDigest) {
  const std::string data = Serve("p", 4194304 + 1048576, 21);
  ShellRun ok = Shell(Fetch(Url("/pkg/p")));
  EXPECT_EQ(ok.exitCode, 0) << ok.out;
  EXPECT_EQ(ok.out, "result=1 cdn=\n");
  EXPECT_TRUE(download_test::ReadFile(local_) == data);
  ShellRun md5 = Shell(std::string("exec '") + VQTOOL_PATH + "' md5 '" + local_ + "'");
  EXPECT_EQ(md5.out, download_test::Md5Of(data) + "\n");

  ShellRun missing = Shell(Fetch(Url("/pkg/none")));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "result=6 cdn=\n");
  ShellRun usage = Shell(std::string("exec '") + VQTOOL_PATH + "' fetch only-one-argument");
  EXPECT_EQ(usage.exitCode, 2);
}

using download_test::PlanState;
using download_test::ReadPlan;

// The engine saves its plan each time the progress passes another tenth of the package, and
// each range being read holds at most one gathered block that is not written yet. So a kill
// costs at most the bytes that arrived after the last save: less than a tenth of the package
// plus one block per range in flight. How many ranges are in flight follows the worker count,
// and so the processors: the table has a small machine (4 workers: two of the six ranges wait)
// and a large one (every range at once).
TEST_F(ProcessTest, KilledDownloadResumesWithLittleMoreThanWhatWasInFlight) {
  const int64_t size = 6 * 4194304 + 12345;  // six ranges
  const int64_t tenth = size / 10;
  for (const int processors : {2, 16}) {
    SCOPED_TRACE("processors " + std::to_string(processors));
    const std::string name = "k" + std::to_string(processors);
    const std::string data = Serve(name, static_cast<size_t>(size), 22);
    const std::string package = dir_.Path() + "/" + name + ".exe";
    const std::string fetch = "VQ_DL_PROCESSORS=" + std::to_string(processors) + " exec '" +
                              VQTOOL_PATH + "' fetch '" + Url("/pkg/" + name) + "' '" + package +
                              "'";
    const int64_t inFlight = std::min<int64_t>(CDownLoadImpl::WorkerCount(processors), 6);
    const int64_t unwritten = inFlight * static_cast<int64_t>(CDownloadThread::kWriteBufferSize);
    // The server sends two and a half tenths plus what the readers may hold unwritten, then
    // holds every answer: however the machine schedules the engine, it writes more than two
    // tenths, saves a plan that records them, and receives nothing more before the kill.
    const int64_t budget = 2 * tenth + tenth / 2 + unwritten;
    RangeServer().Control(JsonObject{{"budget", budget}});
    const int sentBefore = download_test::ServerState()["bytes_sent"].asInt();
    int pid = platform::SpawnProcess({"/bin/sh", "-c", fetch + " > /dev/null 2>&1"});
    ASSERT_GT(pid, 0);
    const std::string xml = package + ".xml";
    const bool saved2Tenths = vqtest::WaitUntil(
        [&] { return ReadPlan(xml, size).progress >= 2 * tenth; }, std::chrono::seconds(120));
    platform::TerminateProcess(pid);  // SIGKILL
    // A killed process always ends, but how soon depends on the machine (one in the middle of
    // a disk flush ends when the flush returns): the resume must not start before.
    platform::WaitProcess(pid, -1);
    ASSERT_TRUE(saved2Tenths) << "no plan with two tenths written was saved";
    const PlanState saved = ReadPlan(xml, size);
    ASSERT_EQ(saved.tasks, 6);
    ASSERT_GT(saved.missing, 0);
    const int sentFirst = download_test::ServerState()["bytes_sent"].asInt() - sentBefore;
    // The held answers end; the resume is served in full.
    RangeServer().Control(JsonObject{{"budget", nullptr}, {"release", true}});
    EXPECT_TRUE(
        vqtest::WaitUntil([] { return download_test::ServerState()["held"].asInt() == 0; }));
    RangeServer().Control(JsonObject{{"release", false}});

    const int before = download_test::LastSeq();
    ShellRun resumed = Shell(fetch);
    EXPECT_EQ(resumed.out, "result=1 cdn=\n");
    EXPECT_TRUE(download_test::ReadFile(package) == data);
    // The resume asks for exactly what the saved plan lacks...
    EXPECT_EQ(download_test::RequestedBytesAfter(before, size), saved.missing);
    // ...and in all, little more than the package was sent: only what arrived after the last
    // save is fetched twice.
    const int64_t sentTotal = download_test::ServerState()["bytes_sent"].asInt() - sentBefore;
    EXPECT_LE(sentTotal - size, tenth + unwritten)
        << "first run " << sentFirst << ", missing " << saved.missing;
  }
}

TEST_F(ProcessTest, AFileThatMayNotGrowEndsTheDownloadAtOnceAndKeepsThePlanForLater) {
  const int64_t size = 3 * 4194304 + 100;
  const std::string data = Serve("disk", static_cast<size_t>(size), 23);
  // The package may not grow past 5 MiB: writes past the limit fail with EFBIG (SIGXFSZ stays
  // ignored across exec). The failed write ends the download with the write-failure code, long
  // before the stall limit of 60 s.
  ShellRun full = Shell("trap '' XFSZ; exec prlimit --fsize=5242880 '" + std::string(VQTOOL_PATH) +
                        "' fetch '" + Url("/pkg/disk") + "' '" + local_ + "'");
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_EQ(full.out, "result=7 cdn=\n");
  const PlanState kept = ReadPlan(local_ + ".xml", size);
  EXPECT_EQ(kept.tasks, 3);
  EXPECT_GE(kept.finished, 1);  // the first range fitted
  EXPECT_LT(kept.finished, 3);
  const int before = download_test::LastSeq();
  ShellRun later = Shell(Fetch(Url("/pkg/disk")));
  EXPECT_EQ(later.out, "result=1 cdn=\n");
  EXPECT_EQ(download_test::RequestedBytesAfter(before, size), kept.missing);
  EXPECT_TRUE(download_test::ReadFile(local_) == data);
}

// The memory figures of a process are the allocator's own under a sanitizer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif

TEST_F(ProcessTest, APlanOfManyRangesNeedsLittleMemoryPerRangeToMakeSaveAndResume) {
  // The server claims 1 TiB (262,144 ranges) and then answers no range: the first run plans and
  // saves, the second reads the saved plan back. Each is measured against a one-range plan.
  const int64_t ranges = 262144;
  Serve("huge", 4194304 + 10, 29);
  auto run = [&](const std::string& name, const JsonArray& headers) {
    RangeServer().Control(
        JsonObject{{"headers", headers},
                   {"faults", JsonArray{JsonObject{{"kind", "status"}, {"status", 503}}}}});
    const std::string file = dir_.Path() + "/" + name + ".exe";
    ShellRun r =
        Shell("VQ_DL_STALL_MS=1000 exec /usr/bin/time -f 'maxrss=%M' '" + std::string(VQTOOL_PATH) +
              "' fetch '" + Url("/pkg/huge") + "' '" + file + "'");
    const size_t at = r.out.find("maxrss=");
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("result=10 "), std::string::npos) << r.out;
    return at == std::string::npos ? int64_t{0} : std::stoll(r.out.substr(at + 7)) * 1024;
  };
  const JsonArray tib = JsonArray().Append(JsonArray{"Content-Range", "bytes 0-0/1099511627776"});
  const int64_t small = run("small", JsonArray{});
  const int64_t planned = run("many", tib);
  EXPECT_EQ(download_test::ReadPlan(dir_.Path() + "/many.exe.xml", int64_t{1} << 40).tasks, ranges);
  const int64_t resumed = run("many", tib);
  const int64_t perRangePlanned = (planned - small) / ranges;
  const int64_t perRangeResumed = (resumed - small) / ranges;
  std::cout << "peak memory: one range " << small << " bytes; 262,144 ranges " << planned
            << " bytes planned (" << perRangePlanned << " per range), " << resumed
            << " bytes resumed (" << perRangeResumed << " per range)" << std::endl;
  if (!kPlainAllocator) GTEST_SKIP() << "memory figures under a sanitizer are its allocator's";
  // A range is a few hundred bytes in memory; its text in the plan file alone is about 370.
  EXPECT_LT(perRangePlanned, 1024);
  EXPECT_LT(perRangeResumed, 1024);
}

}  // namespace
