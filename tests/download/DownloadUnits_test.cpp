// Pure rules and single components of the download engine: progress arithmetic, worker count,
// plan boundaries, the task-info file, the header and write callbacks, the pool's lists and the
// MD5 record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <vector>

#include "DownloadTestSupport.h"
#include "download/CDownloadTaskManager.h"
#include "download/CDownloader.h"
#include "download/CDownloadThread.h"
#include "download/CDownloadThreadManager.h"
#include "download/CLibcurlTool.h"
#include "download/DownLoadImpl.h"
#include "download/DownloadTypes.h"
#include "download/RetryDelay.h"
#include "download/SpeedFloor.h"
#include "download/WriteLock.h"
#include "tests/support/TestServer.h"

namespace {

using download_test::EventRecorder;
using download_test::LogCapture;

TEST(DownloadInfoTest, ArithmeticOfProgressAndSpeed) {
  DownloadInfo info;
  EXPECT_EQ(info.getAverageSpeed(), 0);  // elapsed 0
  info.downloaded = 999;
  info.elapsed = 1000;
  EXPECT_EQ(info.getAverageSpeed(), 0);  // truncated before the multiplication
  info.downloaded = 5 * 1048576 + 7;
  info.elapsed = 2500;
  // Bytes are divided by milliseconds first: 5242887 / 2500 is 2097, which gives 2097000 per
  // second. Multiplying first would give 2097154, so the order of the two operations is part of
  // the result.
  EXPECT_EQ(info.getAverageSpeed(), (info.downloaded / 2500) * 1000);

  struct Case {
    int64_t downloaded, length;
    double percent;
  };
  // The percentage is cut, not rounded, to two decimals: 1234567 of 10000000 is 12.34567 and reads
  // 12.34. One byte over the length still reads 100, and a length of zero gives 0 instead of a
  // division by zero.
  for (const Case& c :
       {Case{10485761, 10485760, 100.0}, Case{3, 10485760, 0.0}, Case{5242880, 10485760, 50.0},
        Case{1234567, 10000000, 12.34}, Case{5, 0, 0.0}}) {
    EXPECT_DOUBLE_EQ(DownloadPercent(c.downloaded, c.length), c.percent)
        << c.downloaded << "/" << c.length;
  }
}

TEST(DownloadResultTest, OnlyTheListedCodesAreKnown) {
  for (int code : {1, 6, 7, 8, 9, 10, 11, 12, 13, 15})
    EXPECT_TRUE(IsKnownDownloadResult(code)) << code;
  // The gaps 2 to 5 and 14 lie between known codes, so a simple check from 1 to 15 would accept
  // too much.
  for (int code : {0, 2, 3, 4, 5, 14, 16, -1}) {
    EXPECT_FALSE(IsKnownDownloadResult(code)) << code;
    EXPECT_STREQ(DownloadResultName(code), "UNKNOWN");
  }
}

TEST(DriverRulesTest, WorkerCountFollowsProcessors) {
  struct Case {
    int processors, workers;
  };
  // Up to three processors get the minimum of four workers. Four and eight get one and a half
  // workers each, but ten get 16 and not 15, so the rule is not a plain multiplication.
  for (const Case& c :
       {Case{1, 4}, Case{2, 4}, Case{3, 4}, Case{4, 6}, Case{8, 12}, Case{10, 16}}) {
    EXPECT_EQ(CDownLoadImpl::WorkerCount(c.processors), c.workers) << c.processors;
  }
  // The first address carries its mark in the path, not in the host, and still counts. The last
  // one has it only in capitals, which shows that letter case matters.
  EXPECT_TRUE(CDownLoadImpl::IsCdnAddress("https://x.example/dl.pkg"));
  EXPECT_TRUE(CDownLoadImpl::IsCdnAddress("https://cdn.example/pkg"));
  EXPECT_FALSE(CDownLoadImpl::IsCdnAddress("https://DL.example/pkg"));
}

TEST(DriverRulesTest, CompletionChecks) {
  struct Case {
    int64_t downloaded, length;
    bool complete, opens;
    uint64_t size;
    int result;
  };
  // The successful counts are one above the length. The plan tests show why that can happen: the
  // last EndPos equals the length, so counting both ends of the ranges of an 8388608-byte package
  // gives 4194304 + 4194305 = 8388609.
  const int64_t len = 10485760;
  for (const Case& c : {Case{len + 1, len, true, true, uint64_t(len), DOWNLOAD_SUCCESS},
                        Case{len - 1, len, true, true, uint64_t(len), LENGTH_LESS_THAN_REMOTE},
                        Case{len, len, false, true, uint64_t(len), LENGTH_LESS_THAN_REMOTE},
                        Case{len + 1, len, true, false, uint64_t(len), LOCAL_FILE_INVALID},
                        Case{len + 1, len, true, true, uint64_t(len) - 1, LOCAL_FILE_INVALID},
                        Case{1048576, 1048575, true, true, 1048575, LOCAL_FILE_INVALID},
                        Case{1048577, 1048576, true, true, 1048576, DOWNLOAD_SUCCESS}}) {
    // Too few bytes or an incomplete plan gives LENGTH_LESS_THAN_REMOTE. A file that does not open
    // or has the wrong size gives LOCAL_FILE_INVALID, and so does a package below 1048576 bytes
    // even when its size matches: 1048575 fails and 1048576 passes.
    EXPECT_EQ(CDownLoadImpl::CompletionResult(c.downloaded, c.length, c.complete, c.opens, c.size),
              c.result)
        << c.downloaded << " " << c.length << " " << c.complete << " " << c.opens << " " << c.size;
  }
}

TEST(DriverRulesTest, AFailedRangeWaitsLongerAfterEachFailureUpToTheCap) {
  struct Case {
    int inARow;
    int64_t retryAfterSec;
    double jitter;
    uint32_t waitMs;
  };
  const Case cases[] = {
      // base 250 ms, doubled per failure in a row, 80 % ... 120 % of that by the jitter
      {1, 0, 0.5, 250},
      {1, 0, 0.0, 200},
      {1, 0, 1.0, 300},
      {2, 0, 0.5, 500},
      {3, 0, 0.5, 1000},
      {5, 0, 0.5, 4000},
      {6, 0, 0.0, 6400},
      {6, 0, 0.5, 8000},
      // never beyond the cap, however many failures or however the jitter falls
      {6, 0, 1.0, 8000},
      {40, 0, 1.0, 8000},
      {1000, 0, 0.0, 6400},
      // a server's Retry-After lengthens the wait, up to the cap; a shorter one changes nothing
      {1, 3, 0.5, 3000},
      {1, 120, 0.5, 8000},
      {4, 1, 0.5, 2000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RangeRetryDelayMs(c.inARow, c.retryAfterSec, 250, 8000, c.jitter), c.waitMs)
        << c.inARow << " failures, Retry-After " << c.retryAfterSec << ", jitter " << c.jitter;
  }
  // Ranges that failed together come back apart.
  std::set<uint32_t> waits;
  for (int i = 0; i < 20; ++i) waits.insert(RangeRetryDelayMs(4, 0));
  EXPECT_GT(waits.size(), 1u);
  for (uint32_t wait : waits) {
    EXPECT_GE(wait, 1600u);
    EXPECT_LE(wait, 2400u);
  }
}

TEST(DriverRulesTest, ATrickleBelowTheFloorForAWholeWindowIsAStall) {
  // Window 1000 ms, floor 1024 bytes per second: a window must bring 1024 bytes.
  struct Step {
    uint32_t tick;
    int64_t bytes;
    bool below;
  };
  struct Case {
    const char* name;
    uint32_t start;  // the first tick (near the 32-bit wrap in one case)
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"nothing at all", 0, {{0, 7, false}, {999, 7, false}, {1000, 7, true}}},
      {"a byte now and then",
       0,
       {{0, 7, false}, {300, 8, false}, {600, 9, false}, {900, 10, false}, {1000, 10, true}}},
      {"fast enough",
       0,
       {{0, 0, false}, {500, 600, false}, {1000, 1100, false}, {1500, 2200, false}}},
      // Fast at first, then a trickle: the window that matters is the last one.
      {"slows down",
       0,
       {{0, 0, false},
        {400, 100000, false},
        {1000, 100001, false},
        {1399, 100002, false},
        {1400, 100002, true}}},
      {"across the wrap",
       0xFFFFFE00u,
       {{0xFFFFFE00u, 5, false},
        {0xFFFFFFFFu, 6, false},
        {0x000001E7u, 6, false},
        {0x000001E8u, 6, true}}},
  };
  for (const Case& c : cases) {
    SpeedFloor floor(1000, 1024);
    for (const Step& step : c.steps)
      EXPECT_EQ(floor.Below(step.tick, step.bytes), step.below) << c.name << " at " << step.tick;
  }
  SpeedFloor off(1000, 0);
  EXPECT_FALSE(off.Below(0, 0));
  EXPECT_FALSE(off.Below(5000, 0));
}

