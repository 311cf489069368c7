// Where a PE/COFF image keeps its Authenticode signature, and the image hash over everything
// but the checksum, the certificate-table directory entry and the table itself.
//
// Every offset read from the file is checked against the file size before it is used: the
// image is untrusted input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "authenticode/ByteSource.h"
#include "authenticode/Digest.h"

namespace authenticode {

struct PeLayout {
  uint64_t checksum_offset = 0;  // 4 bytes, not hashed
  uint64_t cert_dir_offset = 0;  // 8-byte directory entry #4, not hashed
  uint64_t table_offset = 0;     // certificate table (file offset), 0 when absent
  uint64_t table_size = 0;
};

enum class PeStatus {
  kNotPe,         // not a PE image: the caller tries other forms
  kNoSignature,   // a PE image without a certificate table (or one not ending at EOF)
  kSigned,        // der holds the one signature's DER bytes
  kBadSignature,  // the table's header or DER cannot be read
  kUnhashedData,  // bytes inside the table that neither the hash nor the DER covers
  kReadError,
};

struct PeSignature {
  PeStatus status = PeStatus::kNotPe;
  PeLayout layout;
  std::vector<uint8_t> der;
  std::string detail;
};

// Largest certificate table accepted; real ones are a few KiB.
inline constexpr uint64_t kMaxCertificateTable = 16u << 20;

// Bytes ReadPeHeaders may look at: the DOS header, then up to this far past e_lfanew.
inline constexpr uint64_t kPeHeaderReach = 176;

// The headers only. A final answer (kNotPe, kNoSignature, kReadError) or kSigned when the
// certificate directory names a table: layout.table_offset and table_size then hold what the
// directory says, not yet checked against the file. Reads nothing past e_lfanew +
// kPeHeaderReach.
PeSignature ReadPeHeaders(ByteSource& file);

// Recognises a PE image and extracts its single WIN_CERTIFICATE entry of type PKCS signed data.
PeSignature LocatePeSignature(ByteSource& file);

// The image hash: [0, checksum), [checksum + 4, directory entry), [entry + 8, table or end of
// file). Takes the file in blocks of any size, in order or not, and passes on the hashed parts.
class PeImageHasher {
 public:
  PeImageHasher(const PeLayout& layout, uint64_t file_size);
  // False when the layout describes no image hash inside the file.
  bool Valid() const { return valid_; }
  // One past the last hashed byte.
  uint64_t End() const { return end_; }
  bool Feed(uint64_t offset, const uint8_t* data, size_t n, DigestSink& sink) const;

 private:
  PeLayout layout_;
  uint64_t end_ = 0;
  bool valid_ = false;
};

// Feeds the image's hashed ranges into ctx (digest already initialised). False on a read error.
bool HashPeImage(ByteSource& file, const PeLayout& layout, EVP_MD_CTX* ctx);

// Feeds [begin, end) of the source into ctx in chunks.
bool HashRange(ByteSource& file, uint64_t begin, uint64_t end, EVP_MD_CTX* ctx);

}  // namespace authenticode
