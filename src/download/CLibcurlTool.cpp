/*
 * Runs HTTP requests one after another on a single libcurl easy handle and turns each outcome into
 * a CURLcode. Both download calls go through getBody, which points libcurl's callbacks at the
 * worker: body bytes reach downloadFunc, header lines reach HeaderCallback, and the latter can
 * break the transfer off before the body arrives. The download calls clear m_lastRange first and
 * getBody fills it, so its content must be read before the next download. Handle and m_lastRange
 * are shared without a lock, so one object serves one request at a time.
 */
#include "download/CLibcurlTool.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>

#include "base/HttpHeader.h"
#include "base/Numbers.h"
#include "download/CDownloadThread.h"
#include "download/EngineLimits.h"
#include "logging/Logging.h"
#include "net/CappedBody.h"
#include "net/EasyHandle.h"
#include "net/RetryAfter.h"
#include "net/TextTransfer.h"
#include "net/TransferPolicy.h"

namespace {

constexpr const char* kUserAgentHeader =
    "User-Agent:Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/62.0.3202.75 Safari/537.36";

// The engine's own choice on top of the shared policy: one connection per worker, header names
// as the server writes them.
CURLcode UseHttp11(CURL* curl, CURLcode code) {
  // An earlier failure passes through untouched, so the caller sees the first error of the setup
  // chain and not the result of a later option.
  return code == CURLE_OK ? curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1)
                          : code;
}

}  // namespace

// A failed curl_easy_init leaves the handle null instead of throwing; the request methods test for
// that and return CURLE_FAILED_INIT.
CLibcurlTool::CLibcurlTool() : m_pCurl(curl_easy_init()) {}

CLibcurlTool::~CLibcurlTool() {
  if (m_pCurl != nullptr) curl_easy_cleanup(m_pCurl);
}

CURLcode CLibcurlTool::httpDownloadContent(const char* url, int64_t start, int64_t end,
                                           CDownloadThread* thread) {
  // HTTP ranges include both ends: start 0 and end 499 give "0-499", which asks for 500 bytes.
  std::string range = std::to_string(start) + "-" + std::to_string(end);
  CDownloadTask* task = thread != nullptr ? thread->currentTask() : nullptr;
  VQ_LOG << " Request Range: (" << (task != nullptr ? task->TaskId.load() : 0) << ", "
         << (end - start) << ") " << range;
  // Cleared before the handle check, so that even an early return cannot leave the previous
  // request's status or wait time behind.
  m_lastRange = RangeAnswer();
  if (m_pCurl == nullptr) {
    VQ_LOG << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  return getBody(url, range, GetEngineLimits().rangeTimeoutSec, 0, thread);
}

CURLcode CLibcurlTool::httpDownloadWhole(const char* url, int64_t contentLength,
                                         CDownloadThread* thread) {
  CDownloadTask* task = thread != nullptr ? thread->currentTask() : nullptr;
  VQ_LOG << " Request Whole: (" << (task != nullptr ? task->TaskId.load() : 0) << ", "
         << contentLength - 1 << ") 0-" << contentLength - 1;
  m_lastRange = RangeAnswer();
  if (m_pCurl == nullptr) {
    VQ_LOG << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  const EngineLimits limits = GetEngineLimits();
  // The whole package may take long; what ends it is a speed below the floor for the range
  // time limit, and in any case its size at that speed.
  const int64_t floor = std::max<int64_t>(1, limits.speedFloorBytesPerSec);
  // With a 30 second range limit, a floor of 1000 bytes a second and a body of 1000000 bytes this
  // gives 30 + 1000 + 1 = 1031 seconds. The floor is at least 1, so the division is defined, and a
  // negative length counts as 0.
  const int64_t most = limits.rangeTimeoutSec + std::max<int64_t>(contentLength, 0) / floor + 1;
  // long has 32 bits on some platforms, so the sum is capped before the cast can cut it.
  const long timeout = static_cast<long>(std::min<int64_t>(most, LONG_MAX));
  return getBody(url, std::string(), timeout, static_cast<long>(floor), thread);
}

CURLcode CLibcurlTool::getBody(const char* url, const std::string& range, long timeoutSec,
                               long lowSpeedBytesPerSec, CDownloadThread* thread) {
  const EngineLimits limits = GetEngineLimits();
  // Options stay on a handle between requests. Without the reset, the NOBODY of an earlier
  // getHeader or the range of an earlier download would still apply here. Live connections survive
  // the reset and can be reused.
  curl_easy_reset(m_pCurl);
  CURLcode code = net::ApplyTransferPolicy(
      m_pCurl, url, {.connectTimeoutSec = limits.rangeConnectTimeoutSec, .timeoutSec = timeoutSec});
  code = UseHttp11(m_pCurl, code);
  // A ranged GET passes 0 and relies on its total time limit alone. For a whole body, libcurl
  // gives up with a timeout error once the speed stays below the limit for rangeTimeoutSec.
  if (code == CURLE_OK && lowSpeedBytesPerSec > 0) {
    code = curl_easy_setopt(m_pCurl, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytesPerSec);
    if (code == CURLE_OK)
      code = curl_easy_setopt(m_pCurl, CURLOPT_LOW_SPEED_TIME, limits.rangeTimeoutSec);
  }
  // libcurl keeps just the pointer to this list, so the list has to live until the transfer is
  // over. URL and range strings are copied by libcurl.
  net::HeaderList headers(curl_slist_append(nullptr, kUserAgentHeader));
  if (code == CURLE_OK) {
    curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(m_pCurl, CURLOPT_URL, url);
    if (!range.empty()) curl_easy_setopt(m_pCurl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &downloadFunc);
    // Body and header callbacks receive the same worker, which lets what HeaderCallback notes
    // about the answer reach the code that takes the body.
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, thread);
    curl_easy_setopt(m_pCurl, CURLOPT_HEADERFUNCTION, &CLibcurlTool::HeaderCallback);
    curl_easy_setopt(m_pCurl, CURLOPT_HEADERDATA, thread);
    code = curl_easy_perform(m_pCurl);
    // Read whatever the result of the transfer, because a broken-off or refused request may still
    // have brought a status and a Retry-After. If the setup failed before the transfer, both keep
    // their cleared values.
    curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &m_lastRange.status);
    m_lastRange.retryAfter = net::LastRetryAfter(m_pCurl);
  }
  // The header list must not outlive the request that uses it.
  curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, nullptr);
  if (code != CURLE_OK) figureError(code);
  return code;
}

