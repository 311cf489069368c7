// Well-known folders of this machine. Every folder can be moved by an environment variable
// (listed beside each function) so tests and demos run inside a sandbox.
#pragma once

#include <string>

#include "platform/PrivateFolder.h"

namespace platform {

// Folder for temporary working files, always ending in "/".
// $VQ_TEMP_DIR, else $TMPDIR, else /var/tmp (on disk and kept across reboots).
std::string TempPath();

// Canonical ("long") form of an existing path; the input unchanged when it cannot be resolved.
// A trailing "/" of the input is kept.
std::string LongPath(const std::string& path);

// Folder for installed programs: $VQ_PROGRAM_DIR, else /opt as root,
// else $XDG_DATA_HOME (default ~/.local/share). No trailing "/".
std::string ProgramFilesDir();

// The user's desktop folder: $VQ_DESKTOP_DIR, else XDG_DESKTOP_DIR from
// user-dirs.dirs, else ~/Desktop. No trailing "/".
std::string DesktopDir();

// Full path of the running executable: $VQ_EXE_PATH, else /proc/self/exe.
std::string ExecutablePath();

// Folder of the running executable, ending in "/".
std::string ExecutableDir();

// Folder for lock files and local sockets, never one another user can create first or write
// (a lock or socket there could be taken over by someone else): $VQ_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR, each only when it is a folder of ours that neither group nor others can
// write (made with mode 0700 when absent); else the private folder /tmp/vq-<uid>, or, when
// that one is taken, a private folder beside it (PrivateFolderIn). Never /tmp itself. No
// trailing "/"; "" when no such folder can be made (lock files and sockets then fail to open).
std::string RuntimeDir();

// The choice RuntimeDir makes, with the shared folder of the private default given (RuntimeDir
// passes /tmp): the folder and, when a variable's folder or the expected
// private folder was passed over, why.
PrivateFolder ChooseRuntimeDir(const std::string& shared_parent);

// The user's home folder: $HOME, else the password database entry.
std::string HomeDir();

// Creates the folder with all missing parents. True when it exists afterwards (a file of that
// name does not count).
bool CreateDirectories(const std::string& path);

}  // namespace platform
