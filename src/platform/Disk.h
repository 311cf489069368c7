// Disk space, mounts and the Windows drive rules mapped onto mount points; the execute
// permission of a downloaded program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Bytes available to an unprivileged user on the file system holding path (statvfs
// f_bavail * f_frsize); -1 when it cannot be read. A path that does not exist yet is
// measured at its nearest existing parent.
int64_t FreeBytesForUser(const std::string& path);

enum class BusType { kUnknown, kUsb, kOther };

struct Mount {
  std::string mount_point;  // no trailing "/" except for "/"
  std::string device;       // e.g. /dev/sda1
  std::string fs_type;
  bool fixed = false;  // a real block device that is not removable
};

// Mounts of real block devices, from /proc/self/mounts ($VQ_MOUNTS_FILE overrides the file).
std::vector<Mount> ListMounts();
// The mount that holds path (longest matching mount point); empty mount_point when unknown.
Mount MountOf(const std::string& path);
// Bus of the mount's block device, from /sys/block/<dev> ($VQ_SYSFS_DIR overrides /sys).
BusType MountBusType(const Mount& mount);

// Adds the owner's execute permission to a regular file of ours (a downloaded program before it
// is started); the other permission bits stay as they are. False for a symbolic link, anything
// that is not a regular file, a file owned by another user, or when the change fails.
bool MakeExecutableForOwner(const std::string& path);

// True when nobody but us (or root) can replace the file at path: the folder that holds it is a
// real folder (not a symbolic link) owned by us or by root, and other users cannot write to it
// (no group or other write permission, or the sticky bit, which keeps others from renaming or
// deleting our entries). A checked program is started only from such a folder, so it cannot be
// swapped between its check and its start.
bool OnlyOwnerCanReplace(const std::string& path);

// True when the folder is a real folder of ours that we can write and that neither its group
// nor other users can (UnsafeFolderReason, PrivateFolder.h, finds nothing wrong with it).
// Nothing is changed.
bool FolderIsOursAlone(const std::string& folder);

// Why a folder is no place to install a program into; "" when it is. Every existing folder on
// the way to it, as written and as its links resolve, belongs to us or root, and a folder on the
// way that others may write has the sticky bit (so nobody else can rename or replace what we
// put there); the folder itself, when it exists, belongs to us or root and neither its group nor
// others can write it. Folders still missing pass: we make them ourselves.
std::string UnsafeDestinationReason(const std::string& folder);

}  // namespace platform
