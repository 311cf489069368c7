#include "download/CDownloadTaskManager.h"

#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/Files.h"
#include "base/HttpHeader.h"
#include "base/Numbers.h"
#include "download/CLibcurlTool.h"
#include "download/DownloadEvents.h"
#include "download/EngineLimits.h"
#include "download/TaskInfoFile.h"
#include "logging/Logging.h"
#include "net/TransferPolicy.h"

namespace {

// A Location value made absolute against the address it came from.
std::string ResolveLocation(const std::string& base, const std::string& location) {
  std::string resolved = location;
  CURLU* url = curl_url();
  if (url == nullptr) return resolved;
  if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) resolved = text;
    curl_free(text);
  }
  curl_url_cleanup(url);
  return resolved;
}

void AddNumber(tinyxml2::XMLElement* parent, const char* name, int64_t value) {
  tinyxml2::XMLElement* element = parent->InsertNewChildElement(name);
  element->SetText(value);
}

void AddText(tinyxml2::XMLElement* parent, const char* name, const std::string& value) {
  tinyxml2::XMLElement* element = parent->InsertNewChildElement(name);
  element->SetText(value.c_str());
}

// Takes back progress the package file cannot hold: a range is only as far as the bytes on
// disk reach.
void FitToPackage(CDownloadTask* task, int64_t packageSize) {
  const int64_t limit = task->writeLimit();
  int64_t pos = task->DownloadedPos.load();
  pos = std::clamp(pos, task->StartPos, std::max(task->StartPos, task->EndPos));
  const bool finished = task->TaskStatus.load() == TASK_FINISH;
  if (finished && pos != task->EndPos) task->TaskStatus.store(TASK_WAIT);
  const int64_t reached = pos == task->EndPos ? limit : pos;
  if (packageSize < reached) {
    int64_t present = std::max(task->StartPos, packageSize);
    pos = present >= limit ? task->EndPos
                           : std::max(task->StartPos, std::min(present, task->EndPos - 1));
    if (task->TaskStatus.load() == TASK_FINISH) task->TaskStatus.store(TASK_WAIT);
  }
  task->DownloadedPos.store(pos);
}

}  // namespace

CDownloadTaskManager::CDownloadTaskManager(std::string remoteUrl, std::string localPath,
                                           std::string taskInfoPath)
    : m_strTaskInfoPath(std::move(taskInfoPath)),
      m_strRemoteUrl(std::move(remoteUrl)),
      m_strLocalPath(std::move(localPath)) {}

int64_t CDownloadTaskManager::ParseSize(const std::string& text, size_t pos) {
  if (pos > text.size()) return 0;
  const int64_t value = base::LeadingInt<int64_t>(std::string_view(text).substr(pos));
  // A number too long for the type (held at its limit) is nothing read.
  return value == INT64_MAX || value == INT64_MIN ? 0 : value;
}

int64_t CDownloadTaskManager::TaskCountForSize(int64_t size) {
  int64_t count = size / kDownloadTaskSize;
  return count == 0 ? 1 : count;
}

int64_t CDownloadTaskManager::getContentLength(CURLcode& code, std::string& cdnResult) {
  int64_t cached = FindContentLength(m_strRemoteUrl);
  if (cached != 0) {
    cdnResult.clear();
    return cached;
  }
  return probeContentLength(code, cdnResult);
}

