// The task-info file's reader and the tiling rule, on texts and numbers alone: saved plans are
// read back, hand-edited and damaged ones are refused before any of their numbers is used.
#include "download/TaskInfoFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/TestServer.h"

namespace {

// Plan texts built by PlanText go through ParseTaskInfo, and an accepted plan is either compared
// field by field or reduced to its ranges for RangesTilePackage. The two verdicts are separate: a
// plan whose numbers are each in bounds can be accepted and still not tile the package. The last
// test skips the text and hands RangesTilePackage numbers directly, including extremes that the
// reader refuses. The tests share constants and two sample tasks but no changing state, so their
// order does not matter.
constexpr int64_t kTask = kDownloadTaskSize;

// Numbers are held as text so that a case can write what no integer could carry, such as
// "4194303x" or a value beyond int64. Brace initialisers here go by position: start, end,
// downloaded, status, id.
struct TaskText {
  std::string start, end, downloaded, status, id;
};

// A plan file in the layout saveTaskInfo writes; TasksCount and DownloadTime are given as text.
std::string PlanText(const std::string& length, const std::vector<TaskText>& tasks,
                     const std::string& count = "2", const std::string& time = "1234") {
  // The count is not derived from the number of tasks, so a case that should be accepted with
  // other than two tasks passes its own, such as "1" for the single 1 TiB range.
  std::string text = "<TaskInfo>\n    <TasksCount>" + count + "</TasksCount>\n    <ContentLength>" +
                     length + "</ContentLength>\n    <DownloadTime>" + time + "</DownloadTime>\n";
  for (const TaskText& t : tasks) {
    // Values go in unescaped, so a "<" or "&" in one would change the XML itself. The blanks
    // inside LocalPath are deliberate: SavedPlanIsReadBack expects them back.
    text += "    <Task>\n        <StartPos>" + t.start + "</StartPos>\n        <EndPos>" + t.end +
            "</EndPos>\n        <DownloadedPos>" + t.downloaded +
            "</DownloadedPos>\n        <RemotePath>https://plan.example/p.bin</RemotePath>\n"
            "        <LocalPath> /tmp/p.bin </LocalPath>\n        <TaskStatus>" +
            t.status + "</TaskStatus>\n        <TaskId>" + t.id +
            "</TaskId>\n        <RequestTimes>3</RequestTimes>\n    </Task>\n";
  }
  return text + "</TaskInfo>\n";
}

// Globals of one file are initialised from top to bottom, and kSecond copies this string, so it
// has to stay above kSecond.
const std::string kLength = std::to_string(2 * kTask);
const TaskText kFirst{"0", std::to_string(kTask - 1), std::to_string(kTask - 1), "1", "1"};
// The last range ends at the content length itself, not one below it, so this one runs from
// 4194304 to 8388608. Its downloaded position, 5000000, lies inside those bounds, which leaves the
// task unfinished but valid.
const TaskText kSecond{std::to_string(kTask), kLength, "5000000", "0", "2"};

// Takes the task by value, so the shared samples stay unchanged, and returns the copy so that
// calls can be nested to alter two fields, as "start after end" does.
TaskText With(TaskText task, std::string TaskText::*field, const std::string& value) {
  task.*field = value;
  return task;
}

TEST(TaskInfoFileTest, SavedPlanIsReadBack) {
  std::string refusal;
  const auto plan = ParseTaskInfo(PlanText(kLength, {kFirst, kSecond}), &refusal);
  // Has to end the test on failure, because the lines below dereference the plan.
  ASSERT_TRUE(plan) << refusal;
  EXPECT_EQ(plan->tasksCount, 2);
  EXPECT_EQ(plan->contentLength, 2 * kTask);
  EXPECT_EQ(plan->downloadTime, 1234);
  // The size is asserted before tasks[1] is indexed.
  ASSERT_EQ(plan->tasks.size(), 2u);
  const TaskInfoEntry& second = plan->tasks[1];
  EXPECT_EQ(second.range.taskId, 2);
  EXPECT_EQ(second.range.startPos, kTask);
  EXPECT_EQ(second.range.endPos, 2 * kTask);
  EXPECT_EQ(second.downloadedPos, 5000000);
  EXPECT_EQ(second.taskStatus, TASK_WAIT);
  EXPECT_EQ(plan->tasks[0].taskStatus, TASK_FINISH);
  EXPECT_EQ(second.remotePath, "https://plan.example/p.bin");
  EXPECT_EQ(second.localPath, " /tmp/p.bin ");  // blanks of a path are kept
}

TEST(TaskInfoFileTest, HostileFilesAreRefusedAndSaneOnesAccepted) {
  const std::string int64Max = std::to_string(std::numeric_limits<int64_t>::max());
  const std::string int64Min = std::to_string(std::numeric_limits<int64_t>::min());
  // The largest accepted length; a case below adds one byte to it and must be refused.
  const std::string tib = std::to_string(kMaxPackageSize);
  const std::string saved = PlanText(kLength, {kFirst, kSecond});
  // tiles is read for accepted plans alone, so refused cases leave it at its default.
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
    bool tiles = false;  // of an accepted plan: RangesTilePackage
  };
  // Overlap and gap differ from a good plan by a few bytes: the first range ends at 4194303, so a
  // start of 4194300 covers four positions twice and 4194305 leaves 4194304 uncovered. TaskId
  // 4294967298 is 2^32 + 2, which cut to 32 bits would be the valid id 2, so it must be checked
  // before narrowing. Id 3 in the skipping case is right because (3 - 1) * 4194304 is where its
  // range starts.
  const Case cases[] = {
      {"saved plan", saved, true, true},
      {"blanks around the numbers",
       PlanText(" " + kLength + "\n", {With(kFirst, &TaskText::id, "\t1 "), kSecond}), true, true},
      {"one range of exactly 1 TiB", PlanText(tib, {{"0", tib, "0", "0", "1"}}, "1"), true, true},
      {"last range starting at the content length",
       PlanText(std::to_string(kTask),
                {{"0", std::to_string(kTask - 1), "0", "0", "1"},
                 {std::to_string(kTask), std::to_string(kTask), std::to_string(kTask), "1", "2"}}),
       true, true},
      {"task ids that skip a double range",
       PlanText(std::to_string(3 * kTask), {{"0", std::to_string(2 * kTask - 1), "0", "0", "1"},
                                            {std::to_string(2 * kTask), std::to_string(3 * kTask),
                                             std::to_string(2 * kTask), "0", "3"}}),
       true, true},
      {"overlapping ranges",
       PlanText(kLength, {kFirst, With(kSecond, &TaskText::start, "4194300")}), true, false},
      {"a gap between ranges",
       PlanText(kLength, {kFirst, With(kSecond, &TaskText::start, "4194305")}), true, false},
      {"no ranges", PlanText(kLength, {}, "0"), true, false},
      {"ranges out of order", PlanText(kLength, {kSecond, kFirst}), true, false},
      {"ContentLength INT64_MAX", PlanText(int64Max, {kFirst, kSecond}), false},
      {"ContentLength INT64_MIN", PlanText(int64Min, {kFirst, kSecond}), false},
      {"ContentLength -1", PlanText("-1", {}), false},
      {"ContentLength 0", PlanText("0", {}), false},
      {"ContentLength 1 TiB + 1",
       PlanText(std::to_string(kMaxPackageSize + 1), {{"0", "0", "0", "0", "1"}}), false},
      {"ContentLength beyond int64", PlanText("99999999999999999999", {kFirst}), false},
      {"ContentLength missing", "<TaskInfo><TasksCount>0</TasksCount></TaskInfo>", false},
      {"EndPos INT64_MAX", PlanText(kLength, {kFirst, With(kSecond, &TaskText::end, int64Max)}),
       false},
      {"EndPos beyond the content length",
       PlanText(kLength, {kFirst, With(kSecond, &TaskText::end, std::to_string(2 * kTask + 1))}),
       false},
      {"StartPos INT64_MIN", PlanText(kLength, {With(kFirst, &TaskText::start, int64Min), kSecond}),
       false},
      {"StartPos -1", PlanText(kLength, {With(kFirst, &TaskText::start, "-1"), kSecond}), false},
      {"start after end",
       PlanText(kLength, {kFirst, With(With(kSecond, &TaskText::end, "4194310"), &TaskText::start,
                                       "4194320")}),
       false},
      {"DownloadedPos -1", PlanText(kLength, {kFirst, With(kSecond, &TaskText::downloaded, "-1")}),
       false},
      {"DownloadedPos before StartPos",
       PlanText(kLength, {kFirst, With(kSecond, &TaskText::downloaded, "4194303")}), false},
      {"DownloadedPos past EndPos",
       PlanText(kLength, {With(kFirst, &TaskText::downloaded, "4194304"), kSecond}), false},
      {"TaskId INT32_MIN", PlanText(kLength, {With(kFirst, &TaskText::id, "-2147483648"), kSecond}),
       false},
      {"TaskId INT32_MAX", PlanText(kLength, {kFirst, With(kSecond, &TaskText::id, "2147483647")}),
       false},
      {"TaskId beyond int32",
       PlanText(kLength, {kFirst, With(kSecond, &TaskText::id, "4294967298")}), false},
      {"TaskId 0", PlanText(kLength, {With(kFirst, &TaskText::id, "0"), kSecond}), false},
      {"TaskId past the most ranges a package has",
       PlanText(kLength, {kFirst, With(kSecond, &TaskText::id, std::to_string(kMaxPlanTasks + 1))}),
       false},
      {"TaskStatus 7", PlanText(kLength, {kFirst, With(kSecond, &TaskText::status, "7")}), false},
      {"TaskStatus -1", PlanText(kLength, {kFirst, With(kSecond, &TaskText::status, "-1")}), false},
      {"TasksCount INT32_MAX", PlanText(kLength, {kFirst, kSecond}, "2147483647"), false},
      {"TasksCount -1", PlanText(kLength, {kFirst, kSecond}, "-1"), false},
      {"DownloadTime INT64_MAX", PlanText(kLength, {kFirst, kSecond}, "2", int64Max), false},
      {"DownloadTime -1", PlanText(kLength, {kFirst, kSecond}, "2", "-1"), false},
      {"number with a tail", PlanText(kLength, {With(kFirst, &TaskText::end, "4194303x"), kSecond}),
       false},
      {"number in hex", PlanText(kLength, {With(kFirst, &TaskText::end, "0x3fffff"), kSecond}),
       false},
      {"empty number", PlanText(kLength, {With(kFirst, &TaskText::downloaded, ""), kSecond}),
       false},
      {"task without TaskId",
       "<TaskInfo><ContentLength>5</ContentLength><Task><StartPos>0</StartPos><EndPos>5</EndPos>"
       "<DownloadedPos>0</DownloadedPos><TaskStatus>0</TaskStatus></Task></TaskInfo>",
       false},
      {"truncated", saved.substr(0, saved.size() / 2), false},
      {"truncated after the last range", saved.substr(0, saved.rfind("</TaskInfo>")), false},
      {"empty", "", false},
      {"not XML", "garbage", false},
      {"root alone", "<TaskInfo/>", false},
      {"zero bytes", std::string("\0\0\0\0", 4), false},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a reason left by an earlier one cannot satisfy the check for a
    // non-empty refusal.
    std::string refusal;
    const auto plan = ParseTaskInfo(c.text, &refusal);
    // A wrong verdict stops the whole test, leaving later cases unrun, while a wrong tiling result
    // below is recorded and the loop goes on.
    ASSERT_EQ(plan.has_value(), c.accepted) << c.name << ": " << refusal;
    if (!plan) {
      EXPECT_FALSE(refusal.empty()) << c.name;
      continue;
    }
    std::vector<PlanRange> ranges;
    // Ranges keep the order of the file and are not sorted; that is why the swapped tasks fail to
    // tile, their first start being 4194304 instead of 0.
    for (const TaskInfoEntry& task : plan->tasks) ranges.push_back(task.range);
    EXPECT_EQ(RangesTilePackage(ranges, plan->contentLength), c.tiles) << c.name;
  }
}