TEST(LibcurlToolTest, ErrorTexts) {
  struct Case {
    int code;
    const char* text;
  };
  // A code without its own text falls back to a general one ending in the number, as 19 and 47 do.
  // The leading space belongs to each text, and the comparison is exact.
  for (const Case& c : {Case{1, " ProtoControl Unsupport!"}, Case{7, " Curl Connect Server Error"},
                        Case{18, " 服务器返回文件大小非法"}, Case{23, " 接收数据错误"},
                        Case{28, " Curl Time out"}, Case{33, " 请求的数据范围错误"},
                        Case{19, " Curl Else Error: 19"}, Case{47, " Curl Else Error: 47"}}) {
    EXPECT_EQ(CLibcurlTool::errorText(static_cast<CURLcode>(c.code)), c.text) << c.code;
  }
  // The capture has to exist before figureError runs, since lines logged earlier are not
  // collected.
  LogCapture log;
  EXPECT_EQ(CLibcurlTool::figureError(CURLE_OPERATION_TIMEDOUT), 1);
  EXPECT_TRUE(log.Contains(" Curl Time out"));
}

// A plan made from a known size (the content-length cache answers, so no request is made).
struct Plan {
  vqtest::TempDir dir;
  std::string url = "https://plan.example/pkg.bin";
  std::string local = dir.Path() + "/pkg.bin";
  std::unique_ptr<CDownloadTaskManager> manager;
  explicit Plan(int64_t size) {
    ClearLocalContentLengths();
    SaveContentLength(url, size);
    manager = std::make_unique<CDownloadTaskManager>(url, local, local + ".xml");
  }
  const CDownloadTask& Task(size_t i) const {
    return *static_cast<const CDownloadTask*>(manager->allTasks().at(i).get());
  }
};

