// Processes: start with an argv (never through a shell), wait with a time limit, enumerate,
// image path, terminate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct SpawnOptions {
  std::string working_dir;  // empty: inherit
  bool as_desktop_user =
      false;  // when root on behalf of a desktop user (PKEXEC_UID/SUDO_UID), drop to that user
  bool detach = false;  // own session; the child outlives us and is reaped by init
};

// Starts argv[0] (a full path or a name looked up in PATH) with the given arguments.
// Returns the pid, or -1 when the program could not be started (missing, not executable, bad
// working folder); errno then tells why (ENOENT for a missing program, like error 2 of Windows).
// Each argv item reaches the child unchanged: no shell, no quoting rules. The child inherits the
// environment and the standard streams, none of our other descriptors (every descriptor above 2
// is closed in the child, whether or not it was opened close-on-exec), no blocked signals. A
// detached child is reaped in the background: do not WaitProcess it. With as_desktop_user the child
// also gets that user's HOME, USER, LOGNAME and, when present, XDG_RUNTIME_DIR and session bus
// address.
int SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Marks every descriptor of this process that has the file at path open as close-on-exec (a
// file a library opened without the flag, such as the log file). Returns how many were marked.
int MarkCloseOnExec(const std::string& path);

// Opens a socket (socket(2)'s arguments) that programs we start never inherit: it carries
// close-on-exec from the start. Returns the descriptor, or -1 with errno set.
int OpenSocketCloseOnExec(int family, int type, int protocol);

enum class WaitResult { kExited, kTimeout, kFailed };
// Waits up to timeout_ms (negative: forever) for a child started by SpawnProcess.
// On kExited, *exit_code holds the exit status (128 + signal number for a signal).
WaitResult WaitProcess(int pid, int timeout_ms, int* exit_code = nullptr);

// Leaves a child started by SpawnProcess to end on its own: once it ends it is reaped in the
// background, so it never lingers as a zombie. The caller does not wait; do not WaitProcess it
// afterwards.
void ReapWhenEnded(int pid);

struct ProcessEntry {
  int pid = 0;
  // File name of the executable, e.g. "firefox-bin": /proc/<pid>/comm, completed from argv[0]
  // or the image path when the kernel cut it at 15 bytes.
  std::string name;
};
// A snapshot of the running processes, in pid order. Like a Windows snapshot, the first entry
// stands for the idle task ({0, "[idle]"}); real processes follow. Ended but unreaped
// processes (zombies) may be listed; their image path is "".
std::vector<ProcessEntry> ListProcesses();

// Full path of the process's executable image; "" when it cannot be read.
std::string ProcessImagePath(int pid);
// True while the process exists and has not ended (a zombie is not alive).
bool ProcessAlive(int pid);
// Ends the process (SIGKILL). True when the signal was delivered. Ids <= 0 are refused.
bool TerminateProcess(int pid);
int CurrentProcessId();

}  // namespace platform