TEST(TaskInfoFileTest, TextsAreTakenByteForByteAndSharedAcrossRanges) {
  // A path in UTF-8, one with a byte that is no UTF-8, an escaped one; the writer puts them
  // into the file as they are.
  const std::string paths[] = {"/tmp/\xE4\xB8\xAD\xE6\x96\x87/p.bin", "/tmp/caf\xE9/p.bin",
                               "/tmp/a&amp;b/p.bin"};
  const std::string expected[] = {paths[0], paths[1], "/tmp/a&b/p.bin"};
  for (size_t i = 0; i < std::size(paths); ++i) {
    std::string text = PlanText(kLength, {kFirst, kSecond});
    for (size_t at; (at = text.find(" /tmp/p.bin ")) != std::string::npos;)
      text.replace(at, 12, paths[i]);
    std::string refusal;
    const auto plan = ParseTaskInfo(text, &refusal);
    ASSERT_TRUE(plan) << i << ": " << refusal;
    ASSERT_EQ(plan->tasks.size(), 2u);
    EXPECT_EQ(plan->tasks[1].localPath, expected[i]) << i;
    // The second range's texts are the first range's, not copies of them.
    EXPECT_EQ(&plan->tasks[1].localPath.str(), &plan->tasks[0].localPath.str());
    EXPECT_EQ(&plan->tasks[1].remotePath.str(), &plan->tasks[0].remotePath.str());
  }
}

