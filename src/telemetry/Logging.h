// The program's one logging call: an information-level line of the logger "default".
//   VQ_LOG << " Wait exit 1";
// Messages are streamed from literal texts (which carry their own spaces) and values.
#pragma once

#include <easylogging++.h>

#define VQ_LOG CLOG(INFO, "default")

namespace logging {

// Points the logger "default" at the run's log file: library defaults, then Info lines formatted
// "%datetime--[Thread](%thread) %msg" to standard output and to the file; fatal lines no longer
// abort the process. Lines written before this go to the library's default destination.
void ConfigureDefaultLogger(const std::string& log_file_path);

}  // namespace logging
