#include "download/TaskInfoFile.h"

#include <expat.h>

#include <cstdio>
#include <memory>

#include "base/Numbers.h"

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool InRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

// The text as a whole decimal number; blanks around it are allowed.
std::optional<int64_t> NumberOf(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return base::ParseInt<int64_t>(text);
}

// The parser reads the bytes as ISO-8859-1 and hands their text on in UTF-8; this gives the bytes
// back as they stood in the file (a character beyond one byte, which only a character reference
// can bring, stays in UTF-8).
void AppendBytes(std::string& out, const XML_Char* text, int length) {
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xE0) == 0xC0 && i + 1 < length && c <= 0xC3) {
      out +=
          static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Element by element, as the parser meets them: the root (depth 1), its fields and tasks
// (depth 2) and the fields of a task (depth 3); anything deeper is skipped.
class PlanReader {
 public:
  PlanReader() : m_parser(XML_ParserCreate("ISO-8859-1"), &XML_ParserFree) {
    if (!m_parser) return;
    XML_SetUserData(m_parser.get(), this);
    XML_SetElementHandler(m_parser.get(), &PlanReader::Start, &PlanReader::End);
    XML_SetCharacterDataHandler(m_parser.get(), &PlanReader::Text);
    // The writer never declares a document type; one could only bring entities.
    XML_SetStartDoctypeDeclHandler(m_parser.get(), &PlanReader::Doctype);
  }

  // Takes the next piece; final for the last one. False once the text is refused.
  bool Feed(const char* data, size_t size, bool final) {
    if (!m_parser) return Refuse("no parser");
    if (!m_refusal.empty()) return false;
    // A byte-order mark before the root element is no content.
    if (!m_started && size >= 3 && std::string_view(data, 3) == "\xEF\xBB\xBF") {
      data += 3;
      size -= 3;
    }
    m_started = m_started || size > 0;
    while (size > 0 || final) {
      const int piece = static_cast<int>(std::min<size_t>(size, 1 << 20));
      const bool last = final && static_cast<size_t>(piece) == size;
      if (XML_Parse(m_parser.get(), data, piece, last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
        if (m_refusal.empty()) m_refusal = "not well-formed XML";
        return false;
      }
      data += piece;
      size -= static_cast<size_t>(piece);
      if (last) break;
    }
    return m_refusal.empty();
  }

  std::optional<TaskInfo> Finish(std::string* refusal) {
    if (m_refusal.empty() && !m_root) m_refusal = "no root element";
    if (m_refusal.empty() && !m_haveLength) m_refusal = "ContentLength";
    if (m_refusal.empty()) {
      for (size_t i = 0; i < m_plan.tasks.size(); ++i) {
        if (m_plan.tasks[i].range.endPos > m_plan.contentLength) {
          m_refusal = "task " + std::to_string(i + 1) + " beyond the content length";
          break;
        }
      }
    }
    if (!m_refusal.empty()) {
      if (refusal != nullptr) *refusal = m_refusal;
      return std::nullopt;
    }
    return std::move(m_plan);
  }

 private:
  enum class Field { kNone, kTasksCount, kContentLength, kDownloadTime, kTask };
  enum class TaskField { kNone, kStart, kEnd, kDownloaded, kStatus, kId, kRemote, kLocal };

  bool Refuse(std::string reason) {
    if (m_refusal.empty()) m_refusal = std::move(reason);
    if (m_parser) XML_StopParser(m_parser.get(), XML_FALSE);
    return false;
  }

  static void Start(void* data, const XML_Char* name, const XML_Char**) {
    auto* self = static_cast<PlanReader*>(data);
    const std::string_view element(name);
    ++self->m_depth;
    self->m_text.clear();
    if (self->m_depth == 1) {
      self->m_root = true;
    } else if (self->m_depth == 2) {
      self->m_field = element == "TasksCount"      ? Field::kTasksCount
                      : element == "ContentLength" ? Field::kContentLength
                      : element == "DownloadTime"  ? Field::kDownloadTime
                      : element == "Task"          ? Field::kTask
                                                   : Field::kNone;
      if (self->m_field == Field::kTask) self->BeginTask();
    } else if (self->m_depth == 3 && self->m_field == Field::kTask) {
      self->m_taskField = element == "StartPos"        ? TaskField::kStart
                          : element == "EndPos"        ? TaskField::kEnd
                          : element == "DownloadedPos" ? TaskField::kDownloaded
                          : element == "TaskStatus"    ? TaskField::kStatus
                          : element == "TaskId"        ? TaskField::kId
                          : element == "RemotePath"    ? TaskField::kRemote
                          : element == "LocalPath"     ? TaskField::kLocal
                                                       : TaskField::kNone;
      self->m_fieldName = element;
    }
  }

  static void Text(void* data, const XML_Char* text, int length) {
    auto* self = static_cast<PlanReader*>(data);
    // Only the text right inside a field counts.
    const bool wanted =
        (self->m_depth == 2 && self->m_field != Field::kNone && self->m_field != Field::kTask) ||
        (self->m_depth == 3 && self->m_field == Field::kTask &&
         self->m_taskField != TaskField::kNone);
    if (!wanted) return;
    AppendBytes(self->m_text, text, length);
    if (self->m_text.size() > kMaxPlanText) self->Refuse("a text longer than the longest path");
  }

  static void End(void* data, const XML_Char*) {
    auto* self = static_cast<PlanReader*>(data);
    if (self->m_depth == 3 && self->m_field == Field::kTask) self->EndTaskField();
    if (self->m_depth == 2) self->EndField();
    --self->m_depth;
    self->m_text.clear();
    if (self->m_depth == 2) self->m_taskField = TaskField::kNone;
    if (self->m_depth == 1) self->m_field = Field::kNone;
  }

  static void Doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<PlanReader*>(data)->Refuse("a document type declaration");
  }

  void EndField() {
    if (m_field == Field::kTask) {
      EndTask();
      return;
    }
    if (m_field == Field::kNone) return;
    const std::optional<int64_t> value = NumberOf(m_text);
    switch (m_field) {
      case Field::kTasksCount:
        if (!value || !InRange(*value, 0, kMaxPlanTasks)) return void(Refuse("TasksCount"));
        m_plan.tasksCount = static_cast<int32_t>(*value);
        break;
      case Field::kContentLength:
        if (!value || !InRange(*value, 1, kMaxPackageSize)) return void(Refuse("ContentLength"));
        m_plan.contentLength = *value;
        m_haveLength = true;
        break;
      case Field::kDownloadTime:
        if (!value || !InRange(*value, 0, kMaxPlanDownloadTimeMs))
          return void(Refuse("DownloadTime"));
        m_plan.downloadTime = *value;
        break;
      default: break;
    }
  }

  void BeginTask() {
    m_which = "task " + std::to_string(m_plan.tasks.size() + 1);
    if (m_plan.tasks.size() >= static_cast<size_t>(kMaxPlanTasks)) {
      Refuse("too many tasks");
      return;
    }
    m_start = m_end = m_downloaded = m_status = m_id = std::nullopt;
    m_remote.clear();
    m_local.clear();
  }

  void EndTaskField() {
    std::optional<int64_t>* number = nullptr;
    switch (m_taskField) {
      case TaskField::kStart: number = &m_start; break;
      case TaskField::kEnd: number = &m_end; break;
      case TaskField::kDownloaded: number = &m_downloaded; break;
      case TaskField::kStatus: number = &m_status; break;
      case TaskField::kId: number = &m_id; break;
      case TaskField::kRemote: m_remote = m_text; return;
      case TaskField::kLocal: m_local = m_text; return;
      case TaskField::kNone: return;
    }
    *number = NumberOf(m_text);
    if (!*number) Refuse(m_which + " " + m_fieldName);
  }

  void EndTask() {
    if (!m_refusal.empty()) return;
    if (!m_start || !m_end || !m_downloaded || !m_status || !m_id) {
      Refuse(m_which + " incomplete");
      return;
    }
    // The upper bound, the content length, is checked once the whole file is read.
    if (*m_start < 0 || *m_start > *m_downloaded || *m_downloaded > *m_end) {
      Refuse(m_which + " positions");
      return;
    }
    if (!InRange(*m_status, TASK_WAIT, TASK_RUNNING)) {
      Refuse(m_which + " TaskStatus");
      return;
    }
    if (!InRange(*m_id, 1, kMaxPlanTasks)) {
      Refuse(m_which + " TaskId");
      return;
    }
    TaskInfoEntry entry;
    entry.range = PlanRange{static_cast<int32_t>(*m_id), *m_start, *m_end};
    entry.downloadedPos = *m_downloaded;
    entry.taskStatus = static_cast<int32_t>(*m_status);
    // The ranges of a plan name the same address and path: one copy for all of them.
    const TaskInfoEntry* before = m_plan.tasks.empty() ? nullptr : &m_plan.tasks.back();
    entry.remotePath = before != nullptr && before->remotePath == m_remote ? before->remotePath
                                                                           : SharedText(m_remote);
    entry.localPath =
        before != nullptr && before->localPath == m_local ? before->localPath : SharedText(m_local);
    m_plan.tasks.push_back(std::move(entry));
  }

  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> m_parser;
  std::string m_refusal;
  bool m_started = false;
  bool m_root = false;
  bool m_haveLength = false;
  int m_depth = 0;
  Field m_field = Field::kNone;
  TaskField m_taskField = TaskField::kNone;
  std::string m_fieldName;
  std::string m_text;
  std::string m_which;
  std::optional<int64_t> m_start, m_end, m_downloaded, m_status, m_id;
  std::string m_remote, m_local;
  TaskInfo m_plan;
};

}  // namespace

std::optional<TaskInfo> ParseTaskInfo(std::string_view text, std::string* refusal) {
  PlanReader reader;
  if (text.empty()) {
    if (refusal != nullptr) *refusal = "not well-formed XML";
    return std::nullopt;
  }
  reader.Feed(text.data(), text.size(), true);
  return reader.Finish(refusal);
}

std::optional<TaskInfo> ParseTaskInfoFile(const std::string& path, std::string* refusal) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rbe"),
                                                          &std::fclose);
  if (!file) {
    if (refusal != nullptr) *refusal = "cannot be opened";
    return std::nullopt;
  }
  PlanReader reader;
  std::unique_ptr<char[]> buffer(new char[65536]);
  bool any = false;
  for (;;) {
    const size_t got = std::fread(buffer.get(), 1, 65536, file.get());
    if (std::ferror(file.get())) {
      if (refusal != nullptr) *refusal = "cannot be read";
      return std::nullopt;
    }
    const bool end = got < 65536 && std::feof(file.get());
    any = any || got > 0;
    if (!reader.Feed(buffer.get(), got, end) || end) break;
  }
  if (!any) {
    if (refusal != nullptr) *refusal = "not well-formed XML";
    return std::nullopt;
  }
  return reader.Finish(refusal);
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
