#include "download/CLibcurlTool.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/HttpHeader.h"
#include "base/Numbers.h"
#include "device/Proxy.h"
#include "download/CDownloadThread.h"
#include "download/EngineLimits.h"
#include "settings/Settings.h"
#include "logging/Logging.h"

namespace {

constexpr const char* kUserAgentHeader =
    "User-Agent:Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/62.0.3202.75 Safari/537.36";

// The body of a GET with a size cap; overrun is set once the answer goes past the cap.
struct CappedBody {
  std::string* text = nullptr;
  size_t cap = 0;
  bool overrun = false;
};

// Appends like AppendToString until the cap would be passed; then reports nothing consumed,
// which ends the transfer at once.
size_t AppendCapped(void* data, size_t size, size_t nmemb, void* userdata) {
  auto* body = static_cast<CappedBody*>(userdata);
  if (data == nullptr || body == nullptr) return 0;
  const size_t bytes = size * nmemb;
  if (bytes > body->cap - body->text->size()) {
    body->overrun = true;
    return 0;
  }
  body->text->append(static_cast<const char*>(data), bytes);
  return nmemb;
}

}  // namespace

size_t AppendToString(void* data, size_t size, size_t nmemb, void* userdata) {
  if (data == nullptr || userdata == nullptr) return static_cast<size_t>(-1);
  static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size * nmemb);
  return nmemb;
}

CLibcurlTool::CLibcurlTool() : m_pCurl(curl_easy_init()) {}

CLibcurlTool::~CLibcurlTool() {
  if (m_pCurl != nullptr) curl_easy_cleanup(m_pCurl);
}

CURLcode CLibcurlTool::setTransportOptions(CURL* curl, const std::string& url) {
  CURLcode code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string caFile = settings::CaBundleFile();
  if (code == CURLE_OK && !caFile.empty())
    code = curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // Only web addresses are fetched, also when a server redirects elsewhere.
  if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // One connection per worker, header names as the server writes them.
  if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // The user's proxy (environment or desktop settings).
  if (code == CURLE_OK) code = device::ApplyProxy(curl, url);
  return code;
}

CURLcode CLibcurlTool::httpDownloadContent(const char* url, int64_t start, int64_t end,
                                           CDownloadThread* thread) {
  std::string range = std::to_string(start) + "-" + std::to_string(end);
  CDownloadTask* task = thread != nullptr ? thread->currentTask() : nullptr;
  VQ_LOG << " Request Range: (" << (task != nullptr ? task->TaskId.load() : 0) << ", "
         << (end - start) << ") " << range;
  if (m_pCurl == nullptr) {
    VQ_LOG << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  EngineLimits limits = GetEngineLimits();
  curl_easy_reset(m_pCurl);
  curl_slist* headers = curl_slist_append(nullptr, kUserAgentHeader);
  curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(m_pCurl, CURLOPT_URL, url);
  curl_easy_setopt(m_pCurl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(m_pCurl, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(m_pCurl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(m_pCurl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &downloadFunc);
  curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, thread);
  curl_easy_setopt(m_pCurl, CURLOPT_HEADERFUNCTION, &CLibcurlTool::HeaderCallback);
  curl_easy_setopt(m_pCurl, CURLOPT_HEADERDATA, thread);
  curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, limits.rangeTimeoutSec);
  curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT, limits.rangeConnectTimeoutSec);
  CURLcode code = setTransportOptions(m_pCurl, url);
  if (code == CURLE_OK) code = curl_easy_perform(m_pCurl);
  // The header list must not outlive the request that uses it.
  curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (code != CURLE_OK) figureError(code);
  return code;
}

int64_t CLibcurlTool::retryAfterSeconds() const {
  curl_off_t seconds = 0;
  if (m_pCurl == nullptr || curl_easy_getinfo(m_pCurl, CURLINFO_RETRY_AFTER, &seconds) != CURLE_OK)
    return 0;
  return seconds > 0 ? static_cast<int64_t>(seconds) : 0;
}

CURLcode CLibcurlTool::getHeader(const char* url, char* buffer, long& responseCode) {
  std::string text;
  CURLcode code = httpGet(url, text, true, responseCode);
  if (buffer != nullptr) {
    size_t n = std::min<size_t>(text.size(), 2000);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return code;
}

CURLcode CLibcurlTool::httpGet(const char* url, std::string& body) {
  long ignored = 0;
  return httpGet(url, body, false, ignored);
}

CURLcode CLibcurlTool::httpGet(const char* url, std::string& body, long timeoutSec,
                               long connectTimeoutSec, size_t maxBodyBytes) {
  long ignored = 0;
  return httpGet(url, body, false, ignored, timeoutSec, connectTimeoutSec, maxBodyBytes);
}

CURLcode CLibcurlTool::httpGet(const char* url, std::string& text, bool headersOnly,
                               long& responseCode, long timeoutSec, long connectTimeoutSec,
                               size_t maxBodyBytes) {
  if (m_pCurl == nullptr) {
    VQ_LOG << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  curl_easy_reset(m_pCurl);
  curl_easy_setopt(m_pCurl, CURLOPT_URL, url);
  curl_easy_setopt(m_pCurl, CURLOPT_NOSIGNAL, 1L);
  std::string received;
  if (headersOnly) {
    EngineLimits limits = GetEngineLimits();
    curl_easy_setopt(m_pCurl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_HEADER, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, limits.probeTimeoutSec);
    curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT, limits.probeConnectTimeoutSec);
  } else {
    curl_easy_setopt(m_pCurl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(m_pCurl, CURLOPT_HEADER, 0L);
    if (timeoutSec > 0) curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, timeoutSec);
    if (connectTimeoutSec > 0) curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT, connectTimeoutSec);
  }
  curl_easy_setopt(m_pCurl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(m_pCurl, CURLOPT_MAXREDIRS, 5L);
  CappedBody capped{&received, maxBodyBytes};
  if (maxBodyBytes > 0) {
    // An announced length past the cap fails before any byte of the body is read.
    curl_easy_setopt(m_pCurl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodyBytes));
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &AppendCapped);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, &capped);
  } else {
    // The handle may be reused: a cap of an earlier capped request must not stay behind.
    curl_easy_setopt(m_pCurl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &AppendToString);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, &received);
  }
  CURLcode code = setTransportOptions(m_pCurl, url);
  if (code != CURLE_OK) {
    if (headersOnly) figureError(code);
    return code;
  }
  code = curl_easy_perform(m_pCurl);
  if (headersOnly) {
    long status = 0;
    curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &status);
    responseCode = status;
    text = std::move(received);
    if (code != CURLE_OK) figureError(code);
  } else {
    if (maxBodyBytes > 0 && (capped.overrun || code == CURLE_FILESIZE_EXCEEDED)) {
      // Part of an answer that was too long is no answer.
      code = CURLE_FILESIZE_EXCEEDED;
      received.clear();
    }
    text = std::move(received);
  }
  return code;
}

