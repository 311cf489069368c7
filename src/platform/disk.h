// Disk space, mounts and the Windows drive rules mapped onto mount points.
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
  bool fixed = false;       // a real block device that is not removable
};

// Mounts of real block devices, from /proc/self/mounts ($VQ_MOUNTS_FILE overrides the file).
std::vector<Mount> ListMounts();
// The mount that holds path (longest matching mount point); empty mount_point when unknown.
Mount MountOf(const std::string& path);
// Bus of the mount's block device, from /sys/block/<dev> ($VQ_SYSFS_DIR overrides /sys).
BusType MountBusType(const Mount& mount);

}  // namespace platform
