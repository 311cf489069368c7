// Free space and mounts: the Windows drive rules mapped onto mount points. File permissions.
#include "platform/Disk.h"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/Detail.h"
#include "platform/EnvironmentSettings.h"
#include "platform/Paths.h"
#include "platform/PrivateFolder.h"

namespace platform {

namespace {

// The nearest existing ancestor of path (path itself when it exists).
std::string NearestExisting(std::string path) {
  if (path.empty()) return path;
  struct stat st;
  while (::stat(path.c_str(), &st) != 0) {
    path = detail::StripTrailingSlashes(path);
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return path;
}

// /proc/self/mounts writes blanks, tabs, newlines and backslashes as octal escapes ("\040").
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

struct MountLine {
  std::string device, mount_point, fs_type;
};

std::vector<MountLine> ReadMountTable() {
  std::string file = detail::Env(env::kMountsFile);
  if (file.empty()) file = "/proc/self/mounts";
  std::ifstream in(file);
  std::vector<MountLine> out;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t i = 0;
    while (i < line.size() && f.size() < 3) {
      size_t j = line.find_first_of(" \t", i);
      if (j == std::string::npos) j = line.size();
      if (j > i) f.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    if (f.size() < 3) continue;
    MountLine m{UnescapeMountField(f[0]), UnescapeMountField(f[1]), f[2]};
    m.mount_point = detail::StripTrailingSlashes(m.mount_point);
    if (m.mount_point.empty() || m.mount_point.front() != '/') continue;
    out.push_back(std::move(m));
  }
  return out;
}

std::string SysfsDir() {
  std::string dir = detail::Env(env::kSysfsDir);
  return dir.empty() ? std::string("/sys") : detail::StripTrailingSlashes(dir);
}

// Kernel name of a device node ("/dev/mapper/root" -> "dm-0", "/dev/sda1" -> "sda1").
std::string KernelDeviceName(const std::string& device) {
  if (device.rfind("/dev/", 0) != 0) return {};
  std::string real = device;
  std::string target = LongPath(device);
  if (!target.empty()) real = target;
  auto slash = real.find_last_of('/');
  return slash == std::string::npos ? real : real.substr(slash + 1);
}

// sysfs folder of the whole disk that holds a block device (the parent of a partition).
std::string DiskSysDir(const std::string& kernel_name) {
  if (kernel_name.empty()) return {};
  const std::string sys = SysfsDir();
  std::string dev = sys + "/class/block/" + kernel_name;
  struct stat st;
  if (::stat(dev.c_str(), &st) != 0) {
    dev = sys + "/block/" + kernel_name;
    if (::stat(dev.c_str(), &st) != 0) return {};
  }
  std::string real = LongPath(dev);
  if (::stat((real + "/partition").c_str(), &st) == 0) {
    auto slash = real.find_last_of('/');
    if (slash != std::string::npos) real = real.substr(0, slash);
  }
  return real;
}

bool IsRealBlockDevice(const MountLine& m) {
  if (m.device.rfind("/dev/", 0) != 0) return false;
  return !DiskSysDir(KernelDeviceName(m.device)).empty();
}

Mount ToMount(const MountLine& m) {
  Mount out;
  out.mount_point = m.mount_point;
  out.device = m.device;
  out.fs_type = m.fs_type;
  std::string disk = DiskSysDir(KernelDeviceName(m.device));
  if (!disk.empty()) {
    auto removable = detail::ReadWholeFile(disk + "/removable", 64);
    out.fixed = removable && !removable->empty() && (*removable)[0] == '0';
  }
  return out;
}

}  // namespace

int64_t FreeBytesForUser(const std::string& path) {
  if (path.empty()) return -1;
  struct statvfs vfs;
  if (::statvfs(NearestExisting(path).c_str(), &vfs) != 0) return -1;
  unsigned __int128 bytes = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
  if (bytes > static_cast<unsigned __int128>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(bytes);
}

std::vector<Mount> ListMounts() {
  std::vector<Mount> out;
  for (const MountLine& m : ReadMountTable()) {
    if (!IsRealBlockDevice(m)) continue;
    // A device mounted more than once is listed once, at its first mount point.
    bool seen = false;
    for (const Mount& o : out) seen = seen || o.device == m.device;
    if (!seen) out.push_back(ToMount(m));
  }
  return out;
}

Mount MountOf(const std::string& path) {
  if (path.empty()) return {};
  std::string target = NearestExisting(path);
  target = LongPath(target);
  if (target.empty() || target.front() != '/') return {};
  const std::vector<MountLine> table = ReadMountTable();
  const MountLine* best = nullptr;
  for (const MountLine& m : table) {
    const std::string& mp = m.mount_point;
    bool holds = mp == "/" || target == mp ||
                 (target.size() > mp.size() && target.compare(0, mp.size(), mp) == 0 &&
                  target[mp.size()] == '/');
    if (!holds) continue;
    // The longest mount point wins; among equal ones the later (the one on top).
    if (best == nullptr || mp.size() >= best->mount_point.size()) best = &m;
  }
  if (best == nullptr) return {};
  return ToMount(*best);
}

BusType MountBusType(const Mount& mount) {
  std::string disk = DiskSysDir(KernelDeviceName(mount.device));
  if (disk.empty()) return BusType::kUnknown;
  // The device path runs through the USB host controller for USB storage:
  // .../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/.../block/sdb
  if (disk.find("/usb") != std::string::npos) return BusType::kUsb;
  return BusType::kOther;
}

bool MakeExecutableForOwner(const std::string& path) {
  if (path.empty()) return false;
  // O_NOFOLLOW refuses a symbolic link; O_NONBLOCK keeps a FIFO from blocking the open. The
  // checks and the change use the same descriptor, so the file cannot be swapped in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  if (ok && (st.st_mode & S_IXUSR) == 0) ok = ::fchmod(fd, (st.st_mode & 07777) | S_IXUSR) == 0;
  ::close(fd);
  return ok;
}

bool OnlyOwnerCanReplace(const std::string& path) {
  if (path.empty()) return false;
  const size_t slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

bool FolderIsOursAlone(const std::string& folder) {
  return !folder.empty() && UnsafeFolderReason(folder).empty();
}

namespace {

// The check of one existing folder on the way to a destination (the destination itself when
// last is set); "" when it passes, also when the entry is missing.
std::string UnsafeStep(const std::string& path, bool last) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : path + " cannot be read";
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return path + " belongs to user " + std::to_string(st.st_uid);
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (others_write && (last || (st.st_mode & S_ISVTX) == 0))
    return path + " can be written by other users";
  struct stat link;
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != ::geteuid() &&
      link.st_uid != 0)
    return path + " is a link of user " + std::to_string(link.st_uid);
  return {};
}

// The check along the folders of an absolute path, first to last.
std::string UnsafeChain(const std::filesystem::path& path) {
  std::filesystem::path step;
  const auto last = std::prev(path.end());
  for (auto part = path.begin(); part != path.end(); ++part) {
    step /= *part;
    if (part->empty()) continue;
    if (std::string reason = UnsafeStep(step.string(), part == last); !reason.empty())
      return reason;
  }
  return {};
}

}  // namespace

std::string UnsafeDestinationReason(const std::string& folder) {
  namespace fs = std::filesystem;
  if (folder.empty() || folder.front() != '/') return "it is not an absolute path";
  fs::path written = fs::path(folder).lexically_normal();
  if (!written.has_filename() && written.has_parent_path() && written != written.root_path())
    written = written.parent_path();  // no trailing "/"
  if (std::string reason = UnsafeChain(written); !reason.empty()) return reason;
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(written, ec);
  if (ec) return "it cannot be resolved";
  if (resolved != written) return UnsafeChain(resolved);
  return {};
}

}  // namespace platform
