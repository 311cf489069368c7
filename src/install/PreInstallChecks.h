// The checks before the install thread starts: the product must not be running, the temp and
// install drives must have room, the install folder must be creatable, and a folder the system
// still renames at the next restart is noticed. They run on the window's thread and tell the
// user through the window's message boxes.
//
// A "drive" is the mount that holds a path: two paths are on the same drive when the same mount
// holds them (same mount point); the fixed drives are the mounts of real, non-removable block
// devices. The free bytes of a drive are read at its mount point (at the path itself when no
// mount is known for it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class IInstallWindow;

// True when no process of the product (the record's ProcessName, exact case) runs; false, after
// showing MSG_APP_EXIST, when one does. Also false (without a message box) when the process list
// cannot be read at all.
bool AppIsRunning(IInstallWindow& window);

// The checks after AppIsRunning: space (only for a record loaded from the configuration
// service), install folder creation, the pending-rename note, then the running page. True lets
// the install start; false after the check showed its message box. The install folder must be
// a safe destination (platform::UnsafeDestinationReason; else DL009 and MSG_PATH_ERROR, with the
// reason in the log); the edit box then shows it as the package gets it, and the log names it.
bool CheckDownloadEnv(IInstallWindow& window);

// 1 enough room, -1 temp drive too small, -2 install drive too small (3 x size needed when the
// install folder is on the temp drive, else 2 x size). "Too small" includes exactly as many free
// bytes as needed. free receives the free bytes of the drive that failed. A drive whose free
// space cannot be read passes. The flag has no effect.
int EnoughFreeSpace(IInstallWindow& window, bool flag, int64_t size, uint64_t& free);

// True when an entry of "PendingFileRenameOperations" (HKEY_LOCAL_MACHINE
// "SYSTEM\CurrentControlSet\Control\Session Manager") contains folder + "/" (exact case). Every
// entry is looked at, also those after an empty one (the empty target of a pending delete).
bool IsPathPendingRename(const std::string& folder);

// Rewrites the install-path edit box onto the fixed, non-USB drive with the most free space:
// that drive's mount point followed by the part of the text below its own mount point. A drive
// where that folder would not be a safe destination (platform::UnsafeDestinationReason) is
// passed over (logged). The text stays as it is when its own drive is that drive or no such
// drive is found; a move is logged.
void MoveToLargestFixedDrive(IInstallWindow& window);

// Storage bus type of the drive holding the path, in the numbering of the Windows storage bus
// types: 7 USB, 11 for any other known bus (the platform tells USB from the rest only), 0 when
// it cannot be determined (empty path, no mount, no block device behind it).
int GetDriveBusType(const std::string& path);

// Test seam: the free bytes available to the user on the file system holding a path, -1 when
// unreadable. Defaults to platform::FreeBytesForUser; an empty function restores the default.
// Tests set it to give fake drives the sizes a case needs.
using FreeSpaceProbe = std::function<int64_t(const std::string& path)>;
void SetFreeSpaceProbe(FreeSpaceProbe probe);
