// Flow error codes: the short labels ("DL" and three digits) of the failures along the install
// flow. A code is reported as the analytics event ("Other", "FlowError", code), queued (the
// caller never waits); the funnel also turns that event into a numbered error record.
//
// kFlowErrorTable below is the one list of the codes. Every layer that raises one includes this
// header (the download engine, the configuration query, the install flow, the process entry),
// so it lives at the telemetry layer, where the event goes out. Which code a download result
// reports is a column of the download results' table (download/DownloadTypes.h), checked there
// against this one at compile time. docs/internals/flow-errors.md shows this table; a test
// compares the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

inline constexpr char kFlowErrorCategory[] = "Other";
inline constexpr char kFlowErrorAction[] = "FlowError";

// One enumerator per code, in table order. The numbers DL001, DL004 to DL007, DL018, DL020 and
// DL021 are not used.
enum class FlowError : uint8_t {
  DL002,
  DL003,
  DL008,
  DL009,
  DL010,
  DL011,
  DL012,
  DL013,
  DL014,
  DL015,
  DL016,
  DL017,
  DL019,
  DL022,
  DL023,
  DL024,
  DL025,
  DL026,
  DL027,
  DL028,
  DL029,
  DL030,
  DL031,
};

struct FlowErrorInfo {
  FlowError error;
  std::string_view code;
  std::string_view raisedBy;  // where the code is raised
  std::string_view meaning;
  std::string_view notice;  // what the main window is told, if anything
};

inline constexpr FlowErrorInfo kFlowErrorTable[] = {
    {FlowError::DL002, "DL002", "config: download-info query",
     "The configuration-service query timed out (libcurl 28).",
     "nothing; the embedded configuration is used"},
    {FlowError::DL003, "DL003", "config: download-info query",
     "The configuration service's host name did not resolve (libcurl 6).", "nothing"},
    {FlowError::DL008, "DL008", "install: pre-install checks",
     "Not enough free space on the temp drive, or on the install drive after the install path "
     "was moved.",
     "MSG_NO_ENOUGH_SPACE (shown by the check)"},
    {FlowError::DL009, "DL009", "install: pre-install checks",
     "The install folder cannot be created, or it is no safe destination (it or a folder on the "
     "way belongs to another user or can be changed by others; the reason is logged).",
     "MSG_PATH_ERROR (shown by the check)"},
    {FlowError::DL010, "DL010", "install: install thread, download attempt",
     "Download result NETWORK_NOT_ALIVE (9).", "UM_DOWNLOAD_FAILED, wParam 9"},
    {FlowError::DL011, "DL011", "install: install thread, download attempt",
     "Download result NO_SPEED_TIMEOUT (10).", "UM_DOWNLOAD_FAILED, wParam 10"},
    {FlowError::DL012, "DL012", "install: install thread, download attempt",
     "Download result GET_CONTENT_LENGTH_FAIL (6).", "UM_DOWNLOAD_FAILED, wParam 6"},
    {FlowError::DL013, "DL013", "install: install thread, package checks",
     "MD5 mismatch, signature valid; alert report MD5_Check_Fail_Cfg.",
     "nothing; the install goes on"},
    {FlowError::DL014, "DL014", "install: install thread, package checks",
     "MD5 match, signature rejected; alert report Hash_Check_Fail_Cfg.", "UM_MD5_FAILED"},
    {FlowError::DL015, "DL015", "install: install thread, package checks",
     "MD5 mismatch and signature rejected; alert report MD5_Hash_Check_Fail_Cfg.", "UM_MD5_FAILED"},
    {FlowError::DL016, "DL016", "install: installer run",
     "The installer did not end within InstallTimeout.", "UM_INSTALL_FAILED"},
    {FlowError::DL017, "DL017", "install: install thread, download attempt",
     "A download result without a code of its own.", "UM_DOWNLOAD_FAILED, wParam = the result"},
    {FlowError::DL019, "DL019", "ui: product start (Start button, start window)",
     "Launching the installed product failed.", "system message box ClickShortcutToLaunchText"},
    {FlowError::DL022, "DL022", "install: install thread, download attempt",
     "Download result TOO_MANY_REDIRECTS (13); alert report Url_Too_Many_Redirects.",
     "UM_DOWNLOAD_FAILED, wParam 13"},
    {FlowError::DL023, "DL023", "install: install thread, address choice",
     "No usable download URL (fewer than 5 characters).",
     "UM_DOWNLOAD_FAILED, wParam 14 (kNoUsableDownloadUrl)"},
    {FlowError::DL024, "DL024", "startup: install checks (Install click)",
     "The product is running.", "MSG_APP_EXIST (shown by the check)"},
    {FlowError::DL025, "DL025", "download: task-info file check",
     "The content length in the task-info file differs from the server's.",
     "nothing; the download starts afresh"},
    {FlowError::DL026, "DL026", "download: task-info file check",
     "The ranges in the task-info file do not tile the package.",
     "nothing; the download starts afresh"},
    {FlowError::DL027, "DL027", "install: install thread, download attempt",
     "Download result OPEN_LOCAL_FILE_FAIL (7).", "UM_DOWNLOAD_FAILED, wParam 7"},
    {FlowError::DL028, "DL028", "install: install thread, download attempt",
     "Download result CREATE_THREADS_EMPTY (8).", "UM_DOWNLOAD_FAILED, wParam 8"},
    {FlowError::DL029, "DL029", "install: install thread, download attempt",
     "Download result CDN_FAIL (11).", "UM_DOWNLOAD_FAILED, wParam 11"},
    {FlowError::DL030, "DL030", "install: install thread, download attempt",
     "Download result LENGTH_LESS_THAN_REMOTE (12).", "UM_DOWNLOAD_FAILED, wParam 12"},
    {FlowError::DL031, "DL031", "install: install thread, download attempt",
     "Download result LOCAL_FILE_INVALID (15).", "UM_DOWNLOAD_FAILED, wParam 15"},
};

inline constexpr size_t kFlowErrorCount = std::size(kFlowErrorTable);

// Every enumerator has its row, at its own index.
static_assert([] {
  for (size_t i = 0; i < kFlowErrorCount; ++i)
    if (static_cast<size_t>(kFlowErrorTable[i].error) != i) return false;
  return static_cast<size_t>(FlowError::DL031) + 1 == kFlowErrorCount;
}());

// The row of a code.
constexpr const FlowErrorInfo& FlowErrorRow(FlowError error) {
  return kFlowErrorTable[static_cast<size_t>(error)];
}
// The code's text ("DL023").
constexpr std::string_view FlowErrorCode(FlowError error) { return FlowErrorRow(error).code; }

// Raises a flow error: the analytics event ("Other", "FlowError", code) through the telemetry
// funnel, queued; never waits and never fails the caller.
void RaiseFlowError(FlowError error);
