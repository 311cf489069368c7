// Process and system utilities: launching the installed product, finding (and ending) processes
// by their image path, the .NET Framework requirement check and the UTC+8 clock text. No state;
// safe from any thread.
#pragma once

#include <array>
#include <chrono>
#include <string>

namespace FuntionImpl {

// Launches the product. command is the executable's full path in double quotes. With an admin
// flag other than 0 the product starts directly with our rights, in its own folder; with 0 it
// starts the way the desktop shell would start it (as the desktop user when we run as root on
// that user's behalf). Either way the program gets an argv, never a shell command line.
// 0 when launched; -1 on failure, reported with the event ("Other", "StartWindowError", code).
int StartTargetMainExe(const std::string& command, int adminFlag);

// Error code of a failed launch of path, in the system's numbering: 2 file not found, 3 folder
// not found, 5 access denied (a folder or a file without execute permission), 193 not a
// program this system can run.
int LaunchErrorCode(const std::string& path);

// Finds running processes whose image is path (compared without regard to case), optionally
// also the setup's temporary copy (same name with "tmp" in place of its last three characters,
// image path containing ".tmp"), and ends them when kill is set. Our own process is never
// matched. The id of the last process found; -1 none; -2 the process list cannot be read.
int FindProcessByFullPath(const std::string& path, bool kill, bool includeSetupCopy);

// The NetFrameworkVersion value of section [Settings] in the requirement file (INI layout);
// "" when the file or the value is missing.
std::string ReadNetFrameRequirement(const std::string& filePath);
// A version text as four numbers: split at ".", each part read as a leading decimal number,
// missing parts read as zero, parts after the fourth ignored.
std::array<long long, 4> SplitVersion(const std::string& text);
// True when local is older than need (first differing part decides).
bool IsVersionOlder(const std::string& local, const std::string& need);
// True when the product in installFolder needs a newer .NET Framework than the machine has
// (requirement file "NetFrameCheck.db" in the folder against the installed framework version).
bool WillShowNetFrameCheck(const std::string& installFolder);

// The time in UTC+8 (no daylight saving) as "%04d-%02d-%02d %02d:%02d:%02d".
std::string GetChinaTimeString();
std::string GetChinaTimeString(std::chrono::system_clock::time_point now);

}  // namespace FuntionImpl
