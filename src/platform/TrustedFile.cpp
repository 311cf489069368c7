/*
 * Opens the folder, then the file relative to that descriptor, puts both through the same owner
 * and mode check, and only then reads up to a byte limit. A refusal carries its reason in words; a
 * folder that cannot be opened gives neither content nor reason, like a missing file.
 */
#include "platform/TrustedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Why an entry's owner or permissions let another user have written it; "" when they do not.
std::string ForeignReason(const struct stat& st, const char* what) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return std::string(what) + " belongs to user " + std::to_string(st.st_uid);
  // Mode 0644 passes and 0664 does not. The sticky bit is not considered, so a folder with mode
  // 1777 is refused too.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::string(what) + " can be written by other users";
  return {};
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

TrustedRead ReadTrustedFile(const std::string& path, size_t max_bytes) {
  TrustedRead result;
  const size_t slash = path.find_last_of('/');
  // "a/b" splits into "a" and "b", "/b" into "/" and "b", and "b" into "." and "b"; "a/" leaves no
  // name.
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return result;

  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return result;
  // O_NONBLOCK keeps a FIFO without a writer from hanging the open before the file type is
  // checked.
  Descriptor file(
      ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ELOOP) result.refused = "it is a symbolic link";
    else if (errno != ENOENT)
      result.refused = std::string("it cannot be opened: ") + std::strerror(errno);
    return result;
  }
  struct stat dir_st, file_st;
  if (::fstat(dir.get(), &dir_st) != 0 || ::fstat(file.get(), &file_st) != 0) {
    result.refused = "it cannot be examined";
    return result;
  }
  if (!S_ISREG(file_st.st_mode)) {
    result.refused = "it is not a regular file";
    return result;
  }
  result.refused = ForeignReason(file_st, "it");
  if (result.refused.empty()) result.refused = ForeignReason(dir_st, "its folder");
  if (!result.refused.empty()) return result;

  std::string content;
  char chunk[4096];
  // With max_bytes 5000 the second read asks for at most 904 bytes after a full first one. An
  // empty file yields an empty string, not nullopt.
  while (content.size() < max_bytes) {
    const ssize_t n = ::read(file.get(), chunk, std::min(sizeof chunk, max_bytes - content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.refused = std::string("it cannot be read: ") + std::strerror(errno);
      return result;
    }
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  result.content = std::move(content);
  return result;
}

}  // namespace platform
