// The checks before the install thread starts: the product must not be running, the temp and
// install drives must have room, the install folder must be creatable, and a folder the system
// still renames at the next restart is noticed. They run on the window's thread and tell the
// user through the window's message boxes.
//
// A "drive" is the mount that holds a path: two paths are on the same drive when the same mount
// holds them; the fixed drives are the mounts of real, non-removable block devices.
#pragma once

#include <cstdint>
#include <string>

class IInstallWindow;

// True when no process of the product (the record's ProcessName, exact case) runs; false, after
// showing MSG_APP_EXIST, when one does.
bool AppIsRunning(IInstallWindow& window);

// The checks after AppIsRunning: space (only for a record loaded from the configuration
// service), install folder creation, the pending-rename note, then the running page. True lets
// the install start; false after the check showed its message box.
bool CheckDownloadEnv(IInstallWindow& window);

// 1 enough room, -1 temp drive too small, -2 install drive too small (3 x size needed on the
// temp drive's mount, else 2 x size). free receives the free bytes of the drive that failed.
// The flag has no effect.
int EnoughFreeSpace(IInstallWindow& window, bool flag, int64_t size, uint64_t& free);

// True when an entry of "PendingFileRenameOperations" (HKEY_LOCAL_MACHINE
// "SYSTEM\CurrentControlSet\Control\Session Manager") contains folder + "/" (exact case).
bool IsPathPendingRename(const std::string& folder);

// Rewrites the install-path edit box onto the fixed, non-USB drive with the most free space.
void MoveToLargestFixedDrive(IInstallWindow& window);

// Storage bus type of the drive holding the path: 7 USB, another nonzero value for other buses,
// 0 when it cannot be determined.
int GetDriveBusType(const std::string& path);
