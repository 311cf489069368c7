// Replacing the content of one unloaded section of a 64-bit little-endian ELF file.
#include "platform/ElfSection.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/Files.h"

namespace platform {

namespace {

// Larger inputs or contents are refused rather than held in memory; it also keeps every sum of
// an offset and a size below far from overflowing.
constexpr uint64_t kMaxBytes = uint64_t{1} << 30;
// Section alignments above this are refused: the padding could be as large.
constexpr uint64_t kMaxAlign = uint64_t{1} << 16;

// Reads errno as it stands at the call, so it must run before anything else that may change errno;
// ReadInput builds its error text before it closes the file.
std::string ErrnoText() { return std::strerror(errno); }

// The whole regular file and its permission bits, or an error text.
std::string ReadInput(const std::string& path, std::string* bytes, mode_t* mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + path + ": " + ErrnoText();
  std::string error;
  struct stat st;
  // Type and size are taken from the open descriptor, not the path, so they describe the very file
  // that is read even if the path is renamed meanwhile.
  if (::fstat(fd, &st) != 0) {
    error = "cannot read " + path + ": " + ErrnoText();
  } else if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxBytes) {
    error = path + ": larger than 1 GiB";
  } else {
    *mode = st.st_mode & 0777;
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = "cannot read " + path + ": " + ErrnoText();
        break;
      }
      // End of file before the buffer is full: without this exit the loop would call read forever
      // with done unchanged.
      if (n == 0) {
        error = "cannot read " + path + ": the file shrank while it was read";
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return error;
}

// Little-endian fields; the caller has checked that they lie inside the buffer.
uint64_t Get(const std::string& b, uint64_t at, size_t width) {
  // Example: the bytes 40 01 (hex) with width 2 give 0x40 | 0x01 << 8 = 0x140, that is 320. The
  // cast to unsigned char comes first because a plain char of 0x80 or more may be negative and
  // would set all the higher bits.
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i)
    v |= static_cast<uint64_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// The inverse of Get: stores the low width bytes of value, lowest first, and drops the rest. It
// overwrites in place and never grows b.
void Put(std::string& b, uint64_t at, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
}

// "offset, width" of a header field, as Get and Put take them.
#define VQ_FIELD(type, member) offsetof(type, member), sizeof(type::member)

// The Elf64_Shdr fields needed here, copied into native integers, so a table at an odd file offset
// can be read too. HasBytes is false for empty and SHT_NOBITS sections, which occupy no file range
// and so cannot overlap one.
struct SectionHeader {
  uint32_t name = 0, type = 0, link = 0, info = 0;
  uint64_t flags = 0, offset = 0, size = 0, addralign = 0;
  bool HasBytes() const { return type != SHT_NOBITS && size > 0; }
};

class Rebuilder {
 public:
  Rebuilder(const std::string& elf, const std::string& name) : elf_(elf), name_(name) {}