TEST(TaskInfoFileTest, WhatTheWriterNeverWritesIsRefused) {
  const std::string saved = PlanText(kLength, {kFirst, kSecond});
  const std::string longPath(kMaxPlanText + 1, 'p');
  std::string tooLong = saved;
  tooLong.replace(tooLong.find(" /tmp/p.bin "), 12, longPath);
  const std::pair<const char*, std::string> cases[] = {
      {"a document type with entities",
       "<!DOCTYPE TaskInfo [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>" + saved},
      {"a text longer than any path", tooLong},
  };
  for (const auto& [name, text] : cases) {
    std::string refusal;
    EXPECT_FALSE(ParseTaskInfo(text, &refusal)) << name;
    EXPECT_FALSE(refusal.empty()) << name;
  }
}

TEST(TaskInfoFileTest, AFileIsReadInPieces) {
  vqtest::TempDir dir;
  // A plan of 3,000 ranges: its text spans many pieces of the reader.
  std::vector<TaskText> tasks;
  const int count = 3000;
  for (int i = 0; i < count; ++i) {
    const std::string start = std::to_string(int64_t{i} * kTask);
    const std::string end =
        std::to_string(i + 1 == count ? int64_t{count} * kTask : int64_t{i + 1} * kTask - 1);
    tasks.push_back({start, end, start, "0", std::to_string(i + 1)});
  }
  const std::string path = dir.Path() + "/plan.xml";
  {
    std::ofstream out(path, std::ios::binary);
    out << PlanText(std::to_string(int64_t{count} * kTask), tasks, std::to_string(count));
  }
  std::string refusal;
  const auto plan = ParseTaskInfoFile(path, &refusal);
  ASSERT_TRUE(plan) << refusal;
  EXPECT_EQ(plan->tasks.size(), static_cast<size_t>(count));
  std::vector<PlanRange> ranges;
  for (const TaskInfoEntry& task : plan->tasks) ranges.push_back(task.range);
  EXPECT_TRUE(RangesTilePackage(ranges, plan->contentLength));
  EXPECT_FALSE(ParseTaskInfoFile(dir.Path() + "/none.xml", &refusal));
  EXPECT_EQ(refusal, "cannot be opened");
}

