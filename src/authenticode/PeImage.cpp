/*
 * Finds the signature in a PE image and hashes the parts of the image around it. LocatePeSignature
 * takes the raw directory values from ReadPeHeaders, checks them against the file and cuts out the
 * PKCS#7 DER. The resulting layout then tells PeImageHasher which bytes to pass on, whether
 * HashPeImage reads them or another caller feeds blocks. The table values in a layout that comes
 * straight from ReadPeHeaders are still unchecked.
 */
#include "authenticode/PeImage.h"

#include <openssl/pkcs7.h>

#include <algorithm>
#include <memory>

namespace authenticode {
namespace {

constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint16_t kCertRevision2 = 0x0200;
constexpr uint16_t kCertTypePkcsSignedData = 0x0002;
constexpr uint64_t kWinCertificateHeader = 8;

PeSignature Fail(PeStatus status, const char* detail) {
  PeSignature s;
  s.status = status;
  s.detail = detail;
  return s;
}

// Adds 7 and clears the low three bits: 1001 becomes 1008, and 1008 stays 1008.
uint64_t RoundUp8(uint64_t v) { return (v + 7) & ~uint64_t{7}; }

}  // namespace

PeSignature ReadPeHeaders(ByteSource& file) {
  uint8_t mz[2];
  if (!file.Read(0, 2, mz) || mz[0] != 'M' || mz[1] != 'Z')
    return Fail(PeStatus::kNotPe, "no MZ header");
  uint32_t pe_offset = 0;
  if (!file.ReadU32(0x3C, &pe_offset)) return Fail(PeStatus::kNotPe, "short DOS header");
  uint8_t sig[4];
  if (!file.Read(pe_offset, 4, sig) || sig[0] != 'P' || sig[1] != 'E' || sig[2] != 0 || sig[3] != 0)
    return Fail(PeStatus::kNotPe, "no PE signature");
  // Widened to 64 bits first, so a pe_offset near the 32-bit limit cannot wrap back into the file.
  const uint64_t optional = uint64_t{pe_offset} + 24;  // after "PE\0\0" and the COFF header
  uint16_t magic = 0;
  if (!file.ReadU16(optional, &magic) || (magic != kMagicPe32 && magic != kMagicPe32Plus))
    return Fail(PeStatus::kNotPe, "unknown optional header magic");
  const bool plus = magic == kMagicPe32Plus;
  PeSignature out;
  out.layout.checksum_offset = optional + 64;
  // Entry 4 lies 32 bytes into the data directories, which start at 96 in PE32 and at 112 in
  // PE32+. The furthest byte used is thus 24 + 144 + 8 = 176 past pe_offset, which is
  // kPeHeaderReach; the two must change together.
  out.layout.cert_dir_offset = optional + (plus ? 144 : 128);
  uint32_t rva_count = 0;
  if (!file.ReadU32(optional + (plus ? 108 : 92), &rva_count))
    return Fail(PeStatus::kNotPe, "truncated optional header");
  if (!file.Contains(out.layout.cert_dir_offset, 8))
    return rva_count >= 5 ? Fail(PeStatus::kNotPe, "truncated data directory")
                          : Fail(PeStatus::kNoSignature, "no certificate directory");
  out.status = PeStatus::kNoSignature;
  if (rva_count < 5) {
    // Without a certificate directory entry the whole image after the checksum is hashed.
    out.detail = "no certificate directory";
    return out;
  }
  uint32_t table_offset = 0, table_size = 0;
  if (!file.ReadU32(out.layout.cert_dir_offset, &table_offset) ||
      !file.ReadU32(out.layout.cert_dir_offset + 4, &table_size))
    return Fail(PeStatus::kReadError, "read error");
  if (table_size == 0) {
    out.detail = "empty certificate directory";
    return out;
  }
  out.status = PeStatus::kSigned;
  out.layout.table_offset = table_offset;
  out.layout.table_size = table_size;
  return out;
}

PeSignature LocatePeSignature(ByteSource& file) {
  PeSignature out = ReadPeHeaders(file);
  if (out.status != PeStatus::kSigned) return out;
  const uint64_t table_offset = out.layout.table_offset;
  const uint64_t table_size = out.layout.table_size;
  // The table fields stay zero until the range checks pass. A table that stops short of the end of
  // the file is therefore reported as absent, and PeImageHasher hashes such an image up to the end
  // of the file.
  out.status = PeStatus::kNoSignature;
  out.layout.table_offset = 0;
  out.layout.table_size = 0;
  const uint64_t size = file.Size();
  // Both values came from 32-bit fields, so the 64-bit sum cannot overflow.
  const uint64_t table_end = table_offset + table_size;
  if (table_end < size) {
    // Data after the table: the table is not the image's signature.
    out.detail = "certificate table does not end at the end of the file";
    return out;
  }
  if (table_end > size)
    return Fail(PeStatus::kBadSignature, "certificate table runs past the end of the file");
  // The third hashed range runs from the end of the directory entry to the table, so the table may
  // not start before that point.
  if (table_offset < out.layout.cert_dir_offset + 8)
    return Fail(PeStatus::kBadSignature, "certificate table overlaps the headers");
  // Guarantees the eight header bytes parsed below and caps the allocation in ReadRange.
  if (table_size < kWinCertificateHeader || table_size > kMaxCertificateTable)
    return Fail(PeStatus::kBadSignature, "certificate table size out of range");
  out.layout.table_offset = table_offset;
  out.layout.table_size = table_size;

  std::vector<uint8_t> table;
  if (!file.ReadRange(table_offset, table_size, &table))
    return Fail(PeStatus::kReadError, "read error");
  const uint32_t length = static_cast<uint32_t>(table[0]) | (static_cast<uint32_t>(table[1]) << 8) |
                          (static_cast<uint32_t>(table[2]) << 16) |
                          (static_cast<uint32_t>(table[3]) << 24);
  const uint16_t revision = static_cast<uint16_t>(table[4] | (table[5] << 8));
  const uint16_t type = static_cast<uint16_t>(table[6] | (table[7] << 8));
  if (revision != kCertRevision2 || type != kCertTypePkcsSignedData)
    return Fail(PeStatus::kBadSignature, "unsupported certificate entry");
  if (length <= kWinCertificateHeader || length > table_size)
    return Fail(PeStatus::kBadSignature, "certificate entry length out of range");
  // The entry, padded to 8 bytes, must fill the table exactly: length 1001 needs a table of 1008,
  // and 1016 is refused.
  if (RoundUp8(length) != table_size)
    // A second entry, or bytes the entry does not account for.
    return Fail(PeStatus::kUnhashedData, "certificate table holds more than one entry");

  const unsigned char* begin = table.data() + kWinCertificateHeader;
  const unsigned char* p = begin;
  // Parsed only to prove that the DER is readable and to measure it: d2i_PKCS7 moves p just past
  // the structure, and the object is freed at once.
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(length - kWinCertificateHeader));
  if (p7 == nullptr) return Fail(PeStatus::kBadSignature, "signature is not PKCS#7 DER");
  PKCS7_free(p7);
  const size_t der_length = static_cast<size_t>(p - begin);
  // After the DER only the zero padding to the next 8-byte boundary may follow.
  const size_t rest = table.size() - kWinCertificateHeader - der_length;
  // With a table of 1008 and 993 bytes of DER, rest is 1008 - 8 - 993 = 7, which passes if those
  // bytes are zero.
  if (rest >= 8 || !std::all_of(p, static_cast<const unsigned char*>(table.data() + table.size()),
                                [](uint8_t b) { return b == 0; }))
    return Fail(PeStatus::kUnhashedData, "data after the signature inside the certificate table");
  out.der.assign(begin, begin + der_length);
  out.status = PeStatus::kSigned;
  return out;
}

