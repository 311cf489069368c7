// The maintainer's command-line tool: one executable, one subcommand per source file.
// A subcommand registers itself with a static object in its own file:
//   static const vqtool::Registration kFetch{"fetch", "URL FILE", "download a package", &RunFetch};
// and its file is added to the source list in tools/CMakeLists.txt.
#pragma once

#include <string>
#include <vector>

namespace vqtool {

// argv holds the arguments after the subcommand's name. Returns the process exit code.
using SubcommandFn = int (*)(const std::vector<std::string>& args);

struct Subcommand {
  const char* name;
  const char* usage;    // arguments, e.g. "URL FILE"
  const char* summary;  // one line
  SubcommandFn run;
};

struct Registration {
  Registration(const char* name, const char* usage, const char* summary, SubcommandFn run);
};

const std::vector<Subcommand>& Subcommands();

// Shared set-up of the tool's engine use: log lines go to $VQ_TOOL_LOG (else nowhere), and the
// engine's events stay inside the tool.
void QuietEngine();

// Exit codes shared by the subcommands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

}  // namespace vqtool
