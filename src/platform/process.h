// Processes: start with an argv (never through a shell), wait with a time limit, enumerate,
// image path, terminate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct SpawnOptions {
  std::string working_dir;    // empty: inherit
  bool as_desktop_user = false;  // when root on behalf of a desktop user (PKEXEC_UID/SUDO_UID), drop to that user
  bool detach = false;        // own session; the child outlives us and is reaped by init
};

// Starts argv[0] (a full path or a name looked up in PATH) with the given arguments.
// Returns the pid, or -1 when the program could not be started.
int SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});

enum class WaitResult { kExited, kTimeout, kFailed };
// Waits up to timeout_ms (negative: forever) for a child started by SpawnProcess.
// On kExited, *exit_code holds the exit status (128 + signal number for a signal).
WaitResult WaitProcess(int pid, int timeout_ms, int* exit_code = nullptr);

struct ProcessEntry {
  int pid = 0;
  std::string name;  // short name (/proc/<pid>/comm)
};
std::vector<ProcessEntry> ListProcesses();

// Full path of the process's executable image; "" when it cannot be read.
std::string ProcessImagePath(int pid);
bool ProcessAlive(int pid);
// Ends the process (SIGKILL). True when the signal was delivered.
bool TerminateProcess(int pid);
int CurrentProcessId();

}  // namespace platform