int64_t CDownloadTaskManager::probeContentLength(CURLcode& code, std::string& cdnResult) {
  code = CURLE_OK;
  CLibcurlTool tool;
  int probes = 0;
  for (;;) {
    VQ_LOG << "befor getContentLength GetHeader";
    std::string text;
    long status = 0;
    code = tool.getHeader(m_strRemoteUrl.c_str(), text, status);
    VQ_LOG << "after getContentLength GetHeader";
    ++probes;

    // Which CDN answered: the data centre is the CF-RAY value's part after its "-". Field
    // names count in any letter case (HTTP/2 sends them all in lower case).
    const auto anyCase = base::NameCase::kAny;
    const auto cacheStatus = base::FindHeaderField(text, "CF-Cache-Status", anyCase);
    const auto ray = base::FindHeaderField(text, "CF-RAY", anyCase);
    const size_t dash = ray ? ray->find('-') : std::string_view::npos;
    if (cacheStatus && dash != std::string_view::npos) {
      const std::string statusText(*cacheStatus);
      const std::string centre(ray->substr(dash + 1));
      VQ_LOG << " Cdn result: " << statusText << ", " << centre;
      // The event label keeps its established form "<centre>/ <status>".
      SendDownloadEvent("Download", "3.CDNStatus", centre + "/ " + statusText);
    } else if (const auto xcache = base::FindHeaderField(text, "X-Cache", anyCase)) {
      cdnResult = std::string(*xcache);
      VQ_LOG << " Cdn result: " << cdnResult;
      SendDownloadEvent("Download", "3.CDNStatus", cdnResult);
    }

    // Only a whole answer tells the size: a probe that failed part-way (a time-out after the
    // status line) or whose last header block was cut off says nothing reliable.
    if (status != 200 || code != CURLE_OK || !base::HeaderBlockComplete(text)) {
      cdnResult.clear();
      return 0;
    }
    if (const auto location = base::FindHeaderField(text, "Location")) {
      const std::string target(*location);
      if (!target.empty()) {
        const std::string next = ResolveLocation(m_strRemoteUrl, target);
        // The same rule as the redirects libcurl follows: never to a lower scheme.
        if (!net::MayRedirect(m_strRemoteUrl, next)) {
          VQ_LOG << " Redirect refused: " << next;
          code = CURLE_UNSUPPORTED_PROTOCOL;
          cdnResult.clear();
          return 0;
        }
        m_strRemoteUrl = next;
      }
      if (probes < 10) continue;
      VQ_LOG << " Get Contentlength = " << 0 << ", error CURLE_TOO_MANY_REDIRECTS";
      cdnResult.clear();
      return 0;
    }
    const auto range = base::FindHeaderField(text, "Content-Range");
    const auto length = base::FindHeaderField(text, "Content-Length");
    if (!range && !length) return 0;
    int64_t size = 0;
    if (range) {
      // "bytes <first>-<last>/<total>": the package size is the total.
      const size_t slash = range->find('/');
      if (slash != std::string_view::npos) size = ParseSize(std::string(*range), slash + 1);
    } else {
      size = ParseSize(std::string(*length), 0);
    }
    VQ_LOG << " Get Contentlength = " << size;
    SaveContentLength(m_strRemoteUrl, size);
    return size;
  }
}