TEST(TaskInfoFileTest, TilingRuleTakesAnyNumbers) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int32_t kIdMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kIdMax = std::numeric_limits<int32_t>::max();
  // Each range is written as task id, start, end.
  struct Case {
    const char* name;
    std::vector<PlanRange> ranges;
    int64_t length;
    bool tiles;
  };
  // The extremes sit where plain arithmetic would go wrong: INT64_MAX + 1 for the next start, 5 -
  // INT64_MIN for a range's length, INT32_MIN - 1 for an id's planned start. Length -1 without
  // ranges is subtler: zero covered positions equal length + 1, so a bare sum would pass it.
  const Case cases[] = {
      {"two ranges", {{1, 0, kTask - 1}, {2, kTask, 2 * kTask}}, 2 * kTask, true},
      {"content length INT64_MAX", {{1, 0, kMax}}, kMax, false},
      {"content length INT64_MIN", {}, kMin, false},
      {"content length -1 without ranges", {}, -1, false},
      {"end INT64_MAX", {{1, 0, kMax}}, 2 * kTask, false},
      {"start INT64_MIN", {{1, kMin, 5}}, 5, false},
      {"task id INT32_MIN", {{kIdMin, 0, 5}}, 5, false},
      {"task id INT32_MAX", {{1, 0, kTask - 1}, {kIdMax, kTask, 2 * kTask}}, 2 * kTask, false},
      {"start after end", {{1, 0, kTask - 1}, {2, kTask, kTask - 2}}, 2 * kTask, false},
  };
  for (const Case& c : cases) {
    // Does not stop at a mismatch, so one run reports every failing case by name.
    EXPECT_EQ(RangesTilePackage(c.ranges, c.length), c.tiles) << c.name;
  }
}

}  // namespace
