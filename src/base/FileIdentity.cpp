/*
 * Turns one fstat result into an identity that can be compared field by field.
 */
#include "base/FileIdentity.h"

#include <sys/stat.h>

namespace base {

std::optional<FileIdentity> IdentityOf(int fd) {
  struct stat st;
  // The order matters: a negative descriptor skips fstat, and st is read only once fstat has
  // filled it.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtimeSec = st.st_mtim.tv_sec;
  id.mtimeNsec = st.st_mtim.tv_nsec;
  id.ctimeSec = st.st_ctim.tv_sec;
  id.ctimeNsec = st.st_ctim.tv_nsec;
  return id;
}

}  // namespace base
