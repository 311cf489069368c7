// Random-access reading of a file (or of bytes in memory) for the signature check, which must
// look at headers, a trailing signature and large hashed ranges without loading a whole package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace authenticode {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Copies n bytes starting at offset into out. False when the range is not inside the source
  // or the read fails.
  virtual bool Read(uint64_t offset, size_t n, uint8_t* out) = 0;

  // Conveniences; false / nullopt-style failures when the range is outside the source.
  bool ReadU16(uint64_t offset, uint16_t* value);
  bool ReadU32(uint64_t offset, uint32_t* value);
  bool ReadRange(uint64_t offset, uint64_t n, std::vector<uint8_t>* out);
  // True when [offset, offset + n) lies inside the source (no overflow).
  bool Contains(uint64_t offset, uint64_t n) const;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool Read(uint64_t offset, size_t n, uint8_t* out) override;

 private:
  std::span<const uint8_t> bytes_;
};

class FileSource final : public ByteSource {
 public:
  // Opens the file for reading; Ok() tells whether that worked and ErrnoValue() why not.
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool Ok() const { return ok_; }
  int ErrnoValue() const { return errno_; }
  // The open file's descriptor (-1 when none).
  int Fd() const { return fd_; }
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, size_t n, uint8_t* out) override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  bool ok_ = false;
  int errno_ = 0;
};

}  // namespace authenticode
