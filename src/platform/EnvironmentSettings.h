// Every environment variable the program reads, in one list. The program's own settings
// (VQ_*) each move one folder, file, store or service address away from its built-in default,
// so tests and demos run in a sandbox; the code that reads one takes its name from here. The
// system variables the program consults are listed too. README.md describes the settings in its
// tables; the tests check that the list is complete and that the sandbox covers every entry.
#pragma once

namespace platform::env {

// --- Folders, files and machine facts (platform layer) ---------------------------------------
inline constexpr char kTempDir[] = "VQ_TEMP_DIR";
inline constexpr char kProgramDir[] = "VQ_PROGRAM_DIR";
inline constexpr char kDesktopDir[] = "VQ_DESKTOP_DIR";
inline constexpr char kExePath[] = "VQ_EXE_PATH";
inline constexpr char kRuntimeDir[] = "VQ_RUNTIME_DIR";
inline constexpr char kRegistryMachineDir[] = "VQ_REGISTRY_MACHINE_DIR";
inline constexpr char kRegistryUserDir[] = "VQ_REGISTRY_USER_DIR";
inline constexpr char kMountsFile[] = "VQ_MOUNTS_FILE";
inline constexpr char kSysfsDir[] = "VQ_SYSFS_DIR";
inline constexpr char kOsRelease[] = "VQ_OS_RELEASE";
inline constexpr char kUrlOpener[] = "VQ_URL_OPENER";
inline constexpr char kNetworkAlive[] = "VQ_NETWORK_ALIVE";
inline constexpr char kRootUuid[] = "VQ_ROOT_UUID";
inline constexpr char kSkinArchive[] = "VQ_SKIN_ARCHIVE";
inline constexpr char kScreenshotDir[] = "VQ_SCREENSHOT_DIR";
inline constexpr char kStartupTimes[] = "VQ_STARTUP_TIMES";

// --- Window kit ------------------------------------------------------------------------------
inline constexpr char kKitScreen[] = "VQ_KIT_SCREEN";

// --- Services and trust (settings layer) -----------------------------------------------------
inline constexpr char kConfigHost[] = "VQ_CONFIG_HOST";
// Independent of kConfigHost: a sandbox that sets only one of the two leaves the other host at its
// built-in default.
inline constexpr char kConfigHostCn[] = "VQ_CONFIG_HOST_CN";
inline constexpr char kAlertUrl[] = "VQ_ALERT_URL";
inline constexpr char kAnalyticsUrl[] = "VQ_ANALYTICS_URL";
// Separate from kAnalyticsUrl for the same reason: both must be set to keep all analytics away
// from the built-in addresses.
inline constexpr char kAnalyticsTestUrl[] = "VQ_ANALYTICS_TEST_URL";
inline constexpr char kLogUploadUrl[] = "VQ_LOG_UPLOAD_URL";
// An identifier sent along with uploads, not an address; where the logs go is decided by
// kLogUploadUrl.
inline constexpr char kLogUploadProductId[] = "VQ_LOG_UPLOAD_PRODUCT_ID";
inline constexpr char kGa4Url[] = "VQ_GA4_URL";
inline constexpr char kGa4MeasurementId[] = "VQ_GA4_MEASUREMENT_ID";
inline constexpr char kCaBundle[] = "VQ_CA_BUNDLE";
// Concerns code signatures, not TLS: the bundle for connections is kCaBundle. Setting one leaves
// the other kind of trust as it was.
inline constexpr char kSystemCaBundle[] = "VQ_SYSTEM_CA_BUNDLE";
// Adds anchors to those used for code signatures, where kSystemCaBundle changes which bundle they
// are taken from.
inline constexpr char kSigningAnchors[] = "VQ_SIGNING_ANCHORS";

// --- The maintainer's tool (vqtool) ----------------------------------------------------------
inline constexpr char kDlStallMs[] = "VQ_DL_STALL_MS";
inline constexpr char kDlRangeTimeoutS[] = "VQ_DL_RANGE_TIMEOUT_S";
inline constexpr char kDlProcessors[] = "VQ_DL_PROCESSORS";
// Skips the check altogether when 1, whereas kNetworkAlive dictates its result and can also force
// a missing network.
inline constexpr char kDlAssumeNetwork[] = "VQ_DL_ASSUME_NETWORK";
inline constexpr char kToolLog[] = "VQ_TOOL_LOG";

// --- The user's wishes (system variables) ----------------------------------------------------
inline constexpr char kDoNotTrack[] = "DO_NOT_TRACK";

// Sorts the variables by who defines them, which also decides where each is documented. A variable
// that the program merely consults, or that a library reads by itself, belongs under kSystem.
enum class Kind {
  kSetting,      // a setting of the program (README.md, "Environment variables")
  kToolSetting,  // a setting of vqtool only (README.md, the vqtool sections)
  kSystem,       // a variable of the system or of a library that the program consults
};

// An entry owns nothing: both pointers refer to constant text that lives as long as the program.
// The rows below are filled by position, so the order of these fields must not change alone.
struct Variable {
  const char* name;
  Kind kind;
  const char* moves;  // what the variable moves or decides
};

inline constexpr Variable kVariables[] = {
    {kTempDir, Kind::kSetting, "the temporary folder (working folders live below it)"},
    {kProgramDir, Kind::kSetting, "the program folder"},
    {kDesktopDir, Kind::kSetting, "the desktop folder"},
    {kExePath, Kind::kSetting,
     "the executable's own path (and so the folder of vq_downloader.cfg)"},
    {kRuntimeDir, Kind::kSetting, "lock files (named mutexes) and local sockets (single instance)"},
    {kRegistryMachineDir, Kind::kSetting, "the machine store (HKEY_LOCAL_MACHINE)"},
    {kRegistryUserDir, Kind::kSetting, "the user store (HKEY_CURRENT_USER)"},
    {kMountsFile, Kind::kSetting, "the mount table"},
    {kSysfsDir, Kind::kSetting, "where block devices and network interfaces are described"},
    {kOsRelease, Kind::kSetting, "the OS description"},
    {kUrlOpener, Kind::kSetting, "the program that opens web pages (and folders)"},
    {kNetworkAlive, Kind::kSetting, "1 or 0 forces the network check"},
    {kRootUuid, Kind::kSetting, "the volume UUID behind the volume serial and machine id"},
    {kSkinArchive, Kind::kSetting, "a ZIP file used as the skin archive"},
    {kScreenshotDir, Kind::kSetting,
     "a folder where the installer's windows save a picture of each page they show"},
    {kStartupTimes, Kind::kSetting,
     "set: the installer prints the time of each start-up step to stderr at its first frame"},
    {kKitScreen, Kind::kSetting, "the screen (WxH) the offscreen window host centres windows in"},
    {kConfigHost, Kind::kSetting, "the configuration-service host (and the test alert host)"},
    {kConfigHostCn, Kind::kSetting, "the configuration-service host of the regional sites"},
    {kAlertUrl, Kind::kSetting, "the alert service"},
    {kAnalyticsUrl, Kind::kSetting, "the analytics collector"},
    {kAnalyticsTestUrl, Kind::kSetting, "the test analytics collector"},
    {kLogUploadUrl, Kind::kSetting, "the log-upload service"},
    {kLogUploadProductId, Kind::kSetting, "the product id logs are uploaded under"},
    {kGa4Url, Kind::kSetting, "the GA4 collection endpoint"},
    {kGa4MeasurementId, Kind::kSetting, "the GA4 measurement id"},
    {kCaBundle, Kind::kSetting, "the CA bundle trusted for TLS"},
    {kSystemCaBundle, Kind::kSetting, "the system CA bundle used as code-signing trust anchors"},
    {kSigningAnchors, Kind::kSetting, "extra PEM anchors trusted for code signatures"},
    {kDlStallMs, Kind::kToolSetting, "vqtool fetch: the stall limit"},
    {kDlRangeTimeoutS, Kind::kToolSetting, "vqtool fetch: the time limit of one range request"},
    {kDlProcessors, Kind::kToolSetting,
     "vqtool fetch: the processor count behind the worker count"},
    {kDlAssumeNetwork, Kind::kToolSetting, "vqtool fetch: 1 skips the network presence check"},
    {kToolLog, Kind::kToolSetting, "vqtool: the file of the engine's log lines"},
    {"TMPDIR", Kind::kSystem, "the temporary folder when VQ_TEMP_DIR is unset"},
    {"HOME", Kind::kSystem, "the home folder (desktop, program and store defaults)"},
    {"XDG_CONFIG_HOME", Kind::kSystem, "user-dirs.dirs and the default store folders"},
    {"XDG_DATA_HOME", Kind::kSystem, "the default program folder of a user"},
    {"XDG_RUNTIME_DIR", Kind::kSystem,
     "the runtime folder when VQ_RUNTIME_DIR is unset; the session bus"},
    {"PATH", Kind::kSystem, "where programs started by name are found"},
    {"LANGUAGE", Kind::kSystem, "the UI language"},
    {"LC_ALL", Kind::kSystem, "the UI language"},
    {"LC_MESSAGES", Kind::kSystem, "the UI language"},
    {"LANG", Kind::kSystem, "the UI language"},
    {"DISPLAY", Kind::kSystem, "whether a display is there (screen metrics)"},
    {"GDK_GL", Kind::kSystem, "GTK's OpenGL switches; unset: GL stays off while GTK starts"},
    {"WAYLAND_DISPLAY", Kind::kSystem, "whether a display is there (screen metrics)"},
    {"DBUS_SESSION_BUS_ADDRESS", Kind::kSystem, "the session bus (file manager)"},
    {"PKEXEC_UID", Kind::kSystem, "the desktop user a root process acts for"},
    {"SUDO_UID", Kind::kSystem, "the desktop user a root process acts for"},
    {"http_proxy", Kind::kSystem, "libcurl: the HTTP proxy"},
    {"https_proxy", Kind::kSystem, "libcurl: the HTTPS proxy"},
    {"HTTP_PROXY", Kind::kSystem, "libcurl: the HTTP proxy (some builds)"},
    {"HTTPS_PROXY", Kind::kSystem, "libcurl: the HTTPS proxy"},
    {"ALL_PROXY", Kind::kSystem, "libcurl: the proxy of every protocol"},
    {"all_proxy", Kind::kSystem, "libcurl: the proxy of every protocol"},
    {"NO_PROXY", Kind::kSystem, "libcurl: hosts reached without a proxy"},
    {"no_proxy", Kind::kSystem, "libcurl: hosts reached without a proxy"},
    {kDoNotTrack, Kind::kSystem,
     "anything but empty or 0: no report that the install does not need is sent"},
};

}  // namespace platform::env