std::string CLibcurlTool::errorText(CURLcode code) {
  switch (static_cast<int>(code)) {
    case 1: return " ProtoControl Unsupport!";
    case 2: return " Init Failed!";
    case 3: return " Curl RemotePath Error";
    case 4: return " libcurl InitFailed，Please Try again!";
    case 5: return " Cannt resovlve proxy!";
    case 6: return " cannt resovlve server!";
    case 7: return " Curl Connect Server Error";
    case 8: return " FTP服务器非法回复";
    case 9: return " Acess Denied!";
    case 10: return " FTP连接失败";
    case 11: return " FTP服务器未知回复";
    case 12: return " FTP连接超时";
    case 13: return " Curl unknow error!";
    case 14: return " Curl unknow error!";
    case 15: return " 内部故障";
    case 16: return " HTTP2错误";
    case 17: return " FTP获取传输类型失败";
    case 18: return " 服务器返回文件大小非法";
    case 22: return " HTTP请求错误";
    case 23: return " 接收数据错误";
    case 25: return " 上传数据错误";
    case 26: return " 本地文件读取错误";
    case 27: return " 内存不足";
    case 28: return " Curl Time out";
    case 30: return " FTP端口失败";
    case 33: return " 请求的数据范围错误";
    default: return " Curl Else Error: " + std::to_string(static_cast<int>(code));
  }
}

int CLibcurlTool::figureError(CURLcode code) {
  VQ_LOG << errorText(code);
  return 1;
}

size_t CLibcurlTool::HeaderCallback(char* buffer, size_t size, size_t nitems, void* userdata) {
  const size_t total = size * nitems;
  auto* worker = static_cast<CDownloadThread*>(userdata);
  CDownloadTask* task = worker != nullptr ? worker->currentTask() : nullptr;
  if (buffer == nullptr || task == nullptr) return total;
  const std::string line(buffer, total);
  if (line.rfind("HTTP/", 0) == 0) {  // a new response of the redirect chain
    // The status number after the first blank; none reads as 0.
    const size_t blank = std::min(line.find(' '), line.size());
    worker->beginResponse(base::LeadingInt<long>(std::string_view(line).substr(blank)));
  }
  if (task->ContentLength == 0) return total;

  const std::optional<base::HeaderField> field = base::ParseHeaderLine(line);
  if (!field) return total;
  // The CDN fields count in any letter case (HTTP/2 sends every name in lower case).
  if (field->Is("CF-RAY")) {
    // "<ray id>-<data centre>": the trace records the data centre.
    const size_t dash = field->value.find('-');
    if (dash != std::string_view::npos) {
      std::string code(field->value.substr(dash + 1));
      std::string trace = task->getCdnTrace();
      if (trace.empty()) {
        trace = code;
      } else {
        trace = code + "/" + trace;
        if (trace == task->CdnResult) trace.clear();
      }
      task->setCdnTrace(trace);
    }
    return total;
  }
  if (field->Is("CF-Cache-Status")) {
    const std::string status(field->value);
    std::string trace = task->getCdnTrace();
    if (trace.empty()) {
      trace = status;
    } else {
      trace = trace + "/" + status;
      if (trace == task->CdnResult) trace.clear();
    }
    task->setCdnTrace(trace);
    return total;
  }
  // A changed package must never be stitched into an old plan.
  if (field->Is("Content-Range")) {
    const std::string_view value = field->value;
    const size_t slash = value.rfind('/');
    if (slash == std::string_view::npos) {
      VQ_LOG << " HeaderCallback error2: " << line;
      return 0;
    }
    const int64_t totalSize = base::LeadingInt<int64_t>(value.substr(slash + 1));
    if (totalSize != task->ContentLength) {
      VQ_LOG << " HeaderCallback error1: " << task->ContentLength << " != " << line;
      return 0;
    }
    // "bytes <first>-<last>/<total>": remember where the answer starts.
    const size_t digits = value.find_first_of("0123456789");
    if (digits < slash) worker->noteContentRange(base::LeadingInt<int64_t>(value.substr(digits)));
    return total;
  }
  return total;
}
