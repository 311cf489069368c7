// The engine's telemetry calls and its content-length cache, both kept by the CSingleUserLog
// singleton. A maintainer's tool or a test can keep them inside the engine instead (nothing is
// sent) and watch the events the engine raises.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "telemetry/FlowErrors.h"

struct DownloadEvent {
  enum Kind { kEvent, kFunnelEx };
  Kind kind = kEvent;
  std::string category;
  std::string action;
  std::string label;  // empty for funnel events
};

using DownloadEventObserver = std::function<void(const DownloadEvent&)>;

// observer (may be empty) sees every event. forward false keeps events and the content-length
// cache out of CSingleUserLog: nothing is sent and a cache of the engine's own is used.
void SetDownloadEventRouting(DownloadEventObserver observer, bool forward);

// AddUserLog(category, action, label, bWait false).
void SendDownloadEvent(const std::string& category, const std::string& action,
                       const std::string& label);
// A flow error of the engine: the observer sees the event ("Other", "FlowError", code); when
// forwarding, RaiseFlowError sends it.
void SendDownloadFlowError(FlowError error);
// AddUserLog_funnelEx(category, action, no extra entries, bWait false, not a tool-kit event).
void SendDownloadFunnelEx(const std::string& category, const std::string& action);

// The content-length cache: an empty URL or a length outside 1 .. kMaxPackageSize (one the
// engine would refuse) is not stored; unknown gives 0.
void SaveContentLength(const std::string& url, int64_t length);
int64_t FindContentLength(const std::string& url);
// Forgets the engine's own cache (tests).
void ClearLocalContentLengths();
