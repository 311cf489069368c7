// The task-info file's text read into a plan, and the tiling rule a plan must follow. Pure: no
// files, threads or telemetry, so a byte buffer can be checked on its own.
//
// The file may have been edited by hand or damaged, so every number in it is checked before the
// engine does any arithmetic with it: a plan that is accepted keeps every position, sum and
// difference the engine computes far from the limits of int64_t.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "download/DownloadTypes.h"

// Most ranges a plan can hold: a package of kMaxPackageSize bytes in 4 MiB ranges, plus one,
// since a last range may start at the content length itself.
inline constexpr int64_t kMaxPlanTasks = kMaxPackageSize / kDownloadTaskSize + 1;
// Longest download time a plan may carry (ms): ten years of downloading.
inline constexpr int64_t kMaxPlanDownloadTimeMs = int64_t(10) * 366 * 24 * 3600 * 1000;

// Where a range lies in the package.
struct PlanRange {
  int32_t taskId = 0;
  int64_t startPos = 0;
  int64_t endPos = 0;  // inclusive; the content length itself for the last range
};

struct TaskInfoEntry {
  PlanRange range;
  int64_t downloadedPos = 0;
  int32_t taskStatus = TASK_WAIT;
  // A path equal to the one of the entry before is shared with it, not copied.
  SharedText remotePath;
  SharedText localPath;
};

// A plan as read back. RequestTimes is not read: a resumed plan counts again from 0.
struct TaskInfo {
  int32_t tasksCount = 0;
  int64_t contentLength = 0;
  int64_t downloadTime = 0;
  std::vector<TaskInfoEntry> tasks;
};

// Reads the text of a task-info file (any root element; the fields described in
// docs/internals/download-engine.md). Numbers are whole decimal numbers, blanks around them
// allowed; a field given twice counts with its last value; the texts are taken byte for byte, as
// the plan's writer puts them. The text is read as it streams by, so reading a plan of many
// ranges needs memory for the plan only. Nothing, with the reason in *refusal, when the text is
// not well-formed XML with a root element, declares a document type, holds a text longer than
// kMaxPlanText, when a number cannot be read, or when a value breaks these rules:
//   ContentLength     present, 1 .. kMaxPackageSize
//   TasksCount        0 .. kMaxPlanTasks (when present)
//   DownloadTime      0 .. kMaxPlanDownloadTimeMs (when present)
//   Task              at most kMaxPlanTasks, each with StartPos, EndPos, DownloadedPos,
//                     TaskStatus and TaskId, where
//                     0 <= StartPos <= DownloadedPos <= EndPos <= ContentLength,
//                     TaskStatus one of TaskStatus, TaskId 1 .. kMaxPlanTasks
// Whether the ranges tile the package is not checked here (RangesTilePackage).
std::optional<TaskInfo> ParseTaskInfo(std::string_view text, std::string* refusal = nullptr);
// The same for the file at path, read in pieces; a file that cannot be opened or read is refused.
std::optional<TaskInfo> ParseTaskInfoFile(const std::string& path, std::string* refusal = nullptr);

// Longest text of one field a plan may hold (an address, a path).
inline constexpr size_t kMaxPlanText = 65536;

// True when the ranges, in order, cover the package from 0 to the content length without gap
// or overlap, each starting at (taskId - 1) * 4 MiB, and the content length is 1 ..
// kMaxPackageSize. Any numbers may be passed: nothing overflows.
bool RangesTilePackage(std::span<const PlanRange> ranges, int64_t contentLength);