bool HashRange(ByteSource& file, uint64_t begin, uint64_t end, EVP_MD_CTX* ctx) {
  if (end < begin || !file.Contains(begin, end - begin)) return false;
  constexpr size_t kChunk = 256 * 1024;
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(kChunk, end - begin));
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  for (uint64_t at = begin; at < end;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, end - at));
    if (!file.Read(at, n, buffer.get()) || EVP_DigestUpdate(ctx, buffer.get(), n) != 1)
      return false;
    at += n;
  }
  return true;
}

PeImageHasher::PeImageHasher(const PeLayout& layout, uint64_t file_size) : layout_(layout) {
  end_ = layout.table_size != 0 ? layout.table_offset : file_size;
  // Keeps the three ranges in order, apart and inside the file. A default layout fails here,
  // because its directory offset 0 is below 0 + 4.
  valid_ = layout.cert_dir_offset >= layout.checksum_offset + 4 &&
           end_ >= layout.cert_dir_offset + 8 && end_ <= file_size;
}

bool PeImageHasher::Feed(uint64_t offset, const uint8_t* data, size_t n, DigestSink& sink) const {
  if (!valid_) return false;
  const uint64_t ranges[3][2] = {{0, layout_.checksum_offset},
                                 {layout_.checksum_offset + 4, layout_.cert_dir_offset},
                                 {layout_.cert_dir_offset + 8, end_}};
  const uint64_t block_end = offset + n;
  // Clips the block to each range. With the checksum at 216, the directory entry at 280 and a
  // block covering [200, 300), the sink gets 200-216, 220-280 and 288-300, which is 88 of the 100
  // bytes. Digests depend on order, so blocks must arrive in file order when the sink is a digest.
  for (const auto& range : ranges) {
    const uint64_t from = std::max(range[0], offset);
    const uint64_t to = std::min(range[1], block_end);
    if (from < to && !sink.Update(data + (from - offset), static_cast<size_t>(to - from)))
      return false;
  }
  return true;
}

bool HashPeImage(ByteSource& file, const PeLayout& layout, EVP_MD_CTX* ctx) {
  const PeImageHasher hasher(layout, file.Size());
  if (!hasher.Valid()) return false;
  EvpDigestSink sink(ctx);
  constexpr size_t kChunk = 1024 * 1024;
  const uint64_t end = hasher.End();
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(
      static_cast<size_t>(std::min<uint64_t>(kChunk, std::max<uint64_t>(end, 1))));
  // Reads straight through, skipped fields included, and leaves it to Feed to drop them; the table
  // itself lies past end and is not read.
  for (uint64_t at = 0; at < end;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, end - at));
    if (!file.Read(at, n, buffer.get()) || !hasher.Feed(at, buffer.get(), n, sink)) return false;
    at += n;
  }
  return true;
}

}  // namespace authenticode
