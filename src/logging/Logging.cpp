#include "logging/Logging.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

namespace logging {

namespace {

// The lines LogOnce has written to the logger's present destination.
std::mutex g_onceMutex;
std::set<std::string> g_loggedOnce;  // guarded by g_onceMutex

}  // namespace

void ConfigureDefaultLogger(const std::string& logFilePath) {
  FlushRepeats();
  el::Configurations conf;
  conf.setToDefault();
  conf.set(el::Level::Info, el::ConfigurationType::Format, "%datetime--[Thread](%thread) %msg");
  conf.set(el::Level::Info, el::ConfigurationType::Enabled, "true");
  conf.set(el::Level::Info, el::ConfigurationType::ToStandardOutput, "true");
  // Without a path (no safe working folder) the log goes to standard output only.
  conf.set(el::Level::Info, el::ConfigurationType::ToFile, logFilePath.empty() ? "false" : "true");
  if (!logFilePath.empty()) conf.set(el::Level::Info, el::ConfigurationType::Filename, logFilePath);

  el::Logger* logger = el::Loggers::getLogger("default");
  el::Loggers::reconfigureLogger(logger, conf);

  el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  el::Loggers::removeFlag(el::LoggingFlag::LogDetailedCrashReason);

  // Notes logged once before go to the new destination again at their next request.
  std::lock_guard<std::mutex> lock(g_onceMutex);
  g_loggedOnce.clear();
}

void FlushLogFile() {
  if (el::Logger* logger = el::Loggers::getLogger("default", false)) logger->flush();
}

void LogOnce(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(g_onceMutex);
    if (!g_loggedOnce.insert(line).second) return;
  }
  VQ_LOG << line;
}

std::string RunTimeStamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds towards the past, which keeps millis within 0 to 999 even before 1970: -0.5 s
  // gives whole = -1 s and millis = 500.
  const auto whole = floor<seconds>(when);
  const time_t time = system_clock::to_time_t(whole);
  const auto millis = duration_cast<milliseconds>(when - whole).count();
  std::tm local{};
  localtime_r(&time, &local);
  char text[40];
  // Zero-padded fixed widths make stamps sort as text in order of local time.
  std::snprintf(text, sizeof text, "%.4d%.2d%.2d%.2d%.2d%.2d%.3d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return text;
}

std::string LogFileStem(const std::string& extraDownloadUrl) {
  const size_t slash = extraDownloadUrl.rfind('/');
  const std::string name =
      slash == std::string::npos ? extraDownloadUrl : extraDownloadUrl.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string LogFilePath(const std::string& workDir, const std::string& extraDownloadUrl,
                        const std::string& stamp) {
  if (workDir.empty()) return {};  // no working folder: no log file, never one in "/"
  std::string path = workDir;
  if (path.back() != '/') path += '/';
  return path + LogFileStem(extraDownloadUrl) + "_" + stamp + ".log";
}

}  // namespace logging