TEST(PlanTest, RangesOfFourMebibytesWithTheRemainderInTheLastTask) {
  EventRecorder events;
  struct Case {
    int64_t size;
    std::vector<std::pair<int64_t, int64_t>> ranges;
  };
  const std::vector<Case> cases = {
      {4194303, {{0, 4194303}}},
      {4194304, {{0, 4194304}}},
      {8388608, {{0, 4194303}, {4194304, 8388608}}},
      {10485760, {{0, 4194303}, {4194304, 10485760}}},
      {12582912, {{0, 4194303}, {4194304, 8388607}, {8388608, 12582912}}},
      {1, {{0, 1}}},
  };
  for (const Case& c : cases) {
    Plan plan(c.size);
    ASSERT_EQ(plan.manager->generateDownloadTask("Download"), DOWNLOAD_SUCCESS);
    ASSERT_EQ(plan.manager->TasksCount, static_cast<int32_t>(c.ranges.size())) << c.size;
    EXPECT_EQ(plan.manager->ContentLength, c.size);
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      const CDownloadTask& t = plan.Task(i);
      EXPECT_EQ(t.TaskId.load(), static_cast<int32_t>(i + 1));
      EXPECT_EQ(t.StartPos, c.ranges[i].first) << c.size << " task " << i;
      EXPECT_EQ(t.EndPos, c.ranges[i].second) << c.size << " task " << i;
      EXPECT_EQ(t.DownloadedPos.load(), t.StartPos);
      EXPECT_EQ(t.TaskStatus.load(), TASK_WAIT);
      EXPECT_EQ(t.RemotePath, plan.url);
      EXPECT_EQ(t.ContentLength, c.size);
    }
  }
  EXPECT_TRUE(events.Has("Download", "Success/Null/Null/Null/Null"));
}

