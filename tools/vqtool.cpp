// vqtool: entry point and subcommand table.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "Subcommand.h"
#include "download/DownloadEvents.h"
#include "logging/Logging.h"
#include "platform/EnvironmentSettings.h"

namespace vqtool {

namespace {
// A function-local static is built on first use, so a Registration in another source file can add
// to the table during static initialisation, whatever order the files are initialised in. A plain
// global vector might not be constructed yet.
std::vector<Subcommand>& Table() {
  static std::vector<Subcommand> table;
  return table;
}

void PrintUsage(std::ostream& out) {
  out << "usage: vqtool SUBCOMMAND [ARGS]\n\nsubcommands:\n";
  for (const Subcommand& sub : Table()) {
    out << "  " << sub.name << " " << sub.usage << "\n      " << sub.summary << "\n";
  }
}
}  // namespace

// Runs before main for the namespace-scope constants of the command files, so the order of the
// usage list follows link and initialisation order and isn't sorted.
Registration::Registration(const char* name, const char* usage, const char* summary,
                           SubcommandFn run) {
  Table().push_back(Subcommand{name, usage, summary, run});
}

const std::vector<Subcommand>& Subcommands() { return Table(); }

// Keeps log lines off standard output, which carries the command's result. Logging is disabled
// altogether unless the kToolLog variable names a file; an empty value counts as unset.
void QuietEngine() {
  el::Configurations conf;
  conf.setToDefault();
  conf.set(el::Level::Global, el::ConfigurationType::ToStandardOutput, "false");
  const char* logFile = std::getenv(platform::env::kToolLog);
  if (logFile != nullptr && *logFile != '\0') {
    conf.set(el::Level::Global, el::ConfigurationType::Format, "%datetime--[Thread](%thread) %msg");
    conf.set(el::Level::Global, el::ConfigurationType::ToFile, "true");
    conf.set(el::Level::Global, el::ConfigurationType::Filename, logFile);
  } else {
    conf.set(el::Level::Global, el::ConfigurationType::ToFile, "false");
    conf.set(el::Level::Global, el::ConfigurationType::Enabled, "false");
  }
  el::Loggers::reconfigureLogger(el::Loggers::getLogger("default"), conf);
  SetDownloadEventRouting({}, false);
}

}  // namespace vqtool

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is not read when it is missing.
  if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    vqtool::PrintUsage(argc < 2 ? std::cerr : std::cout);
    return argc < 2 ? vqtool::kExitUsage : vqtool::kExitOk;
  }
  for (const vqtool::Subcommand& sub : vqtool::Subcommands()) {
    if (std::strcmp(sub.name, argv[1]) != 0) continue;
    // For "vqtool md5 a.bin", argc is 3 and args holds just "a.bin".
    std::vector<std::string> args(argv + 2, argv + argc);
    curl_global_init(CURL_GLOBAL_ALL);
    // The exit code is held so that the flush and curl's cleanup still run after the command
    // returns.
    int code = sub.run(args);
    logging::FlushRepeats();
    curl_global_cleanup();
    return code;
  }
  std::cerr << "vqtool: unknown subcommand '" << argv[1] << "'\n";
  vqtool::PrintUsage(std::cerr);
  return vqtool::kExitUsage;
}
