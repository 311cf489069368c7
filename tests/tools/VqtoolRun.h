// vqtool run as a real process by the tools' tests (VQTOOL_PATH names the built program).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

// Starts the program with posix_spawn, waits for it to end, and hands back its exit code with the
// text it wrote. A result still at exitCode -1 with both texts empty means the process could not
// be started or waited for. The capture files have fixed names, so each run in a sandbox
// overwrites the last one's output.
struct ToolRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs vqtool with args, standard output and error captured in files of the sandbox.
inline ToolRun Vqtool(const vqtest::Sandbox& box, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VQTOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // These pointers lead into argv's own strings, so argv must stay unchanged until the spawn.
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const std::string outFile = box.Path("stdout.txt"), errFile = box.Path("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ToolRun run;
  if (rc != 0) return run;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  // Death by a signal becomes 128 plus its number: signal 11 gives 139, apart from the tool's own
  // small codes.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = vqtest::ReadFile(outFile);
  run.err = vqtest::ReadFile(errFile);
  return run;
}