TEST(PlanTest, TaskInfoFileIsWrittenInTinyxmlLayoutAndReadBack) {
  Plan plan(8388608);
  ASSERT_EQ(plan.manager->generateDownloadTask(""), DOWNLOAD_SUCCESS);
  auto& first = const_cast<CDownloadTask&>(plan.Task(0));
  first.DownloadedPos.store(4194303);
  first.TaskStatus.store(TASK_FINISH);
  auto& second = const_cast<CDownloadTask&>(plan.Task(1));
  second.DownloadedPos.store(5000000);
  second.RequestTimes.store(3);
  second.RemotePath = "https://plan.example/pkg.bin?a=1&b=<2>";
  plan.manager->DownloadTime = 1234;
  EXPECT_EQ(plan.manager->saveTaskInfo(), 1);

  const std::string expected =
      "<TaskInfo>\n"
      "    <TasksCount>2</TasksCount>\n"
      "    <ContentLength>8388608</ContentLength>\n"
      "    <DownloadTime>1234</DownloadTime>\n"
      "    <Task>\n"
      "        <StartPos>0</StartPos>\n"
      "        <EndPos>4194303</EndPos>\n"
      "        <DownloadedPos>4194303</DownloadedPos>\n"
      "        <RemotePath>https://plan.example/pkg.bin</RemotePath>\n"
      "        <LocalPath>" +
      plan.local +
      "</LocalPath>\n"
      "        <TaskStatus>1</TaskStatus>\n"
      "        <TaskId>1</TaskId>\n"
      "        <RequestTimes>0</RequestTimes>\n"
      "    </Task>\n"
      "    <Task>\n"
      "        <StartPos>4194304</StartPos>\n"
      "        <EndPos>8388608</EndPos>\n"
      "        <DownloadedPos>5000000</DownloadedPos>\n"
      "        <RemotePath>https://plan.example/pkg.bin?a=1&amp;b=&lt;2&gt;</RemotePath>\n"
      "        <LocalPath>" +
      plan.local +
      "</LocalPath>\n"
      "        <TaskStatus>0</TaskStatus>\n"
      "        <TaskId>2</TaskId>\n"
      "        <RequestTimes>3</RequestTimes>\n"
      "    </Task>\n"
      "</TaskInfo>\n";
  EXPECT_EQ(download_test::ReadFile(plan.local + ".xml"), expected);

  // Read back by a new manager: the package file holds the bytes the plan claims.
  download_test::WriteFile(plan.local, std::string(5000000, 'x'));
  ClearLocalContentLengths();
  CDownloadTaskManager again("https://other.example/x", plan.local, plan.local + ".xml");
  EXPECT_FALSE(again.readTaskInfo());  // one task unfinished
  ASSERT_EQ(again.allTasks().size(), 2u);
  EXPECT_EQ(again.ContentLength, 8388608);
  EXPECT_EQ(again.DownloadTime, 1234);
  const auto* t2 = static_cast<const CDownloadTask*>(again.allTasks()[1].get());
  EXPECT_EQ(t2->DownloadedPos.load(), 5000000);
  EXPECT_EQ(t2->RemotePath, "https://plan.example/pkg.bin?a=1&b=<2>");
  EXPECT_EQ(t2->RequestTimes.load(), 0);  // not carried over
  EXPECT_EQ(t2->ContentLength, 8388608);
  EXPECT_TRUE(t2->CdnResult.empty());
  // Reading put the size into the content-length cache for the tasks' URLs.
  EXPECT_EQ(FindContentLength("https://plan.example/pkg.bin"), 8388608);
  // Only the unfinished range is queued.
  CTask* queued = again.getOneTask();
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->TaskId.load(), 2);
  EXPECT_EQ(queued->TaskStatus.load(), TASK_RUNNING);
  EXPECT_EQ(again.getOneTask(), nullptr);
}

