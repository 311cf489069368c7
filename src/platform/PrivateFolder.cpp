#include "platform/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Detail.h"
#include "platform/Paths.h"

namespace platform {

namespace {

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

bool IsSingleName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Makes the folder when it is absent (parents as needed; the folder itself 0700). An existing
// entry is left for the check to judge.
void MakeFolderIfAbsent(const std::string& folder) {
  const std::string bare = detail::StripTrailingSlashes(folder);
  struct stat st;
  if (::lstat(bare.c_str(), &st) == 0 || errno != ENOENT) return;
  const size_t slash = bare.find_last_of('/');
  if (slash != std::string::npos && slash > 0) CreateDirectories(bare.substr(0, slash));
  ::mkdir(bare.c_str(), 0700);
}

// The check of UnsafeFolderReason; with ownerOnly, group and others lose every permission
// instead of write permission only.
std::string CheckFolder(const std::string& folder, bool ownerOnly) {
  const std::string bare = detail::StripTrailingSlashes(folder);
  if (bare.empty()) return "no folder";
  // The checks and the permission change use one descriptor opened without following a link,
  // so the folder cannot be swapped in between.
  const int fd = ::open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat st;
    if (::lstat(bare.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (errno == ENOTDIR) return "it is not a folder";
    return std::string("it cannot be opened: ") + std::strerror(errno);
  }
  std::string reason;
  struct stat st;
  const uid_t me = ::geteuid();
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    reason = "it is not a folder";
  } else if (st.st_uid != me) {
    reason = "it belongs to user " + std::to_string(st.st_uid);
  } else if (const mode_t closed = ownerOnly ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
             (st.st_mode & closed) != 0 && ::fchmod(fd, st.st_mode & 07777 & ~closed) != 0) {
    reason = "other users can write to it";
  } else if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    reason = "we cannot write to it";
  }
  ::close(fd);
  return reason;
}

}  // namespace

std::string UnsafeFolderReason(const std::string& folder) { return CheckFolder(folder, false); }

PrivateFolder MakePrivateFolder(const std::string& wanted, const std::string& fallbackName) {
  PrivateFolder result;
  if (!wanted.empty()) {
    MakeFolderIfAbsent(wanted);
    result.refused = UnsafeFolderReason(wanted);
    if (result.refused.empty()) {
      result.path = WithSlash(wanted);
      return result;
    }
  } else {
    result.refused = "no folder";
  }
  if (!fallbackName.empty() && !IsSingleName(fallbackName)) return result;
  const std::string own = LongPath(TempPath()) + "vq-" + std::to_string(::geteuid()) + "/";
  MakeFolderIfAbsent(own);
  if (!CheckFolder(own, true).empty()) return result;
  const std::string folder = fallbackName.empty() ? own : own + fallbackName + "/";
  MakeFolderIfAbsent(folder);
  if (CheckFolder(folder, true).empty()) result.path = folder;
  return result;
}

}  // namespace platform
