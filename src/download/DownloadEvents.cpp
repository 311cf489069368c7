/*
 * Routes the engine's telemetry events and content-length cache either to CSingleUserLog or to
 * state held here, according to one switch that starts as forwarding with no observer. The send
 * functions take the observer and the switch together under g_lock, then call out after releasing
 * it, observer first. The content-length functions consult the same switch, so a length saved
 * under one routing is not looked up under the other.
 */
#include "download/DownloadEvents.h"

#include <map>
#include <mutex>

#include "download/DownloadTypes.h"
#include "telemetry/SingleUserLog.h"

namespace {
std::mutex g_lock;
DownloadEventObserver g_observer;
bool g_forward = true;
std::map<std::string, int64_t> g_lengths;  // used when not forwarding

// Copies the observer instead of calling it, so it runs without g_lock and may itself call these
// functions; the mutex is not recursive. A send that already took its copy can still reach the old
// observer after SetDownloadEventRouting returns. Callers that need only the switch pass null.
bool Forwarding(DownloadEventObserver* observer) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (observer != nullptr) *observer = g_observer;
  return g_forward;
}
}  // namespace

void SetDownloadEventRouting(DownloadEventObserver observer, bool forward) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_observer = std::move(observer);
  g_forward = forward;
}

void SendDownloadEvent(const std::string& category, const std::string& action,
                       const std::string& label) {
  DownloadEventObserver observer;
  bool forward = Forwarding(&observer);
  if (observer) observer(DownloadEvent{DownloadEvent::kEvent, category, action, label});
  if (forward) CSingleUserLog::GetInstance()->AddUserLog(category, action, label, false);
}

void SendDownloadFlowError(FlowError error) {
  DownloadEventObserver observer;
  bool forward = Forwarding(&observer);
  if (observer) {
    observer(DownloadEvent{DownloadEvent::kEvent, kFlowErrorCategory, kFlowErrorAction,
                           std::string(FlowErrorCode(error))});
  }
  if (forward) RaiseFlowError(error);
}

void SendDownloadFunnelEx(const std::string& category, const std::string& action) {
  DownloadEventObserver observer;
  bool forward = Forwarding(&observer);
  if (observer) observer(DownloadEvent{DownloadEvent::kFunnelEx, category, action, ""});
  if (forward) {
    CSingleUserLog::GetInstance()->AddUserLog_funnelEx(
        category, action, std::map<std::string, std::string>{}, false, false);
  }
}

void SaveContentLength(const std::string& url, int64_t length) {
  // A size the engine refuses is not kept: the next probe of the address asks the server again.
  if (length < 1 || length > kMaxPackageSize) return;
  if (Forwarding(nullptr)) {
    CSingleUserLog::GetInstance()->saveContentLength(url, length);
    return;
  }
  if (url.empty() || length == 0) return;
  std::lock_guard<std::mutex> lock(g_lock);
  g_lengths[url] = length;
}

int64_t FindContentLength(const std::string& url) {
  if (Forwarding(nullptr)) return CSingleUserLog::GetInstance()->findContentLength(url);
  if (url.empty()) return 0;
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_lengths.find(url);
  // 0 can stand for unknown because lengths below 1 are never stored.
  return it == g_lengths.end() ? 0 : it->second;
}

void ClearLocalContentLengths() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_lengths.clear();
}
