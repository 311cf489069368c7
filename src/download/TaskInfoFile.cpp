/*
 * Reads a saved plan from XML and checks that its ranges fit together. ParseTaskInfo walks the
 * root's children once, refusing at the first bad value, and compares range ends with the content
 * length only after the walk. RangesTilePackage is a separate test on ranges alone, which the
 * parser does not call.
 */
#include "download/TaskInfoFile.h"

#include <tinyxml2.h>

#include "base/Numbers.h"

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The element's text as a whole decimal number; blanks around it are allowed.
std::optional<int64_t> NumberOf(const tinyxml2::XMLElement* element) {
  const char* raw = element->GetText();
  // An element without text gives nothing, so an empty StartPos is refused instead of being read
  // as 0.
  if (raw == nullptr) return std::nullopt;
  std::string_view text(raw);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return base::ParseInt<int64_t>(text);
}

bool InRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

std::string TextOf(const tinyxml2::XMLElement* element) {
  const char* raw = element->GetText();
  return raw != nullptr ? raw : "";
}

}  // namespace

std::optional<TaskInfo> ParseTaskInfo(std::string_view text, std::string* refusal) {
  // Gives every failure the same exit; *refusal is written only here, so it keeps its old content
  // when parsing succeeds.
  auto refuse = [refusal](const std::string& reason) -> std::optional<TaskInfo> {
    if (refusal != nullptr) *refusal = reason;
    return std::nullopt;
  };
  // Blanks inside texts are kept: they belong to the paths.
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  // The size is passed along because a string_view need not end in a null character.
  if (text.empty() || doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
    return refuse("not well-formed XML");
  const tinyxml2::XMLElement* root = doc.FirstChildElement();
  if (root == nullptr) return refuse("no root element");

  TaskInfo plan;
  bool haveLength = false;
  for (const tinyxml2::XMLElement* child = root->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    const std::string_view name = child->Name();
    if (name == "TasksCount") {
      const std::optional<int64_t> value = NumberOf(child);
      if (!value || !InRange(*value, 0, kMaxPlanTasks)) return refuse("TasksCount");
      plan.tasksCount = static_cast<int32_t>(*value);
    } else if (name == "ContentLength") {
      const std::optional<int64_t> value = NumberOf(child);
      if (!value || !InRange(*value, 1, kMaxPackageSize)) return refuse("ContentLength");
      plan.contentLength = *value;
      haveLength = true;
    } else if (name == "DownloadTime") {
      const std::optional<int64_t> value = NumberOf(child);
      if (!value || !InRange(*value, 0, kMaxPlanDownloadTimeMs)) return refuse("DownloadTime");
      plan.downloadTime = *value;
    } else if (name == "Task") {
      // Tasks are numbered from 1 in refusal texts, by their place in the file and not by their
      // TaskId.
      const std::string which = "task " + std::to_string(plan.tasks.size() + 1);
      if (plan.tasks.size() >= static_cast<size_t>(kMaxPlanTasks)) return refuse("too many tasks");
      std::optional<int64_t> start, end, downloaded, status, id;
      TaskInfoEntry entry;
      for (const tinyxml2::XMLElement* field = child->FirstChildElement(); field != nullptr;
           field = field->NextSiblingElement()) {
        const std::string_view fieldName = field->Name();
        // Points at the value to fill; it stays null for the two paths and for unknown names,
        // which are ignored.
        std::optional<int64_t>* number = nullptr;
        if (fieldName == "StartPos") number = &start;
        else if (fieldName == "EndPos") number = &end;
        else if (fieldName == "DownloadedPos") number = &downloaded;
        else if (fieldName == "TaskStatus") number = &status;
        else if (fieldName == "TaskId") number = &id;
        else if (fieldName == "RemotePath") entry.remotePath = TextOf(field);
        else if (fieldName == "LocalPath") entry.localPath = TextOf(field);
        if (number != nullptr) {
          *number = NumberOf(field);
          // Each occurrence must be readable: a bad StartPos refuses the plan even if a good one
          // follows.
          if (!*number) return refuse(which + " " + std::string(fieldName));
        }
      }
      // The optionals tell a missing field from one that holds 0, which is a valid position and
      // status.
      if (!start || !end || !downloaded || !status || !id) return refuse(which + " incomplete");
      // The upper bound, the content length, is checked once the whole file is read.
      if (*start < 0 || *start > *downloaded || *downloaded > *end)
        return refuse(which + " positions");
      if (!InRange(*status, TASK_WAIT, TASK_RUNNING)) return refuse(which + " TaskStatus");
      if (!InRange(*id, 1, kMaxPlanTasks)) return refuse(which + " TaskId");
      // Both casts to int32_t are lossless because the id and status were range-checked just
      // above; the largest id is 262145.
      entry.range = PlanRange{static_cast<int32_t>(*id), *start, *end};
      entry.downloadedPos = *downloaded;
      entry.taskStatus = static_cast<int32_t>(*status);
      plan.tasks.push_back(std::move(entry));
    }
  }
  if (!haveLength) return refuse("ContentLength");
  // Needs its own pass because ContentLength may come after the tasks, or be given again with
  // another value.
  for (size_t i = 0; i < plan.tasks.size(); ++i) {
    if (plan.tasks[i].range.endPos > plan.contentLength)
      return refuse("task " + std::to_string(i + 1) + " beyond the content length");
  }
  return plan;
}

bool RangesTilePackage(std::span<const PlanRange> ranges, int64_t contentLength) {
  if (!InRange(contentLength, 1, kMaxPackageSize)) return false;
  int64_t expected = 0;  // where the next range must start
  for (const PlanRange& range : ranges) {
    if (!InRange(range.taskId, 1, kMaxPlanTasks)) return false;
    // Widened before multiplying: id 262145 gives 262144 * 4194304 = 2^40, far beyond int32_t.
    const int64_t planned = (int64_t{range.taskId} - 1) * kDownloadTaskSize;
    // A start has to agree with its id and also follow directly on the previous end. For 10000000
    // bytes, ids 1 to 3 cover 0-4194303, 4194304-8388607 and 8388608-10000000.
    if (range.startPos != planned || range.startPos != expected || range.endPos < range.startPos ||
        range.endPos > contentLength) {
      return false;
    }
    // Cannot overflow, as endPos was just bounded by the content length.
    expected = range.endPos + 1;
  }
  // The last range ends at the content length itself, hence the + 1: the example above ends with
  // 10000001. An empty list leaves 0 here and is refused, as is a plan that stops at the last real
  // byte.
  return expected == contentLength + 1;
}
