/*
 * Starts the installed product, finds or ends processes by image path, checks the framework
 * version and formats UTC+8 time. A launch spawns a detached process; if that fails,
 * LaunchErrorCode examines the path afterwards to give a number for the log and the event. The
 * framework check chains ReadNetFrameRequirement, a registry read and IsVersionOlder, which
 * compares the parts that SplitVersion yields.
 */
#include "install/FuntionImpl.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/Numbers.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "logging/Logging.h"
#include "telemetry/SingleUserLog.h"

namespace fs = std::filesystem;

namespace FuntionImpl {
namespace {

constexpr char kNetFrameKey[] = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client";

// Changes A to Z only; other bytes pass through, so accented letters in a path still compare by
// exact bytes.
std::string ToLowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return text;
}

void ReportStartError(int code) {
  CSingleUserLog::GetInstance()->AddUserLog("Other", "StartWindowError", std::to_string(code),
                                            false);
}

// Splits a command line "\"path\" args" into an argv: the quoted (or, unquoted, the whole) path,
// then the blank-separated words after the closing quote.
std::vector<std::string> CommandToArgv(const std::string& command) {
  std::vector<std::string> argv;
  std::string rest;
  if (!command.empty() && command.front() == '"') {
    const size_t close = command.find('"', 1);
    // For "/opt/app" -x the closing quote is at 9, so substr(1, 8) gives /opt/app and rest becomes
    // " -x". Without a closing quote, everything after the first one is the path.
    argv.push_back(command.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    if (close != std::string::npos) rest = command.substr(close + 1);
  } else {
    argv.push_back(command);
  }
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    const size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') ++i;
    // When only trailing blanks were left, start equals i; the test keeps an empty argument out of
    // argv.
    if (i > start) argv.push_back(rest.substr(start, i - start));
  }
  return argv;
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

int LaunchErrorCode(const std::string& path) {
  std::error_code ec;
  const fs::path p(path);
  // Tested before the file, so a missing folder gives 3 and not 2; a bare name without a folder
  // gives 3 as well. The overloads taking ec report trouble without throwing.
  if (!p.has_parent_path() || !fs::is_directory(p.parent_path(), ec)) return 3;
  const fs::file_status status = fs::status(p, ec);
  if (!fs::exists(status)) return 2;
  if (fs::is_directory(status)) return 5;
  const fs::perms perms = status.permissions();
  if ((perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) ==
      fs::perms::none)
    return 5;
  // The fallback once folder, file and execute bits check out, whatever the spawn really failed
  // on.
  return 193;
}

int StartTargetMainExe(const std::string& command, int adminFlag) {
  // Both branches start a detached process as the desktop user. This one also splits arguments off
  // the command and sets the working folder, while the other takes everything between the first
  // and last character as the path.
  if (adminFlag != 0) {
    const std::vector<std::string> argv = CommandToArgv(command);
    const std::string& path = argv.front();
    platform::SpawnOptions options;
    const size_t slash = path.rfind('/');
    // The slash is kept, so a program directly under the root gets "/" and not an empty folder.
    if (slash != std::string::npos) options.working_dir = path.substr(0, slash + 1);
    // An installer run as root for a desktop user (pkexec, sudo) starts the product as that
    // user: root's rights were for installing, never for the product's own session.
    options.as_desktop_user = true;
    options.detach = true;
    if (platform::SpawnProcess(argv, options) > 0) return 0;
    const int e = LaunchErrorCode(path);
    char line[64];
    std::snprintf(line, sizeof(line), "CreateProcess failed3 (%d)", e);
    VQ_LOG << line;
    ReportStartError(e);
    return -1;
  }
  // Drops the first and last character, which must be the quotes: a quoted /opt/app has 10
  // characters and substr(1, 8) restores it. Text shorter than two characters gives an empty path,
  // reported below as 2.
  const std::string path = command.size() >= 2 ? command.substr(1, command.size() - 2) : "";
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) {
    VQ_LOG << " CreateProcess failed1 (" << 2 << ")";
    ReportStartError(2);
    return -1;
  }
  platform::SpawnOptions options;
  options.as_desktop_user = true;
  options.detach = true;
  if (platform::SpawnProcess({path}, options) > 0) return 0;
  const int code = LaunchErrorCode(path);
  VQ_LOG << " CreateProcess failed2 (" << code << ")";
  ReportStartError(code);
  return -1;
}

int FindProcessByFullPath(const std::string& path, bool kill, bool includeSetupCopy) {
  const size_t slash = path.rfind('/');
  const std::string name = ToLowerAscii(slash == std::string::npos ? path : path.substr(slash + 1));
  std::string copyName;
  // setup.exe becomes setup.tmp; a name shorter than three characters becomes just "tmp".
  if (includeSetupCopy) copyName = name.substr(0, name.size() >= 3 ? name.size() - 3 : 0) + "tmp";
  const std::string target = ToLowerAscii(path);
  const int own = platform::CurrentProcessId();

  const std::vector<platform::ProcessEntry> entries = platform::ListProcesses();
  if (entries.empty()) return -2;
  int result = -1;
  // The first entry stands for the idle task, as in a system snapshot.
  for (size_t i = 1; i < entries.size(); ++i) {
    const platform::ProcessEntry& entry = entries[i];
    const std::string entryName = ToLowerAscii(entry.name);
    // Names are compared first, so the image path is looked up only for likely entries.
    if (entryName != name && !(includeSetupCopy && entryName == copyName)) continue;
    VQ_LOG << " Find proc: " << entry.pid;
    if (entry.pid == own) continue;
    const std::string image = platform::ProcessImagePath(entry.pid);
    VQ_LOG << " Get proc info: " << image.size() << ", " << image.size();
    if (image.empty()) continue;
    // With includeSetupCopy, an entry under the original name also matches when its image path
    // contains ".tmp". That test respects case; the full path comparison does not.
    const bool match = ToLowerAscii(image) == target ||
                       (includeSetupCopy && image.find(".tmp") != std::string::npos);
    if (!match) continue;
    // Set before the kill, so the id is returned even when the process could not be ended.
    result = entry.pid;
    if (kill) {
      const bool ended = platform::TerminateProcess(entry.pid);
      // A signal that cannot be delivered means we may not end that process: access denied.
      VQ_LOG << " Kill proc: " << (ended ? 1 : 0) << ", " << (ended ? 0 : 5);
    }
    // Without the setup copy the first match ends the search. With it the scan goes on, so several
    // processes may be ended and the last id is the one returned.
    if (!includeSetupCopy) break;
  }
  return result;
}

std::string ReadNetFrameRequirement(const std::string& filePath) {
  std::ifstream in(filePath, std::ios::binary);
  if (!in.is_open()) return std::string();
  bool inSettings = false;
  for (std::string line; std::getline(in, line);) {
    // The rest of an overlong line is dropped, not read as a line of its own.
    if (line.size() > 1023) line.resize(1023);
    if (line.size() < 3) continue;
    // Ends the search even if [Settings] has not appeared yet, so that section must come first.
    // Other section headings do not end it.
    if (line.find("[Text]") != std::string::npos) break;
    if (line.find("[Settings]") != std::string::npos) {
      inSettings = true;
      continue;
    }
    if (!inSettings) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Only the key is trimmed; the value keeps its blanks and, in a file with CRLF line ends, the
    // carriage return.
    if (Trim(line.substr(0, eq)) == "NetFrameworkVersion") return line.substr(eq + 1);
  }
  return std::string();
}

// "4.8" gives {4, 8, 0, 0} and "4.7.03190" gives {4, 7, 3190, 0}; empty text gives four zeros.
std::array<long long, 4> SplitVersion(const std::string& text) {
  std::array<long long, 4> parts{0, 0, 0, 0};
  size_t start = 0;
  for (size_t i = 0; i < parts.size() && start <= text.size(); ++i) {
    const size_t dot = text.find('.', start);
    // Each part read as atoi reads it, its size held to INT_MAX on either side.
    const std::string_view part = std::string_view(text).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start);
    parts[i] = std::max(base::LeadingInt<int>(part), -INT_MAX);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool IsVersionOlder(const std::string& local, const std::string& need) {
  const auto l = SplitVersion(local);
  const auto n = SplitVersion(need);
  for (size_t i = 0; i < l.size(); ++i) {
    // Parts compare as numbers, so 4.10 is newer than 4.8, which text order would reverse.
    if (l[i] != n[i]) return l[i] < n[i];
  }
  return false;
}

bool WillShowNetFrameCheck(const std::string& installFolder) {
  std::string folder = installFolder;
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  const std::string need = ReadNetFrameRequirement(folder + "/NetFrameCheck.db");
  if (need.empty()) return false;
  // A missing Version value becomes empty text, which splits into four zeros and so is older than
  // a need such as 4.8.
  const std::string local =
      platform::RegGetString(platform::RegRoot::kLocalMachine, kNetFrameKey, "Version")
          .value_or("");
  VQ_LOG << " LocalNetFrame: " << local << ", NeedNetFrame: " << need;
  return IsVersionOlder(local, need);
}

std::string GetChinaTimeString(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Shifts the instant by eight hours and reads it as a calendar time, so no time zone data is
  // needed: 20:30 UTC on 1 May prints as 04:30 on 2 May.
  const auto local = floor<seconds>(now) + hours(8);
  // floor rounds down even before 1970, which keeps the time of day from going negative.
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{local - day};
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

std::string GetChinaTimeString() { return GetChinaTimeString(std::chrono::system_clock::now()); }

}  // namespace FuntionImpl