TEST(PlanTest, APlanReplacesTheOldOneOnlyAfterThePackageDataIsFlushed) {
  Plan plan(8388608);
  ASSERT_EQ(plan.manager->generateDownloadTask(""), DOWNLOAD_SUCCESS);
  const std::string taskInfo = plan.local + ".xml";
  // Flushed: the plan is written.
  download_test::WriteFile(plan.local, std::string(16, 'x'));
  const int package = ::open(plan.local.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(package, 0);
  auto& first = const_cast<CDownloadTask&>(plan.Task(0));
  first.DownloadedPos.store(1000);
  plan.manager->saveTaskInfo(package);
  const std::string saved = download_test::ReadFile(taskInfo);
  EXPECT_NE(saved.find("<DownloadedPos>1000</DownloadedPos>"), std::string::npos);
  ::close(package);
  // The flush fails (a pipe cannot be flushed to a disk): the plan on disk keeps claiming only
  // what it claimed before.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  first.DownloadedPos.store(2000000);
  plan.manager->saveTaskInfo(pipeEnds[1]);
  EXPECT_EQ(download_test::ReadFile(taskInfo), saved);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

TEST(PlanTest, ProgressBeyondThePackageFileIsTakenBack) {
  Plan plan(8388608);
  ASSERT_EQ(plan.manager->generateDownloadTask(""), DOWNLOAD_SUCCESS);
  for (size_t i = 0; i < 2; ++i) {
    auto& t = const_cast<CDownloadTask&>(plan.Task(i));
    t.DownloadedPos.store(t.EndPos);
    t.TaskStatus.store(TASK_FINISH);
  }
  plan.manager->saveTaskInfo();
  download_test::WriteFile(plan.local,
                           std::string(6000000, 'x'));  // the second range is only partly there
  CDownloadTaskManager again(plan.url, plan.local, plan.local + ".xml");
  EXPECT_FALSE(again.readTaskInfo());
  const auto* t1 = static_cast<const CDownloadTask*>(again.allTasks()[0].get());
  const auto* t2 = static_cast<const CDownloadTask*>(again.allTasks()[1].get());
  EXPECT_EQ(t1->TaskStatus.load(), TASK_FINISH);
  EXPECT_EQ(t2->TaskStatus.load(), TASK_WAIT);
  EXPECT_EQ(t2->DownloadedPos.load(), 6000000);
}

TEST(PlanTest, MalformedTaskInfoReadsAsAnEmptyPlan) {
  vqtest::TempDir dir;
  const std::string xml = dir.Path() + "/p.xml";
  for (const char* text : {"", "<TaskInfo><TasksCount>x</TasksCount>", "garbage", "<A/>"}) {
    download_test::WriteFile(xml, text);
    CDownloadTaskManager manager("https://u.example/p", dir.Path() + "/p", xml);
    EXPECT_TRUE(manager.readTaskInfo()) << text;
    EXPECT_TRUE(manager.allTasks().empty()) << text;
  }
}

TEST(PlanTest, SizeTextIsReadLikeAStreamExtraction) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // Leading blanks are skipped and reading stops at the first character that is not a digit. Text
  // without a number gives 0, and so does one too large for 64 bits, instead of the largest value.
  // 5368709120 checks that sizes above 32 bits survive.
  for (const Case& c : {Case{" 1234\r\n", 1234}, Case{"  77abc", 77}, Case{"x", 0}, Case{"", 0},
                        Case{" 99999999999999999999999", 0}, Case{"5368709120", 5368709120}}) {
    EXPECT_EQ(CDownloadTaskManager::ParseSize(c.text, 0), c.value) << c.text;
  }
}

// A worker that is never started: the callbacks are fed as libcurl would feed them.
struct Worker {
  vqtest::TempDir dir;
  std::string path = dir.Path() + "/pkg";
  FILE* file = nullptr;
  CWriteLock lock;
  std::unique_ptr<CDownloadThread> worker;
  CDownloadTask task;
  explicit Worker(int64_t start, int64_t end, int64_t length) {
    file = std::fopen(path.c_str(), "wb+");
    std::setvbuf(file, nullptr, _IONBF, 0);  // as the pool opens it
    worker = std::make_unique<CDownloadThread>(&lock, file);
    task.TaskId.store(1);
    task.StartPos = start;
    task.EndPos = end;
    task.DownloadedPos.store(start);
    task.ContentLength = length;
    worker->doTask(&task);  // the worker's thread is not running: nothing happens
  }
  ~Worker() {
    worker.reset();
    std::fclose(file);
  }
  size_t Header(const std::string& line) {
    std::string copy = line;
    return CLibcurlTool::HeaderCallback(copy.data(), 1, copy.size(), worker.get());
  }
  // Starts a request at DownloadedPos answered with 206 and the given Content-Range.
  void Answer(const std::string& contentRange) {
    worker->beginRequest(task.DownloadedPos.load());
    Header("HTTP/1.1 206 Partial Content\r\n");
    Header("Content-Range: " + contentRange + "\r\n");
  }
  size_t Feed(const std::string& data) {
    std::string copy = data;
    return downloadFunc(copy.data(), 1, copy.size(), worker.get());
  }
};

TEST(RangeWriteTest, FullRangeInBlocksEndsAtEndPosWithEveryByteWritten) {
  Worker w(0, 4194303, 10485760);
  w.Answer("bytes 0-4194303/10485760");
  std::string block(16384, 'a');
  for (int i = 0; i < 256; ++i) {
    block[0] = static_cast<char>(i);
    ASSERT_EQ(w.Feed(block), block.size());
  }
  // 256 blocks of 16384 bytes are 4194304 bytes, yet the position stops at 4194303. In an inner
  // range the end is the offset of the last byte, and a position equal to EndPos is what marks it
  // complete.
  EXPECT_EQ(w.task.DownloadedPos.load(), 4194303);
  std::fflush(w.file);
  EXPECT_EQ(std::filesystem::file_size(w.path), 4194304u);
}

TEST(RangeWriteTest, LastRangeEndsAtTheContentLength) {
  Worker w(8388608, 10485760, 10485760);
  w.Answer("bytes 8388608-10485759/10485760");
  std::string block(2097152, 'z');
  EXPECT_EQ(w.Feed(block), block.size());
  // Here the position does move past the last byte: 8388608 + 2097152 = 10485760, which equals
  // EndPos because the last range ends at the content length.
  EXPECT_EQ(w.task.DownloadedPos.load(), 10485760);
  EXPECT_EQ(std::filesystem::file_size(w.path), 10485760u);
}

TEST(RangeWriteTest, MoreBytesThanAskedAreCutAtTheRangeEnd) {
  Worker w(0, 4194303, 8388608);
  w.Answer("bytes 0-4194303/8388608");
  // This leaves room for exactly 100 bytes, so the next block of 300 crosses the end of the range.
  EXPECT_EQ(w.Feed(std::string(4194304 - 100, 'a')), 4194304u - 100);
  EXPECT_EQ(w.Feed(std::string(300, 'b')), 100u);  // short count: libcurl aborts the request
  EXPECT_EQ(w.task.DownloadedPos.load(), 4194303);
  EXPECT_EQ(std::filesystem::file_size(w.path), 4194304u);
  // The last range is cut at the content length: nothing is written past the package's end.
  Worker last(4194304, 8388608, 8388608);
  last.Answer("bytes 4194304-8388607/8388608");
  // The cut also works within a single block: of 4194354 bytes, the 4194304 that belong to the
  // range are taken and the extra 50 are dropped.
  EXPECT_EQ(last.Feed(std::string(4194304 + 50, 'c')), 4194304u);
  EXPECT_EQ(last.task.DownloadedPos.load(), 8388608);
  EXPECT_EQ(std::filesystem::file_size(last.path), 8388608u);
}

TEST(RangeWriteTest, ARangeOneByteShortIsNotComplete) {
  Worker w(0, 4194303, 8388608);
  w.Answer("bytes 0-4194303/8388608");
  EXPECT_EQ(w.Feed(std::string(4194303, 'a')), 4194303u);  // every byte but the last
  // After 4194303 bytes the next free offset would be 4194303, the very value that means complete.
  // The position is therefore held one lower, at 4194302, so the missing byte is not overlooked.
  EXPECT_NE(w.task.DownloadedPos.load(), w.task.EndPos);
  // The next request resumes below the missing byte and completes the range.
  w.Answer("bytes " + std::to_string(w.task.DownloadedPos.load()) + "-4194303/8388608");
  // Resuming at 4194302 asks for two bytes: the last one already written and the missing one.
  EXPECT_EQ(w.Feed(std::string(static_cast<size_t>(4194304 - w.task.DownloadedPos.load()), 'b')),
            static_cast<size_t>(4194304 - 4194302));
  EXPECT_EQ(w.task.DownloadedPos.load(), 4194303);
  // Offsets 4194300 and 4194301 still hold the first answer, while 4194302 was overwritten with
  // the same range's new data.
  EXPECT_EQ(download_test::ReadFile(w.path).substr(4194300), std::string("aab") + "b");
}

// A body is written only after a 206 whose Content-Range starts at the requested offset. A 200 is
// refused even for a range starting at 0, and so is a 206 that does not say which range it
// carries.
TEST(RangeWriteTest, AnswersThatAreNotTheAskedRangeAreRefused) {
  struct Case {
    const char* status;
    const char* range;
  };
  for (const Case& c :
       {Case{"HTTP/1.1 200 OK\r\n", nullptr}, Case{"HTTP/1.1 404 Not Found\r\n", nullptr},
        Case{"HTTP/1.1 206 Partial Content\r\n", "bytes 10-4194303/8388608"},
        Case{"HTTP/1.1 206 Partial Content\r\n", nullptr}}) {
    Worker w(0, 4194303, 8388608);
    w.worker->beginRequest(0);
    w.Header(c.status);
    if (c.range != nullptr) w.Header(std::string("Content-Range: ") + c.range + "\r\n");
    // Taking 0 of 4 bytes makes libcurl abort the request. The checks after it make sure that
    // neither the position nor the file has moved.
    EXPECT_EQ(w.Feed("body"), 0u) << c.status;
    EXPECT_EQ(w.task.DownloadedPos.load(), 0);
    EXPECT_EQ(std::filesystem::file_size(w.path), 0u);
  }
}

TEST(HeaderCallbackTest, ContentRangeTotalMustMatchThePlan) {
  LogCapture log;
  Worker w(0, 4194303, 8388608);
  w.worker->beginRequest(0);
  const std::string good = "Content-Range: bytes 0-4194303/8388608\r\n";
  // Returning the full length lets the transfer go on; the 0 returned for a wrong total makes
  // libcurl stop before any body is written.
  EXPECT_EQ(w.Header(good), good.size());
  EXPECT_EQ(w.Header("content-range: bytes 0-4194303/8388609\r\n"), 0u);  // any letter case
  const std::string bad = "Content-Range: bytes 0-4194303/8388609\r\n";
  EXPECT_EQ(w.Header(bad), 0u);
  EXPECT_TRUE(log.Contains(" HeaderCallback error1: 8388608 != " + bad));
  const std::string noSlash = "Content-Range: bytes 0-4194303\r\n";
  EXPECT_EQ(w.Header(noSlash), 0u);
  EXPECT_TRUE(log.Contains(" HeaderCallback error2: " + noSlash));
  // A task without a content length accepts everything and records nothing.
  Worker unknown(0, 10, 0);
  EXPECT_EQ(unknown.Header(bad), bad.size());
  EXPECT_EQ(unknown.Header("CF-RAY: 7a-LAX\r\n"), 16u);
  EXPECT_EQ(unknown.task.getCdnTrace(), "");
}

TEST(HeaderCallbackTest, CdnTraceGrowsOverRetries) {
  Worker w(0, 4194303, 8388608);
  w.Header("CF-RAY: 8c1f2a3b4c5d6e7f-LAX\r\n");
  w.Header("CF-Cache-Status: HIT\r\n");
  EXPECT_EQ(w.task.getCdnTrace(), "LAX/HIT");
  w.Header("CF-RAY: 8c1f2a3b4c5d6e70-SJC\r\n");
  w.Header("CF-Cache-Status: MISS\r\n");
  // The location, taken from the end of the CF-RAY value, goes in front of the trace, while the
  // cache status is appended. After one retry LAX/HIT becomes SJC/LAX/HIT and then
  // SJC/LAX/HIT/MISS, so the two halves run in opposite directions.
  EXPECT_EQ(w.task.getCdnTrace(), "SJC/LAX/HIT/MISS");
  // A trace equal to the probe's cache result is emptied.
  Worker same(0, 4194303, 8388608);
  same.task.CdnResult = "LAX/HIT";
  same.Header("CF-RAY: 1-LAX\r\n");
  same.Header("CF-Cache-Status: HIT\r\n");
  EXPECT_EQ(same.task.getCdnTrace(), "");
  // Names in lower case, as HTTP/2 sends every name, are the same fields.
  Worker lower(0, 4194303, 8388608);
  lower.Header("cf-ray: 1-LAX\r\n");
  lower.Header("cf-cache-status: HIT\r\n");
  EXPECT_EQ(lower.task.getCdnTrace(), "LAX/HIT");
}

TEST(PoolTest, FreeListHandsOutTheLastReturnedWorkerAndReportsAnEmptyList) {
  LogCapture log;
  vqtest::TempDir dir;
  CDownloadThreadManager pool(dir.Path() + "/pkg");
  ASSERT_EQ(pool.createThreads(3), 3);
  CThread* a = pool.getOneFreeThreads();
  CThread* b = pool.getOneFreeThreads();
  CThread* c = pool.getOneFreeThreads();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(pool.getOneFreeThreads(), nullptr);
  EXPECT_TRUE(log.Contains("is no free threads"));
  CDownloadTask task;
  task.TaskId.store(42);
  EXPECT_EQ(pool.giveTaskToAThreadTodo(&task), 0);
  EXPECT_TRUE(log.Contains("get free thread is null42"));
}

TEST(PoolTest, ExistingPartialPackageKeepsItsBytes) {
  vqtest::TempDir dir;
  const std::string path = dir.Path() + "/pkg";
  download_test::WriteFile(path, "partial bytes");
  CDownloadThreadManager pool(path);
  ASSERT_EQ(pool.createThreads(2), 2);
  pool.stopThreads();
  pool.releaseAll();
  EXPECT_EQ(download_test::ReadFile(path), "partial bytes");
}

TEST(PoolTest, UnopenablePackageFileFailsWithTheEvent) {
  EventRecorder events;
  LogCapture log;
  vqtest::TempDir dir;
  // A folder where the package file should be: it cannot be opened for writing (also as root).
  std::filesystem::create_directory(dir.Path() + "/pkg");
  CDownloadThreadManager pool(dir.Path() + "/pkg");
  EXPECT_EQ(pool.createThreads(4), -1);
  EXPECT_EQ(pool.handleCount(), 0u);
  EXPECT_TRUE(events.Has("OpenFileErrCode", "5"));
  EXPECT_TRUE(log.Contains("after kill local file is NULL error code = 5"));
  CDownloadThreadManager missing(dir.Path() + "/no/such/folder/pkg");
  EXPECT_EQ(missing.createThreads(4), -1);
  EXPECT_TRUE(events.Has("OpenFileErrCode", "3"));
}

TEST(PoolTest, APackagePathThatIsNotOurFileIsNeverWrittenThrough) {
  EventRecorder events;
  vqtest::TempDir dir;
  const std::string target = dir.Path() + "/elsewhere";
  download_test::WriteFile(target, "theirs");
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> plant;
  };
  const Case cases[] = {
      {"link to an existing file",
       [&](const std::string& path) { std::filesystem::create_symlink(target, path); }},
      {"link to a missing file",
       [&](const std::string& path) {
         std::filesystem::create_symlink(dir.Path() + "/would-be-made", path);
       }},
      {"named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const Case& k : cases) {
    const std::string path = dir.Path() + "/pkg.exe";
    std::filesystem::remove(path);
    k.plant(path);
    CDownloadThreadManager pool(path);
    EXPECT_EQ(pool.createThreads(4), -1) << k.name;
    EXPECT_EQ(pool.handleCount(), 0u) << k.name;
  }
  EXPECT_EQ(download_test::ReadFile(target), "theirs");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/would-be-made"));
  EXPECT_TRUE(events.Has("OpenFileErrCode", "5"));
}

TEST(SessionTest, ASupervisorThatCannotStartEndsTheDownloadWithAFailure) {
  vqtest::TempDir dir;
  // Every new thread of this process now asks for more stack than the address space holds, so
  // the session's supervisor cannot be created; the default is put back right after.
  pthread_attr_t original;
  ASSERT_EQ(::pthread_getattr_default_np(&original), 0);
  pthread_attr_t huge;
  ASSERT_EQ(::pthread_attr_init(&huge), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&huge, size_t(1) << 50), 0);
  ASSERT_EQ(::pthread_setattr_default_np(&huge), 0);
  int result = -1;
  {
    CDownloader session("https://127.0.0.1:1/pkg.exe", (dir.Path() + "/pkg.exe").c_str(),
                        (dir.Path() + "/pkg.exe.xml").c_str(), 4);
    result = session.downloadInit("Download");
  }
  ::pthread_setattr_default_np(&original);
  ::pthread_attr_destroy(&huge);
  ::pthread_attr_destroy(&original);
  EXPECT_EQ(result, CREATE_THREADS_EMPTY);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/pkg.exe"));
}

