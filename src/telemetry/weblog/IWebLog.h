// The telemetry client's interface and its factory, exported from the executable under the
// names CreateExportObj and DestroyExportObj (the program that links this library must export
// its symbols, e.g. CMake ENABLE_EXPORTS).
#pragma once

class IWebLog {
 public:
  // Posts one analytics record built from a funnel JSON text (null counts as empty).
  // 0 = accepted (HTTP 200); a libcurl code on transport failure; else HTTP status - 200.
  virtual int SoftDataReport(const char* json) = 0;
  // Posts one GA4 event query. 0 = accepted (HTTP 204); -1 other status; 253 transport
  // failure; 254 empty query.
  virtual int GA4Report(const char* query) = 0;

  virtual ~IWebLog() = default;
};

extern "C" {
// A new telemetry client, or null when memory is exhausted.
__attribute__((visibility("default"))) IWebLog* CreateExportObj();
// Destroys a client made by CreateExportObj; null is allowed.
__attribute__((visibility("default"))) void DestroyExportObj(IWebLog* obj);
}
