// Writes a small, well-formed, unsigned PE image for the signature tests:
//   vq_make_test_pe OUT [--pe32] [--overlay N]
// Two sections (.text with a marker text, .data with patterned bytes), PE32+ by default,
// optionally N bytes of overlay data after the last section.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Section(std::vector<uint8_t>& b, size_t at, const char* name, uint32_t vsize, uint32_t rva,
             uint32_t raw_size, uint32_t raw_ptr, uint32_t flags) {
  std::memcpy(&b[at], name, std::strlen(name));
  Put32(b, at + 8, vsize);
  Put32(b, at + 12, rva);
  Put32(b, at + 16, raw_size);
  Put32(b, at + 20, raw_ptr);
  Put32(b, at + 36, flags);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT [--pe32] [--overlay N]\n", argv[0]);
    return 2;
  }
  bool pe32 = false;
  size_t overlay = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pe32") == 0) {
      pe32 = true;
    } else if (std::strcmp(argv[i], "--overlay") == 0 && i + 1 < argc) {
      overlay = std::strtoul(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  constexpr uint32_t kFileAlign = 0x200, kSectionAlign = 0x1000;
  constexpr uint32_t kTextRaw = 0x200, kTextSize = 0x200, kDataRaw = 0x400, kDataSize = 0x1000;
  std::vector<uint8_t> b(kDataRaw + kDataSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  const uint32_t pe = 0x80;
  Put32(b, 0x3C, pe);
  std::memcpy(&b[pe], "PE\0\0", 4);
  const size_t coff = pe + 4;
  const uint16_t opt_size = pe32 ? 224 : 240;
  Put16(b, coff + 0, pe32 ? 0x14C : 0x8664);
  Put16(b, coff + 2, 2);
  Put16(b, coff + 16, opt_size);
  Put16(b, coff + 18, pe32 ? 0x0102 : 0x0022);
  const size_t o = coff + 20;
  Put16(b, o + 0, pe32 ? 0x10B : 0x20B);
  b[o + 2] = 14;
  Put32(b, o + 4, kTextSize);
  Put32(b, o + 8, kDataSize);
  Put32(b, o + 16, 0x1000);  // entry point
  Put32(b, o + 20, 0x1000);  // base of code
  if (pe32) {
    Put32(b, o + 24, 0x2000);    // base of data
    Put32(b, o + 28, 0x400000);  // image base
  } else {
    Put64(b, o + 24, 0x140000000ull);
  }
  Put32(b, o + 32, kSectionAlign);
  Put32(b, o + 36, kFileAlign);
  Put16(b, o + 40, 6);
  Put16(b, o + 48, 6);
  Put32(b, o + 56, 0x3000);  // size of image
  Put32(b, o + 60, 0x200);   // size of headers
  Put16(b, o + 68, 3);       // console subsystem
  Put16(b, o + 70, 0x8160);
  if (pe32) {
    Put32(b, o + 72, 0x100000);
    Put32(b, o + 76, 0x1000);
    Put32(b, o + 80, 0x100000);
    Put32(b, o + 84, 0x1000);
    Put32(b, o + 92, 16);
  } else {
    Put64(b, o + 72, 0x100000);
    Put64(b, o + 80, 0x1000);
    Put64(b, o + 88, 0x100000);
    Put64(b, o + 96, 0x1000);
    Put32(b, o + 108, 16);
  }
  const size_t sections = o + opt_size;
  Section(b, sections, ".text", kTextSize, 0x1000, kTextSize, kTextRaw, 0x60000020);
  Section(b, sections + 40, ".data", kDataSize, 0x2000, kDataSize, kDataRaw, 0xC0000040);
  // .text: xor eax, eax; ret; then the marker text the tests change to tamper with the image.
  const uint8_t code[] = {0x31, 0xC0, 0xC3};
  std::memcpy(&b[kTextRaw], code, sizeof code);
  const char marker[] = "FIXTURE-MARKER";
  std::memcpy(&b[kTextRaw + 0x10], marker, sizeof marker);
  for (uint32_t i = 0; i < kDataSize; ++i)
    b[kDataRaw + i] = static_cast<uint8_t>((i * 31 + 7) & 0xFF);
  for (size_t i = 0; i < overlay; ++i) b.push_back(static_cast<uint8_t>('A' + i % 26));

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return out ? 0 : 1;
}