CURLcode CLibcurlTool::getHeader(const char* url, std::string& headers, long& responseCode) {
  // Both outputs get a defined value before the first possible return, so a caller never sees the
  // result of an earlier probe.
  headers.clear();
  responseCode = 0;
  if (m_pCurl == nullptr) {
    VQ_LOG << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  const EngineLimits limits = GetEngineLimits();
  curl_easy_reset(m_pCurl);
  net::CappedBody text(kMaxProbeHeaderBytes);
  CURLcode code = net::ApplyTransferPolicy(
      m_pCurl, url,
      {.connectTimeoutSec = limits.probeConnectTimeoutSec, .timeoutSec = limits.probeTimeoutSec});
  code = UseHttp11(m_pCurl, code);
  if (code == CURLE_OK) code = curl_easy_setopt(m_pCurl, CURLOPT_URL, url);
  // NOBODY makes this a HEAD request: the headers arrive and no body follows.
  if (code == CURLE_OK) code = curl_easy_setopt(m_pCurl, CURLOPT_NOBODY, 1L);
  if (code == CURLE_OK) code = text.AttachHeaders(m_pCurl);
  if (code == CURLE_OK) {
    // Result gets the transfer's own code and can replace it when the text went past the cap; the
    // outputs are then filled on failure too, so the code has to be checked before headers is
    // trusted.
    code = text.Result(curl_easy_perform(m_pCurl));
    curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &responseCode);
    headers = text.Take();
  }
  if (code != CURLE_OK) figureError(code);
  return code;
}

// Without a handle, body keeps its old content; otherwise it is replaced, even when the returned
// code is an error.
CURLcode CLibcurlTool::httpGet(const char* url, std::string& body) {
  if (m_pCurl == nullptr) {
    VQ_LOG << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  net::TextAnswer answer = net::FetchText(m_pCurl, {.url = url});
  body = std::move(answer.body);
  return answer.code;
}

// The texts are keyed by libcurl's numeric codes. A number without a case of its own, 0 included,
// falls to the default, so 35 reads " Curl Else Error: 35".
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

// libcurl calls this once per header line. Returning total accepts the line; returning 0 for a
// line makes libcurl end the transfer with CURLE_WRITE_ERROR.
size_t CLibcurlTool::HeaderCallback(char* buffer, size_t size, size_t nitems, void* userdata) {
  const size_t total = size * nitems;
  auto* worker = static_cast<CDownloadThread*>(userdata);
  CDownloadTask* task = worker != nullptr ? worker->currentTask() : nullptr;
  if (buffer == nullptr || task == nullptr) return total;
  // The buffer is not null-terminated, so the length has to come from total.
  const std::string line(buffer, total);
  if (line.rfind("HTTP/", 0) == 0) {  // a new response of the redirect chain
    // The status number after the first blank; none reads as 0.
    const size_t blank = std::min(line.find(' '), line.size());
    worker->beginResponse(base::LeadingInt<long>(std::string_view(line).substr(blank)));
  }
  // Without a known package size there is nothing to compare an answer with, so the fields are
  // skipped. The status line above has already reached the worker by then.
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
        // The data centre goes in front and the cache status behind, so either header order gives
        // the same text: "FRA" and "HIT" become "FRA/HIT". A trace equal to CdnResult is emptied.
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
  if (field->Is("Content-Length")) {
    worker->noteContentLength(base::LeadingInt<int64_t>(field->value));
    return total;
  }
  // A changed package must never be stitched into an old plan.
  if (field->Is("Content-Range")) {
    const std::string_view value = field->value;
    // The total stands behind the last slash: "bytes 0-499/1234" gives 1234. Without a slash no
    // total can be compared, so the answer is refused.
    const size_t slash = value.rfind('/');
    if (slash == std::string_view::npos) {
      VQ_LOG << " HeaderCallback error2: " << line;
      return 0;
    }
    const int64_t totalSize = base::LeadingInt<int64_t>(value.substr(slash + 1));
    // ContentLength is not 0 here, so a total given as "*", which has no number to read, counts as
    // a mismatch too.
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
