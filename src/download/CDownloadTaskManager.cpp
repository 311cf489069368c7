#include "download/CDownloadTaskManager.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>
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
#include "download/RetryDelay.h"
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

void PrintNumber(tinyxml2::XMLPrinter& printer, const char* name, int64_t value) {
  printer.OpenElement(name);
  printer.PushText(value);
  printer.CloseElement();
}

void PrintText(tinyxml2::XMLPrinter& printer, const char* name, const std::string& value) {
  printer.OpenElement(name);
  printer.PushText(value.c_str());
  printer.CloseElement();
}

// The printer's text so far.
std::string_view Printed(const tinyxml2::XMLPrinter& printer) {
  return std::string_view(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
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
      if (m_pFailures != nullptr) m_pFailures->Note(code, status);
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
    const auto ranges = base::FindHeaderField(text, "Accept-Ranges", anyCase);
    m_bRangesOffered = ranges && ranges->find("bytes") != std::string_view::npos;
    VQ_LOG << " Get Contentlength = " << size;
    // A size the plan would refuse is not kept: the next probe asks the server again.
    if (sizeAcceptable(size)) SaveContentLength(m_strRemoteUrl, size);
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
    } else if (size > 0 && !sizeAcceptable(size)) {
      VQ_LOG << " [Error]: "
             << "Content length " << size << " differs from the announced " << m_nAnnouncedSize;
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
  // One copy of each text for all the ranges.
  const SharedText remotePath(m_strRemoteUrl);
  const SharedText localPath(m_strLocalPath);
  const SharedText cdn(cdnResult);
  m_allTasks.reserve(static_cast<size_t>(count));
  for (int64_t i = 1; i <= count; ++i) {
    auto* task = new CDownloadTask();
    task->TaskStatus.store(TASK_WAIT);
    task->TaskId.store(static_cast<int32_t>(i));
    task->StartPos = (i - 1) * kDownloadTaskSize;
    task->EndPos = i == count ? ContentLength : task->StartPos + kDownloadTaskSize - 1;
    task->DownloadedPos.store(task->StartPos);
    task->RemotePath = remotePath;
    task->LocalPath = localPath;
    task->ContentLength = size;
    task->CdnResult = cdn;
    task->RequestTimes.store(0);
    addTask(task);
  }
  return DOWNLOAD_SUCCESS;
}

bool CDownloadTaskManager::printTaskInfo(tinyxml2::XMLPrinter& printer,
                                         const std::function<bool(tinyxml2::XMLPrinter&)>& drain,
                                         const std::vector<int64_t>* positions) const {
  printer.OpenElement("TaskInfo");
  PrintNumber(printer, "TasksCount", TasksCount);
  PrintNumber(printer, "ContentLength", ContentLength);
  PrintNumber(printer, "DownloadTime", DownloadTime);
  for (size_t i = 0; i < m_allTasks.size(); ++i) {
    const auto* task = static_cast<const CDownloadTask*>(m_allTasks[i].get());
    printer.OpenElement("Task");
    PrintNumber(printer, "StartPos", task->StartPos);
    PrintNumber(printer, "EndPos", task->EndPos);
    PrintNumber(printer, "DownloadedPos",
                positions != nullptr ? (*positions)[i] : task->DownloadedPos.load());
    PrintText(printer, "RemotePath", task->RemotePath.str());
    PrintText(printer, "LocalPath", task->LocalPath.str());
    PrintNumber(printer, "TaskStatus", task->TaskStatus.load());
    PrintNumber(printer, "TaskId", task->TaskId.load());
    PrintNumber(printer, "RequestTimes", task->RequestTimes.load());
    printer.CloseElement();
    if (drain && printer.CStrSize() > 65536 && !drain(printer)) return false;
  }
  printer.CloseElement();
  return !drain || drain(printer);
}

std::string CDownloadTaskManager::taskInfoText() const {
  tinyxml2::XMLPrinter printer;
  printTaskInfo(printer, {});
  return std::string(Printed(printer));
}

int CDownloadTaskManager::saveTaskInfo(int packageFd, PackageWriteFault* fault) {
  // A plan without ranges (the package size was never learnt) has nothing to resume; written,
  // it would only be refused as not tiling the package on the next start.
  if (m_allTasks.empty()) return 1;
  // The flush puts every byte the positions below claim on disk before the plan that claims
  // them, so the positions are those from before it: a worker that wrote more since is only
  // claimed as far as it had come. (What the workers write meanwhile is flushed by the next
  // save.) Taken first, the positions are printed after the flush, in pieces, so a plan of many
  // ranges never needs its whole text in memory.
  std::vector<int64_t> positions;
  positions.reserve(m_allTasks.size());
  for (const auto& base : m_allTasks)
    positions.push_back(static_cast<const CDownloadTask*>(base.get())->DownloadedPos.load());
  if (packageFd >= 0 && ::fdatasync(packageFd) != 0) {
    if (fault != nullptr) fault->Note(errno);
    VQ_LOG << " Package data cannot be flushed; the plan is not saved";
    return 1;
  }
  // The new plan replaces the old one only once it is completely written: a crash or a full
  // disk in the middle of the write leaves the previous plan in place.
  base::WriteFileAtomically(m_strTaskInfoPath, [&](int fd) {
    tinyxml2::XMLPrinter printer;
    return printTaskInfo(
        printer,
        [fd](tinyxml2::XMLPrinter& p) {
          const bool written = base::WriteAll(fd, Printed(p));
          p.ClearBuffer(false);
          return written;
        },
        &positions);
  });
  return 1;
}

bool CDownloadTaskManager::readTaskInfo() {
  // Read as it streams by, so a plan of many ranges never needs its whole text in memory; a file
  // cut short by a read error is refused like any truncated plan.
  std::string refusal;
  std::optional<TaskInfo> plan = ParseTaskInfoFile(m_strTaskInfoPath, &refusal);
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
  m_allTasks.reserve(plan->tasks.size());
  const std::string* cached = nullptr;  // the address whose size the cache got last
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
    if (!task->RemotePath.empty() && (cached == nullptr || *cached != task->RemotePath.str())) {
      SaveContentLength(task->RemotePath.str(), ContentLength);
      cached = &task->RemotePath.str();
    }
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
  // A plan of another size than the configuration announced belongs to another package. (A plan
  // that could not be read has no size; the tiling check below refuses it.)
  const bool announcedOther =
      m_nAnnouncedSize > 0 && ContentLength > 0 && ContentLength != m_nAnnouncedSize;
  if (length != ContentLength || announcedOther) {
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

bool CDownloadTaskManager::sizeAcceptable(int64_t size) const {
  if (size < 1 || size > kMaxPackageSize) return false;
  return m_nAnnouncedSize <= 0 || size == m_nAnnouncedSize;
}

bool CDownloadTaskManager::retryDue(const CTask* task) const {
  return static_cast<const CDownloadTask*>(task)->retryAt.load() <= MonotonicMs();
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