EnumErrorCode CDownloadTaskManager::generateDownloadTask(const std::string& tag) {
  std::vector<std::string> results;
  CURLcode code = CURLE_OK;
  std::string cdnResult;
  int64_t size = 0;
  const uint32_t pauseMs = GetEngineLimits().probeRetrySleepMs;
  for (int attempt = 0; attempt < 5; ++attempt) {
    size = getContentLength(code, cdnResult);
    if (size > 0 && size > kMaxPackageSize) {
      VQ_LOG << " [Error]: "
             << "Content length out of range: " << size;
      size = 0;
    }
    if (size > 0) {
      results.emplace_back("Success");
      break;
    }
    char entry[32];
    std::snprintf(entry, sizeof entry, "error:%d", static_cast<int>(code));
    results.emplace_back(entry);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  while (results.size() < 5) results.emplace_back("Null");
  if (!tag.empty()) {
    std::string summary =
        results[0] + "/" + results[1] + "/" + results[2] + "/" + results[3] + "/" + results[4];
    SendDownloadEvent("Other", "Download", summary);
    VQ_LOG << " GetSize: " << tag << ", " << summary;
  }
  if (size <= 0) {
    VQ_LOG << " [Error]: "
           << "Get ContentLength Fail, tried 5 times";
    return code == CURLE_TOO_MANY_REDIRECTS ? TOO_MANY_REDIRECTS : GET_CONTENT_LENGTH_FAIL;
  }
  ContentLength = size;
  const int64_t count = TaskCountForSize(size);
  TasksCount = static_cast<int32_t>(count);
  for (int64_t i = 1; i <= count; ++i) {
    auto* task = new CDownloadTask();
    task->TaskStatus.store(TASK_WAIT);
    task->TaskId.store(static_cast<int32_t>(i));
    task->StartPos = (i - 1) * kDownloadTaskSize;
    task->EndPos = i == count ? ContentLength : task->StartPos + kDownloadTaskSize - 1;
    task->DownloadedPos.store(task->StartPos);
    task->RemotePath = m_strRemoteUrl;
    task->LocalPath = m_strLocalPath;
    task->ContentLength = size;
    task->CdnResult = cdnResult;
    task->RequestTimes.store(0);
    addTask(task);
  }
  return DOWNLOAD_SUCCESS;
}

std::string CDownloadTaskManager::taskInfoText() const {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* root = doc.NewElement("TaskInfo");
  doc.InsertEndChild(root);
  AddNumber(root, "TasksCount", TasksCount);
  AddNumber(root, "ContentLength", ContentLength);
  AddNumber(root, "DownloadTime", DownloadTime);
  for (const auto& base : m_allTasks) {
    const auto* task = static_cast<const CDownloadTask*>(base.get());
    tinyxml2::XMLElement* element = root->InsertNewChildElement("Task");
    AddNumber(element, "StartPos", task->StartPos);
    AddNumber(element, "EndPos", task->EndPos);
    AddNumber(element, "DownloadedPos", task->DownloadedPos.load());
    AddText(element, "RemotePath", task->RemotePath);
    AddText(element, "LocalPath", task->LocalPath);
    AddNumber(element, "TaskStatus", task->TaskStatus.load());
    AddNumber(element, "TaskId", task->TaskId.load());
    AddNumber(element, "RequestTimes", task->RequestTimes.load());
  }
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return std::string(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

int CDownloadTaskManager::saveTaskInfo(int packageFd) {
  // A plan without ranges (the package size was never learnt) has nothing to resume; written,
  // it would only be refused as not tiling the package on the next start.
  if (m_allTasks.empty()) return 1;
  // The positions are taken first: every byte they claim was written before, so the flush that
  // follows puts those bytes on disk before the plan that claims them.
  const std::string text = taskInfoText();
  if (packageFd >= 0 && ::fdatasync(packageFd) != 0) {
    VQ_LOG << " Package data cannot be flushed; the plan is not saved";
    return 1;
  }
  // The new plan replaces the old one only once it is completely written: a crash or a full
  // disk in the middle of the write leaves the previous plan in place.
  base::WriteFileAtomically(m_strTaskInfoPath, text);
  return 1;
}

bool CDownloadTaskManager::readTaskInfo() {
  std::string text;
  {
    // Copied through a stream insertion, which stops at a read error instead of throwing; a
    // plan cut short that way is refused by the parser like any truncated plan.
    std::ifstream in(m_strTaskInfoPath, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
  }
  std::string refusal;
  std::optional<TaskInfo> plan = ParseTaskInfo(text, &refusal);
  if (!plan) {
    VQ_LOG << " taskinfo file unusable: " << refusal;
    return true;
  }
  std::error_code ec;
  uintmax_t fileSize = std::filesystem::file_size(m_strLocalPath, ec);
  const int64_t packageSize = ec ? 0 : static_cast<int64_t>(fileSize);

  TasksCount = plan->tasksCount;
  ContentLength = plan->contentLength;
  DownloadTime = plan->downloadTime;
  bool allFinished = true;
  for (TaskInfoEntry& entry : plan->tasks) {
    auto* task = new CDownloadTask();
    task->StartPos = entry.range.startPos;
    task->EndPos = entry.range.endPos;
    task->DownloadedPos.store(entry.downloadedPos);
    task->RemotePath = std::move(entry.remotePath);
    task->LocalPath = std::move(entry.localPath);
    task->TaskStatus.store(entry.taskStatus);
    task->TaskId.store(entry.range.taskId);
    // RequestTimes is not carried over: the count starts again at 0.
    task->ContentLength = ContentLength;
    if (!task->RemotePath.empty()) SaveContentLength(task->RemotePath, ContentLength);
    FitToPackage(task, packageSize);
    if (task->TaskStatus.load() != TASK_FINISH) allFinished = false;
    addTask(task);
  }
  return allFinished;
}

int CDownloadTaskManager::checkTaskInfo() {
  CURLcode code = CURLE_OK;
  std::string cdnResult;
  // Ask the server itself: a package that changed there must not be resumed from the old plan
  // (its ranges would be refused forever). Only when the server cannot be asked does the size
  // the plan was read with stand in, so a passing network fault does not throw progress away.
  int64_t length = probeContentLength(code, cdnResult);
  if (length <= 0) length = getContentLength(code, cdnResult);
  if (length != ContentLength) {
    SendDownloadFlowError(FlowError::DL025);
    return 2;
  }
  std::vector<PlanRange> ranges;
  ranges.reserve(m_allTasks.size());
  for (const auto& base : m_allTasks) {
    const auto* task = static_cast<const CDownloadTask*>(base.get());
    ranges.push_back(PlanRange{task->TaskId.load(), task->StartPos, task->EndPos});
  }
  if (!RangesTilePackage(ranges, ContentLength)) {
    SendDownloadFlowError(FlowError::DL026);
    return 3;
  }
  return 1;
}

bool CDownloadTaskManager::isTaskInfoExist() const {
  std::ifstream in(m_strTaskInfoPath, std::ios::binary);
  return in.is_open();
}

EnumErrorCode CDownloadTaskManager::loadDownloadTask(const std::string& tag) {
  if (isTaskInfoExist()) {
    bool allFinished = readTaskInfo();
    int result = checkTaskInfo();
    if (result == 1) {
      VQ_LOG << " Load tasks from file success!";
      TasksCount = static_cast<int32_t>(m_allTasks.size());  // the count the tasks really make
      if (!allFinished) SendDownloadFunnelEx("Download", "ResumUpload");
      return DOWNLOAD_SUCCESS;
    }
    VQ_LOG << " taskinfo file error";
    clearTasks();
    std::remove(m_strLocalPath.c_str());
    std::remove(m_strTaskInfoPath.c_str());
    ContentLength = 0;
    DownloadTime = 0;
  }
  return generateDownloadTask(tag);
}
