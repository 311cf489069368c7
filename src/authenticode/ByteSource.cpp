/*
 * Reads byte ranges from memory or from a regular file, with little-endian integers and whole
 * buffers built on one virtual Read. A range that leaves the source fails in Contains before
 * anything is copied. A file's size is taken once, when it is opened, and later reads are judged
 * by that size.
 */
#include "authenticode/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace authenticode {

bool ByteSource::Contains(uint64_t offset, uint64_t n) const {
  const uint64_t size = Size();
  // Comparing n with the space left avoids the sum offset + n, which could wrap: size 10, offset 8
  // and n 3 fail because 3 > 2.
  return offset <= size && n <= size - offset;
}

bool ByteSource::ReadU16(uint64_t offset, uint16_t* value) {
  uint8_t b[2];
  if (!Read(offset, 2, b)) return false;
  *value = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool ByteSource::ReadU32(uint64_t offset, uint32_t* value) {
  uint8_t b[4];
  if (!Read(offset, 4, b)) return false;
  *value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

bool ByteSource::ReadRange(uint64_t offset, uint64_t n, std::vector<uint8_t>* out) {
  // Checked before the resize, so a bogus length cannot cause a huge allocation.
  if (!Contains(offset, n)) return false;
  out->resize(static_cast<size_t>(n));
  return n == 0 || Read(offset, static_cast<size_t>(n), out->data());
}

bool MemorySource::Read(uint64_t offset, size_t n, uint8_t* out) {
  if (!Contains(offset, n)) return false;
  if (n != 0) std::memcpy(out, bytes_.data() + offset, n);
  return true;
}

FileSource::FileSource(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) {
    errno_ = ec.value();
    return;
  }
  if (!std::filesystem::is_regular_file(status)) {
    errno_ = std::filesystem::is_directory(status) ? EISDIR : EINVAL;
    return;
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    errno_ = errno != 0 ? errno : EACCES;
    return;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    errno_ = EIO;
    return;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  ok_ = true;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileSource::Read(uint64_t offset, size_t n, uint8_t* out) {
  if (!ok_ || !Contains(offset, n)) return false;
  while (n > 0) {
    const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before its recorded size, so it fails like an error.
    if (got <= 0) return false;
    out += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace authenticode
