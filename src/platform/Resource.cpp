// Named sections of ELF files: the embedded skin archive and version note.
#include "platform/Resource.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Detail.h"
#include "platform/EnvironmentSettings.h"
#include "platform/Paths.h"

namespace platform {

namespace {

// Extracts the bytes of one named section from an ELF file and derives the skin archive and
// version text from them. ReadElfSection opens the file, then Init must succeed before Find runs,
// because Init settles the word size, byte order and name table that later header reads and name
// comparisons depend on. Section reads go through one bounds-checked positional read, so a damaged
// header ends in a failed lookup.
class ElfFile {
 public:
  explicit ElfFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
      size_ = static_cast<uint64_t>(st.st_size);
  }
  ~ElfFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  // Reads size bytes at offset when they lie inside the file.
  bool Read(uint64_t offset, void* out, uint64_t size) const {
    // Subtracting after the first comparison cannot wrap, while offset + size could. In a 100-byte
    // file, offset 90 with size 20 fails because 20 > 10.
    if (fd_ < 0 || offset > size_ || size > size_ - offset) return false;
    auto* p = static_cast<char*>(out);
    while (size > 0) {
      ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
      // Zero means the file ended early, for instance because it shrank after fstat, so a partial
      // result is reported as failure.
      if (n <= 0) return false;
      p += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<uint64_t>(n);
    }
    return true;
  }
  uint64_t size() const { return size_; }

 private:
  int fd_;
  // Stays 0 when the open fails or the path is not a regular file, which makes Read refuse any
  // non-empty request.
  uint64_t size_ = 0;
};

struct Section {
  uint32_t name = 0, type = 0, link = 0;
  uint64_t offset = 0, size = 0;
};

class ElfReader {
 public:
  explicit ElfReader(const ElfFile& file) : f_(file) {}

  bool Init() {
    unsigned char ident[EI_NIDENT];
    if (!f_.Read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
    if (ident[EI_CLASS] != ELFCLASS32 && ident[EI_CLASS] != ELFCLASS64) return false;
    if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB) return false;
    wide_ = ident[EI_CLASS] == ELFCLASS64;
    big_ = ident[EI_DATA] == ELFDATA2MSB;
    unsigned char h[64];
    if (!f_.Read(0, h, wide_ ? 64 : 52)) return false;
    shoff_ = wide_ ? U64(h + 0x28) : U32(h + 0x20);
    shentsize_ = U16(h + (wide_ ? 0x3A : 0x2E));
    uint64_t shnum = U16(h + (wide_ ? 0x3C : 0x30));
    uint32_t shstrndx = U16(h + (wide_ ? 0x3E : 0x32));
    // The minimum entry size covers the bytes Get reads per header and also keeps the divisions by
    // shentsize_ here and in Get away from zero.
    if (shoff_ == 0 || shentsize_ < (wide_ ? 64u : 40u)) return false;
    Section first;
    // Entry 0 is reserved and carries the real count and name-table index when they do not fit the
    // 16-bit header fields. Get needs the four members set above.
    if (!Get(0, &first)) return false;
    if (shnum == 0) shnum = first.size;  // more than 0xff00 sections
    if (shstrndx == SHN_XINDEX) shstrndx = first.link;
    // The whole section table must lie inside the file.
    if (shnum == 0 || shoff_ > f_.size() || shnum > (f_.size() - shoff_) / shentsize_) return false;
    shnum_ = shnum;
    return shstrndx < shnum_ && Get(shstrndx, &strtab_);
  }

  std::optional<std::string> Find(const std::string& wanted) const {
    for (uint64_t i = 1; i < shnum_; ++i) {
      Section s;
      if (!Get(i, &s) || !NameIs(s.name, wanted)) continue;
      // Such a section has a size in memory but no bytes in the file, so its offset and size must
      // not be used for reading.
      if (s.type == SHT_NOBITS) return std::string();
      // Checked before the allocation, so a corrupt size cannot request a huge string.
      if (s.size > f_.size()) return std::nullopt;
      std::string out(static_cast<size_t>(s.size), '\0');
      if (!f_.Read(s.offset, out.data(), s.size)) return std::nullopt;
      return out;
    }
    return std::nullopt;
  }