  // Checks the file and finds the section; "" when it may be replaced.
  std::string Check() {
    const uint64_t size = elf_.size();
    if (size < SELFMAG || std::memcmp(elf_.data(), ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (size < sizeof(Elf64_Ehdr)) return "truncated ELF header";
    if (elf_[EI_CLASS] == ELFCLASS32) return "32-bit ELF files are not supported";
    if (elf_[EI_CLASS] != ELFCLASS64) return "unknown ELF class";
    if (elf_[EI_DATA] == ELFDATA2MSB) return "big-endian ELF files are not supported";
    if (elf_[EI_DATA] != ELFDATA2LSB) return "unknown ELF byte order";

    shoff_ = Get(elf_, VQ_FIELD(Elf64_Ehdr, e_shoff));
    shentsize_ = Get(elf_, VQ_FIELD(Elf64_Ehdr, e_shentsize));
    shnum_ = Get(elf_, VQ_FIELD(Elf64_Ehdr, e_shnum));
    uint64_t shstrndx = Get(elf_, VQ_FIELD(Elf64_Ehdr, e_shstrndx));
    phoff_ = Get(elf_, VQ_FIELD(Elf64_Ehdr, e_phoff));
    phentsize_ = Get(elf_, VQ_FIELD(Elf64_Ehdr, e_phentsize));
    phnum_ = Get(elf_, VQ_FIELD(Elf64_Ehdr, e_phnum));

    if (shoff_ == 0) return "no section header table";
    if (shentsize_ < sizeof(Elf64_Shdr)) return "bad section header size";
    if (shoff_ > size || size - shoff_ < shentsize_)
      return "section header table lies outside the file";
    // Section 0 holds the counts that do not fit the ELF header.
    const SectionHeader first = Section(0);
    if (shnum_ == 0) shnum_ = first.size;
    if (shstrndx == SHN_XINDEX) shstrndx = first.link;
    if (phnum_ == PN_XNUM) phnum_ = first.info;
    if (shnum_ == 0 || shnum_ > (size - shoff_) / shentsize_)
      return "section header table lies outside the file";
    if (phnum_ > 0) {
      if (phentsize_ < sizeof(Elf64_Phdr)) return "bad program header size";
      if (phoff_ > size || phnum_ > (size - phoff_) / phentsize_)
        return "program header table lies outside the file";
    }

    if (shstrndx == SHN_UNDEF) return "no section name table";
    if (shstrndx >= shnum_) return "section name table index out of range";
    strtab_ = Section(shstrndx);
    if (strtab_.type != SHT_STRTAB) return "the section name table is not a string table";
    if (!Inside(strtab_.offset, strtab_.size)) return "section name table lies outside the file";

    // Every header is checked, not only the wanted one: the others may move.
    for (uint64_t i = 1; i < shnum_; ++i) {
      const SectionHeader s = Section(i);
      std::string_view name;
      if (!NameOf(s, &name))
        return "the name of section " + std::to_string(i) + " lies outside the section name table";
      if (s.type != SHT_NOBITS && !Inside(s.offset, s.size))
        return "section " + std::to_string(i) + " (" + std::string(name) +
               ") lies outside the file";
      if (name != name_) continue;
      if (index_ != 0) return "more than one section is named \"" + name_ + "\"";
      index_ = i;
    }
    if (index_ == 0) return "no section named \"" + name_ + "\"";
    target_ = Section(index_);
    const std::string quoted = "section \"" + name_ + "\"";
    if (target_.type == SHT_NOBITS) return quoted + " has no content in the file";
    if ((target_.flags & SHF_ALLOC) != 0)
      return quoted + " is loaded into memory (SHF_ALLOC); only unloaded sections can be replaced";
    if (index_ == shstrndx) return quoted + " holds the section names";
    begin_ = target_.offset;
    end_ = target_.offset + target_.size;
    if (begin_ < sizeof(Elf64_Ehdr)) return quoted + " overlaps the ELF header";

    // What the loader reads is never moved, so it must all lie before the section.
    if (phnum_ > 0 && phoff_ + phnum_ * phentsize_ > begin_)
      return quoted + " does not lie after the program header table";
    for (uint64_t i = 0; i < phnum_; ++i) {
      const uint64_t at = phoff_ + i * phentsize_;
      const uint64_t offset = Get(elf_, at + VQ_FIELD(Elf64_Phdr, p_offset));
      const uint64_t filesz = Get(elf_, at + VQ_FIELD(Elf64_Phdr, p_filesz));
      if (filesz == 0) continue;
      if (!Inside(offset, filesz))
        return "program header " + std::to_string(i) + " lies outside the file";
      if (offset + filesz > begin_)
        return quoted + " does not lie after the bytes of program header " + std::to_string(i) +
               ", which the loader maps";
    }

    const uint64_t table_end = shoff_ + shnum_ * shentsize_;
    if (table_end > begin_ && shoff_ < end_) return "the section header table overlaps " + quoted;
    if (shoff_ >= end_) align_ = 8;
    for (uint64_t i = 1; i < shnum_; ++i) {
      if (i == index_) continue;
      const SectionHeader s = Section(i);
      if (s.HasBytes() && s.offset < end_ && s.offset + s.size > begin_)
        return "section " + std::to_string(i) + " overlaps " + quoted;
      if (s.offset < end_ || s.addralign <= 1) continue;
      if ((s.addralign & (s.addralign - 1)) != 0)
        return "section " + std::to_string(i) + " has an alignment that is not a power of two";
      if (s.addralign > kMaxAlign)
        return "section " + std::to_string(i) + " has an alignment above 64 KiB";
      if (s.addralign > align_) align_ = s.addralign;
    }
    return {};
  }

  // The new file; Check() must have passed and content must be at most kMaxBytes.
  std::string Build(std::string_view content) const {
    // The smallest shift at least the change of size that is a multiple of the largest
    // alignment after the section (all are powers of two).
    const int64_t change =
        static_cast<int64_t>(content.size()) - static_cast<int64_t>(target_.size);
    const int64_t mask = static_cast<int64_t>(align_) - 1;
    // Rounds up to a multiple of align_, for negative changes too. With align_ 16, growing from
    // 100 to 150 bytes gives change 50, shift 64 and padding 14; shrinking from 100 to 70 gives
    // change -30, shift -16 and again padding 14. The padding is thus between 0 and align_ - 1.
    const int64_t shift = (change + mask) & ~mask;
    const auto padding = static_cast<size_t>(shift - change);
    // A negative shift becomes a huge unsigned number, and the addition wraps round to the right
    // result: 4096 with shift -16 gives 4080.
    auto moved = [&](uint64_t offset) { return offset + static_cast<uint64_t>(shift); };

    std::string out;
    out.reserve(elf_.size() + content.size() + padding);
    out.append(elf_, 0, begin_);
    out.append(content);
    out.append(padding, '\0');
    // Takes everything up to the end of the file, including bytes that belong to no section.
    out.append(elf_, end_, std::string::npos);

    // Headers are read from elf_ at the old table position but patched in out at the new one, so
    // the writes below use shoff while Section() keeps using shoff_.
    const uint64_t shoff = shoff_ >= end_ ? moved(shoff_) : shoff_;
    if (shoff != shoff_) Put(out, VQ_FIELD(Elf64_Ehdr, e_shoff), shoff);
    for (uint64_t i = 1; i < shnum_; ++i) {
      const uint64_t header = shoff + i * shentsize_;
      if (i == index_) {
        // The padding is not counted in sh_size, and sh_offset needs no change because the section
        // still starts at begin_.
        Put(out, header + VQ_FIELD(Elf64_Shdr, sh_size), content.size());
      } else {
        const SectionHeader s = Section(i);
        if (s.offset >= end_) Put(out, header + VQ_FIELD(Elf64_Shdr, sh_offset), moved(s.offset));
      }
    }
    return out;
  }

 private:
  bool Inside(uint64_t offset, uint64_t size) const {
    // Subtracts instead of adding, so a huge size from the file cannot wrap past the test. An
    // empty range right at the end of the file passes.
    return offset <= elf_.size() && size <= elf_.size() - offset;
  }

  // Header i; i < shnum_ (or i == 0) was checked to lie inside the file.
  SectionHeader Section(uint64_t i) const {
    const uint64_t at = shoff_ + i * shentsize_;
    SectionHeader s;
    s.name = static_cast<uint32_t>(Get(elf_, at + VQ_FIELD(Elf64_Shdr, sh_name)));
    s.type = static_cast<uint32_t>(Get(elf_, at + VQ_FIELD(Elf64_Shdr, sh_type)));
    s.flags = Get(elf_, at + VQ_FIELD(Elf64_Shdr, sh_flags));
    s.offset = Get(elf_, at + VQ_FIELD(Elf64_Shdr, sh_offset));
    s.size = Get(elf_, at + VQ_FIELD(Elf64_Shdr, sh_size));
    s.link = static_cast<uint32_t>(Get(elf_, at + VQ_FIELD(Elf64_Shdr, sh_link)));
    s.info = static_cast<uint32_t>(Get(elf_, at + VQ_FIELD(Elf64_Shdr, sh_info)));
    s.addralign = Get(elf_, at + VQ_FIELD(Elf64_Shdr, sh_addralign));
    return s;
  }

  // The name with its terminating zero must lie inside the section name table.
  bool NameOf(const SectionHeader& s, std::string_view* name) const {
    // Also keeps the length given to memchr above zero. The view handed back points into elf_ and
    // is valid as long as that string is unchanged.
    if (s.name >= strtab_.size) return false;
    const char* begin = elf_.data() + strtab_.offset + s.name;
    const void* zero = std::memchr(begin, '\0', strtab_.size - s.name);
    if (zero == nullptr) return false;
    *name = std::string_view(begin, static_cast<size_t>(static_cast<const char*>(zero) - begin));
    return true;
  }

  const std::string& elf_;
  const std::string& name_;
  uint64_t shoff_ = 0, shentsize_ = 0, shnum_ = 0, phoff_ = 0, phentsize_ = 0, phnum_ = 0;
  SectionHeader strtab_, target_;
  // The section to replace: its index, and its bytes as the half-open range from begin_ to end_.
  uint64_t index_ = 0, begin_ = 0, end_ = 0;
  // Stays 1 when nothing after the section needs alignment; the shift then equals the change of
  // size and no padding is added.
  uint64_t align_ = 1;
};

#undef VQ_FIELD

}  // namespace

std::string ReplaceElfSection(const std::string& input, const std::string& output,
                              const std::string& section, std::string_view content) {
  if (section.empty()) return "no section name given";
  if (content.size() > kMaxBytes) return "the new section content is larger than 1 GiB";
  std::string elf;
  mode_t mode = 0;
  // The input is held in memory and its file closed before output is written, which is what lets
  // both paths name the same file. Each check that can refuse the job also runs before that write.
  if (std::string error = ReadInput(input, &elf, &mode); !error.empty()) return error;
  Rebuilder rebuilder(elf, section);
  if (std::string error = rebuilder.Check(); !error.empty()) return input + ": " + error;
  const std::string out = rebuilder.Build(content);
  if (!base::WriteFileAtomically(output, out, {.sync = true, .mode = mode}))
    return "cannot write " + output + ": " + ErrnoText();
  return {};
}

}  // namespace platform
