#include "platform/PrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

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

std::string ParentOf(const std::string& bare) {
  const size_t slash = bare.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : bare.substr(0, slash);
}

// Makes the folder when it is absent (parents as needed; the folder itself 0700). An existing
// entry is left for the check to judge.
void MakeFolderIfAbsent(const std::string& folder) {
  const std::string bare = detail::StripTrailingSlashes(folder);
  struct stat st;
  if (::lstat(bare.c_str(), &st) == 0 || errno != ENOENT) return;
  const std::string parent = ParentOf(bare);
  if (parent != "/" && parent != ".") CreateDirectories(parent);
  ::mkdir(bare.c_str(), 0700);
}

// Why the folder holding an entry lets another user replace that entry: it belongs to another
// user, or others may write to it without the sticky bit (which keeps them from renaming or
// deleting our entries). Empty when only we or root can.
std::string UnsafeParentReason(const std::string& parent) {
  struct stat st;
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "the folder " + parent + " cannot be read";
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return "the folder " + parent + " belongs to user " + std::to_string(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return "the folder " + parent + " is open to other users";
  return {};
}

// The check of one folder, on one descriptor opened without following a link, so the folder
// cannot be swapped between the checks. With owner_only, group and others may not even read.
// Nothing is changed.
std::string CheckFolder(const std::string& folder, bool owner_only) {
  const std::string bare = detail::StripTrailingSlashes(folder);
  if (bare.empty()) return "no folder";
  const int fd = ::open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    if (::lstat(bare.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (error == ENOTDIR) return "it is not a folder";
    return std::string("it cannot be opened: ") + std::strerror(error);
  }
  std::string reason;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    reason = "it is not a folder";
  } else if (st.st_uid != ::geteuid()) {
    reason = "it belongs to user " + std::to_string(st.st_uid);
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    reason = "other users can write to it";
  } else if (owner_only && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    reason = "other users can open it";
  } else if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    reason = "we cannot write to it";
  }
  ::close(fd);
  if (reason.empty()) reason = UnsafeParentReason(ParentOf(bare));
  return reason;
}

// A private folder of ours among the entries `<name>-XXXXXX` of parent; the smallest such name,
// so concurrent runs agree. "" when there is none.
std::string FindOwnFolderBeside(const std::string& parent, const std::string& name) {
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return {};
  const std::string prefix = name + "-";
  const uid_t me = ::geteuid();
  std::string best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string candidate = entry->d_name;
    if (candidate.size() != prefix.size() + 6 || candidate.compare(0, prefix.size(), prefix) != 0)
      continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != me || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
      continue;
    if (best.empty() || candidate < best) best = candidate;
  }
  ::closedir(dir);
  return best;
}

std::mutex g_beside_mutex;
// Expected folder -> the private folder used in its place by this process.
std::map<std::string, std::string> g_beside;  // guarded by g_beside_mutex

}  // namespace

std::string UnsafeFolderReason(const std::string& folder) { return CheckFolder(folder, false); }

PrivateFolder PrivateFolderIn(const std::string& parent, const std::string& name) {
  PrivateFolder result;
  if (!IsSingleName(name) || parent.empty()) {
    result.refused = "no folder name";
    return result;
  }
  const std::string base = WithSlash(parent);
  const std::string expected = base + name;
  if (::mkdir(expected.c_str(), 0700) != 0 && errno != EEXIST) {
    result.refused = std::string("it cannot be made: ") + std::strerror(errno);
    return result;  // the folders beside it could not be made either
  }
  result.refused = CheckFolder(expected, true);
  if (result.refused.empty()) {
    result.path = expected + "/";
    return result;
  }
  // Taken: a private folder beside it, the same one for the whole process.
  if (!UnsafeParentReason(detail::StripTrailingSlashes(parent)).empty()) return result;
  std::lock_guard<std::mutex> lock(g_beside_mutex);
  auto known = g_beside.find(expected);
  if (known != g_beside.end() && CheckFolder(known->second, true).empty()) {
    result.path = known->second + "/";
    return result;
  }
  std::string folder;
  if (const std::string found = FindOwnFolderBeside(base, name);
      !found.empty() && CheckFolder(base + found, true).empty()) {
    folder = base + found;
  } else {
    std::string pattern = expected + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr || !CheckFolder(pattern, true).empty()) return result;
    folder = pattern;
  }
  g_beside[expected] = folder;
  result.path = folder + "/";
  return result;
}

PrivateFolder MakePrivateFolder(const std::string& wanted, const std::string& fallback_name) {
  PrivateFolder result;
  const std::string temp = detail::StripTrailingSlashes(LongPath(TempPath()));
  const std::string bare = detail::StripTrailingSlashes(wanted);
  if (bare.empty() || bare == temp || LongPath(bare) == temp) {
    result.refused = "no folder name";
  } else {
    MakeFolderIfAbsent(bare);
    result.refused = UnsafeFolderReason(bare);
    if (result.refused.empty()) {
      result.path = WithSlash(bare);
      return result;
    }
  }
  if (!fallback_name.empty() && !IsSingleName(fallback_name)) return result;
  const PrivateFolder own = PrivateFolderIn(temp, "vq-" + std::to_string(::geteuid()));
  if (own.path.empty()) return result;
  if (fallback_name.empty()) {
    result.path = own.path;
    return result;
  }
  // Inside our private folder nobody else can create or replace an entry.
  const std::string folder = own.path + fallback_name;
  MakeFolderIfAbsent(folder);
  if (UnsafeFolderReason(folder).empty()) result.path = folder + "/";
  return result;
}

}  // namespace platform