 private:
  uint16_t U16(const unsigned char* p) const {
    return big_ ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t U32(const unsigned char* p) const {
    uint32_t v = 0;
    // Picks bytes from least to most significant. Big-endian 12 34 56 78 starts with p[3], giving
    // 0x12345678.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[big_ ? 3 - i : i]) << (8 * i);
    return v;
  }
  uint64_t U64(const unsigned char* p) const {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[big_ ? 7 - i : i]) << (8 * i);
    return v;
  }

  bool Get(uint64_t index, Section* s) const {
    unsigned char h[64];
    // Keeps shoff_ + index * shentsize_ from wrapping round to a valid-looking offset.
    if (index > (UINT64_MAX - shoff_) / shentsize_) return false;
    if (!f_.Read(shoff_ + index * shentsize_, h, wide_ ? 64 : 40)) return false;
    s->name = U32(h);
    s->type = U32(h + 4);
    if (wide_) {
      s->offset = U64(h + 0x18);
      s->size = U64(h + 0x20);
      s->link = U32(h + 0x28);
    } else {
      s->offset = U32(h + 0x10);
      s->size = U32(h + 0x14);
      s->link = U32(h + 0x18);
    }
    return true;
  }

  bool NameIs(uint32_t offset, const std::string& wanted) const {
    // The name plus its terminating zero must lie inside the string table.
    if (offset >= strtab_.size || wanted.size() + 1 > strtab_.size - offset) return false;
    std::string name(wanted.size() + 1, '\0');
    if (!f_.Read(strtab_.offset + offset, name.data(), name.size())) return false;
    // Requiring the zero makes this an exact match rather than a prefix match: ".vq" does not
    // match ".vq.version", whose next byte is a dot.
    return name.back() == '\0' && name.compare(0, wanted.size(), wanted) == 0;
  }

  // Held by reference, so the ElfFile must outlive the reader; ReadElfSection declares it first
  // for that reason.
  const ElfFile& f_;
  bool wide_ = false, big_ = false;
  uint64_t shoff_ = 0, shentsize_ = 0, shnum_ = 0;
  Section strtab_;
};

}  // namespace

std::optional<std::string> ReadElfSection(const std::string& path, const std::string& section) {
  if (section.empty()) return std::nullopt;
  ElfFile file(path);
  ElfReader reader(file);
  if (!reader.Init()) return std::nullopt;
  return reader.Find(section);
}

std::string SkinArchiveBytes() {
  std::string forced = detail::Env(env::kSkinArchive);
  // A set override is final: if the file cannot be read the result is empty, without falling back
  // to the embedded section.
  if (!forced.empty()) return detail::ReadWholeFile(forced, 256u << 20).value_or("");
  return ReadElfSection(ExecutablePath(), kSkinSection).value_or("");
}

std::optional<std::array<uint16_t, 4>> FileVersionNote(const std::string& path) {
  auto bytes = ReadElfSection(path, kVersionSection);
  if (!bytes || bytes->size() < 8) return std::nullopt;
  std::array<uint16_t, 4> parts{};
  for (int i = 0; i < 4; ++i) {
    // The unsigned casts prevent sign extension of bytes from 0x80 up. Bytes 02 01 become 0x0102,
    // which is 258.
    auto lo = static_cast<unsigned char>((*bytes)[2 * i]);
    auto hi = static_cast<unsigned char>((*bytes)[2 * i + 1]);
    parts[i] = static_cast<uint16_t>(hi << 8 | lo);
  }
  return parts;
}

std::string FileVersionText(const std::string& path) {
  auto v = FileVersionNote(path);
  if (!v) return {};
  return std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." + std::to_string((*v)[2]) +
         "." + std::to_string((*v)[3]);
}

}  // namespace platform
