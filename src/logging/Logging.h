// The program's one logging call: an information-level line of the logger "default".
//   VQ_LOG << " Wait exit 1";
// Messages are streamed from literal texts (which carry their own spaces) and values. Repeated
// lines are folded (RepeatFolding.h).
#pragma once

#include <easylogging++.h>

#include <chrono>
#include <string>

#include "logging/RepeatFolding.h"

#define VQ_LOG ::logging::LogLine().Stream()

namespace logging {

// Points the logger "default" at the run's log file: library defaults, then Info lines formatted
// "%datetime--[Thread](%thread) %msg" to standard output and to the file (standard output only
// for an empty path); fatal lines no longer abort the process. Lines written before this go to
// the library's default destination; the counts of lines folded until then go there too.
void ConfigureDefaultLogger(const std::string& logFilePath);

// Writes what the logger "default" holds in its buffers to its file, under the lock every line
// is written under, so it may run while other threads log. (el::Loggers::flushAll flushes the
// file streams under another lock: a flush that meets a line being written can write that line
// twice.) For readers of the log file and for the last words before the process ends.
void FlushLogFile();

// Logs the line (a VQ_LOG line) the first time this process asks for it; later requests of
// the same text log nothing until ConfigureDefaultLogger gives the log a new destination (so a
// note asked for before the log file existed reaches the file too). For notes that would
// otherwise repeat at every question (a settings file that is ignored, asked for by every
// switch).
void LogOnce(const std::string& line);

// The run's time stamp: local time as "%.4d%.2d%.2d%.2d%.2d%.2d%.3d" (year, month, day, hour,
// minute, second, millisecond; 17 digits).
std::string RunTimeStamp(std::chrono::system_clock::time_point when);
inline std::string RunTimeStamp() { return RunTimeStamp(std::chrono::system_clock::now()); }

// Name stem of the log file: the text after the last "/" of the package address up to its last
// "." ("https://host/dl/Product_Setup.exe" -> "Product_Setup"); the whole text after the last
// "/" when it holds no ".".
std::string LogFileStem(const std::string& extraDownloadUrl);

// The run's log file: workDir + "/" + stem + "_" + stamp + ".log"; "" without a workDir.
std::string LogFilePath(const std::string& workDir, const std::string& extraDownloadUrl,
                        const std::string& stamp);

}  // namespace logging
