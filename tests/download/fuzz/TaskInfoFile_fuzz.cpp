// libFuzzer target for the task-info file's reader and the tiling rule. The input is read as a
// plan file; an accepted plan must keep every promise of ParseTaskInfo, and the sums the engine
// forms from it must stay far from overflowing. The same bytes are also read as raw ranges for
// RangesTilePackage, which takes any numbers; a plan it passes must really tile the package.
// A broken promise traps; an overflow is a UBSan report.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "download/TaskInfoFile.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// A plan that RangesTilePackage passed covers 0 .. contentLength exactly once.
void CheckTiling(const std::vector<PlanRange>& ranges, int64_t contentLength) {
  if (!RangesTilePackage(ranges, contentLength)) return;
  Require(contentLength >= 1 && contentLength <= kMaxPackageSize);
  Require(!ranges.empty() && static_cast<int64_t>(ranges.size()) <= kMaxPlanTasks);
  int64_t next = 0;
  int64_t covered = 0;
  int32_t lastId = 0;
  for (const PlanRange& range : ranges) {
    Require(range.startPos == next && range.endPos >= range.startPos);
    Require(range.taskId > lastId &&
            range.startPos == (int64_t{range.taskId} - 1) * kDownloadTaskSize);
    covered += range.endPos - range.startPos + 1;
    next = range.endPos + 1;
    lastId = range.taskId;
  }
  Require(ranges.back().endPos == contentLength && covered == contentLength + 1);
}

void CheckPlanText(std::string_view text) {
  const std::optional<TaskInfo> plan = ParseTaskInfo(text);
  if (!plan) return;
  Require(plan->contentLength >= 1 && plan->contentLength <= kMaxPackageSize);
  Require(plan->tasksCount >= 0 && plan->tasksCount <= kMaxPlanTasks);
  Require(plan->downloadTime >= 0 && plan->downloadTime <= kMaxPlanDownloadTimeMs);
  Require(static_cast<int64_t>(plan->tasks.size()) <= kMaxPlanTasks);
  std::vector<PlanRange> ranges;
  int64_t downloaded = 0;
  for (const TaskInfoEntry& task : plan->tasks) {
    const PlanRange& r = task.range;
    Require(r.taskId >= 1 && r.taskId <= kMaxPlanTasks);
    Require(0 <= r.startPos && r.startPos <= task.downloadedPos && task.downloadedPos <= r.endPos &&
            r.endPos <= plan->contentLength);
    Require(task.taskStatus >= TASK_WAIT && task.taskStatus <= TASK_RUNNING);
    // What the engine computes from a plan: progress, the write limit, the planned start.
    downloaded += task.downloadedPos - r.startPos + 1;
    const int64_t limit = r.endPos >= plan->contentLength ? r.endPos : r.endPos + 1;
    Require(limit > r.startPos);
    Require((int64_t{r.taskId} - 1) * kDownloadTaskSize >= 0);
    ranges.push_back(r);
  }
  Require(downloaded >= 0);
  CheckTiling(ranges, plan->contentLength);
}

// The bytes as a content length followed by ranges (id, start, end), native byte order.
void CheckRawRanges(const uint8_t* data, size_t size) {
  constexpr size_t kRangeBytes = sizeof(int32_t) + 2 * sizeof(int64_t);
  if (size < sizeof(int64_t)) return;
  int64_t contentLength = 0;
  std::memcpy(&contentLength, data, sizeof contentLength);
  std::vector<PlanRange> ranges;
  for (size_t at = sizeof(int64_t); at + kRangeBytes <= size; at += kRangeBytes) {
    PlanRange range;
    std::memcpy(&range.taskId, data + at, sizeof range.taskId);
    std::memcpy(&range.startPos, data + at + 4, sizeof range.startPos);
    std::memcpy(&range.endPos, data + at + 12, sizeof range.endPos);
    ranges.push_back(range);
  }
  CheckTiling(ranges, contentLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckPlanText(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckRawRanges(data, size);
  return 0;
}
