// Signed text scripts: the original text followed by a comment block that carries the base64
// of the PKCS#7 signature:
//
//   <text> CR LF "# SIG # Begin signature block" CR LF
//   ("# " <base64> CR LF)...
//   "# SIG # End signature block" CR LF <end of file>
//
// The hash covers the text before the block's leading CR LF, as UTF-16LE: UTF-8 text is
// converted (a UTF-8 byte order mark becomes U+FEFF), UTF-16LE text (byte order mark FF FE)
// is hashed as it is. The text must be valid; the block must have exactly this layout, since
// anything else after the text would run as part of the script without being signed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "authenticode/ByteSource.h"
#include "authenticode/Digest.h"

namespace authenticode {

enum class ScriptEncoding { kUtf8, kUtf16Le };

enum class ScriptStatus {
  kNotText,       // not valid UTF-8 or UTF-16LE text
  kNoSignature,   // text without a signature block
  kSigned,        // der holds the signature's DER bytes
  kBadLayout,     // a signature block that breaks the layout
  kBadSignature,  // the block's base64 cannot be decoded
  kReadError,
};

struct ScriptSignature {
  ScriptStatus status = ScriptStatus::kNotText;
  ScriptEncoding encoding = ScriptEncoding::kUtf8;
  uint64_t body_end = 0;  // byte offset where the hashed text ends
  std::vector<uint8_t> der;
  std::string detail;
};

inline constexpr char kScriptBeginLine[] = "# SIG # Begin signature block";
inline constexpr char kScriptEndLine[] = "# SIG # End signature block";
// Largest signature block accepted (in characters); real ones are a few KiB.
inline constexpr uint64_t kMaxScriptBlock = 4u << 20;

// The scan that finds a script's form and its signature block, fed the file's bytes in order
// in blocks of any size: the text must be valid (strict UTF-8, or UTF-16LE after FF FE) up to
// the first line that starts with the Begin text. Copyable: a finished scan can be kept.
class ScriptScanner {
 public:
  explicit ScriptScanner(uint64_t size);
  // Takes the next bytes; false once the scan wants no more (the Begin line was found, or the
  // file is not text).
  bool Feed(const uint8_t* data, size_t n);
  // Every byte was fed, or the scan ended early.
  bool Finished() const { return state_ != State::kScanning || fed_ == size_; }
  bool NotText() const { return state_ == State::kNotText; }
  bool Found() const { return state_ == State::kFound; }
  // Valid once the first two bytes (or the whole shorter file) were fed.
  ScriptEncoding Encoding() const {
    return utf16_ ? ScriptEncoding::kUtf16Le : ScriptEncoding::kUtf8;
  }
  unsigned UnitSize() const { return utf16_ ? 2 : 1; }
  // Bytes taken so far.
  uint64_t Fed() const { return fed_; }
  // Found(): the Begin line's first unit, and whether CR LF comes right before it.
  uint64_t BeginUnit() const { return begin_unit_; }
  bool IntroducedByCrLf() const { return begin_unit_ >= 2 && prev2_ == '\r' && prev1_ == '\n'; }
  // Units the hashed text may still lose to a Begin line not yet complete: its CR LF and text.
  static constexpr uint64_t kHoldUnits = 2 + sizeof(kScriptBeginLine) - 1;

 private:
  enum class State { kScanning, kFound, kNotText };
  bool Decide();
  void Units(const uint8_t* data, size_t n);
  void Unit(uint32_t unit);
  // A run of units that only moves the position (see Units).
  void SkipRun(const uint8_t* data, size_t units, unsigned unit_size);
  void Fail(const char* detail);

  uint64_t size_;
  uint64_t fed_ = 0;
  State state_ = State::kScanning;
  const char* detail_ = "";
  bool decided_ = false;
  bool utf16_ = false;
  uint8_t head_[2] = {0, 0};
  size_t head_count_ = 0;
  uint8_t odd_ = 0;  // first byte of a UTF-16 unit split between two blocks
  bool has_odd_ = false;
  // Strict UTF-8 check (bytes still expected in the character, allowed range of the next one).
  int need_ = 0;
  uint8_t lo_ = 0x80, hi_ = 0xBF;
  bool pending_high_ = false;  // UTF-16: a high surrogate waits for its low half
  int matched_ = 0;            // characters of the Begin text matched on this line; -1: no match
  uint32_t prev1_ = 0, prev2_ = 0;  // the two units before the current line's first unit
  uint32_t last1_ = 0, last2_ = 0;  // the last two units seen
  uint64_t line_start_ = 0;
  uint64_t unit_index_ = 0;
  uint64_t begin_unit_ = 0;

  friend ScriptSignature FinishScriptScan(ByteSource& file, const ScriptScanner& scan);
};

// The script's signature from a finished scan: reads the signature block, not the text again.
ScriptSignature FinishScriptScan(ByteSource& file, const ScriptScanner& scan);

// Scans the file and reads its signature block.
ScriptSignature LocateScriptSignature(ByteSource& file);

// The hashed text as UTF-16LE: UTF-8 text (already validated) converted, a character split
// between blocks carried over; UTF-16LE passed on as it is.
class ScriptTextHasher {
 public:
  explicit ScriptTextHasher(ScriptEncoding encoding) : encoding_(encoding) {}
  bool Feed(const uint8_t* data, size_t n, DigestSink& sink);
  // No character left unfinished.
  bool Complete() const { return carry_count_ == 0; }

 private:
  ScriptEncoding encoding_;
  uint8_t carry_[4] = {0, 0, 0, 0};
  size_t carry_count_ = 0;
  std::vector<uint8_t> out_;
};

// Feeds the hashed text (UTF-16LE) into ctx. False on a read error.
bool HashScriptBody(ByteSource& file, const ScriptSignature& script, EVP_MD_CTX* ctx);

// Strict standard base64 ('=' padding only at the end, length a multiple of 4).
bool DecodeBase64Strict(const std::string& text, std::vector<uint8_t>* out);

}  // namespace authenticode