TEST(Md5Test, DigestRecordAndExactComparison) {
  vqtest::TempDir dir;
  const std::string path = dir.Path() + "/pkg.exe";
  const std::string data = download_test::WritePackage(path, 3 * 1048576 + 17, 7);
  const std::string digest = download_test::Md5Of(data);
  CDownLoadImpl impl;
  EXPECT_EQ(impl.checkMD5(path, digest, "", "1.2.3"), 1);
  EXPECT_EQ(download_test::ReadFile(path + ".db"), "1.2.3###" + digest);
  std::string upper = digest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(impl.checkMD5(path, upper, "", "1.2.3"), 0);
  EXPECT_EQ(impl.checkMD5(path, "nope", digest, "2.0"), 1);  // the extra digest counts too
  EXPECT_EQ(download_test::ReadFile(path + ".db"), "2.0###" + digest);
}

TEST(Md5Test, ADigestThatCannotBeComputedMatchesNothing) {
  vqtest::TempDir dir;
  std::filesystem::create_directory(dir.Path() + "/folder");  // opens, but every read fails
  const std::string kEmptyDataMd5 = "d41d8cd98f00b204e9800998ecf8427e";
  for (const std::string name : {"missing", "folder"}) {
    const std::string path = dir.Path() + "/" + name;
    EXPECT_EQ(CDownLoadImpl::FileMd5Hex(path), "") << name;
    // An old record must not survive to vouch for the file on the next start.
    download_test::WriteFile(path + ".db", "1.0###" + kEmptyDataMd5);
    CDownLoadImpl impl;
    EXPECT_EQ(impl.checkMD5(path, "", "", "1.0"), 0) << name;
    EXPECT_EQ(impl.checkMD5(path, kEmptyDataMd5, "", "1.0"), 0) << name;
    EXPECT_FALSE(std::filesystem::exists(path + ".db")) << name;
  }
}

}  // namespace
