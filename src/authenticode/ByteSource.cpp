#include "authenticode/ByteSource.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace authenticode {

bool ByteSource::Contains(uint64_t offset, uint64_t n) const {
  const uint64_t size = Size();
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
  errno = 0;
  in_.open(path, std::ios::binary);
  if (!in_) {
    errno_ = errno != 0 ? errno : EACCES;
    return;
  }
  in_.seekg(0, std::ios::end);
  const auto end = in_.tellg();
  if (end < 0) {
    errno_ = EIO;
    return;
  }
  size_ = static_cast<uint64_t>(end);
  ok_ = true;
}

bool FileSource::Read(uint64_t offset, size_t n, uint8_t* out) {
  if (!ok_ || !Contains(offset, n)) return false;
  if (n == 0) return true;
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset));
  in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
  return in_.gcount() == static_cast<std::streamsize>(n);
}

}  // namespace authenticode
