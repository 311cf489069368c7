// What tells one state of a file from another without reading it: device, inode, size and the
// modification and change times (nanoseconds). Two equal identities of an open file mean no
// write, truncation, replacement or time change happened in between.
#pragma once

#include <cstdint>
#include <optional>

namespace base {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  int64_t ctimeSec = 0;
  int64_t ctimeNsec = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of an open file; nullopt when fstat fails or it is not a regular file.
std::optional<FileIdentity> IdentityOf(int fd);

}  // namespace base
