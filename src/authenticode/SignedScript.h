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

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "authenticode/ByteSource.h"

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

ScriptSignature LocateScriptSignature(ByteSource& file);

// Feeds the hashed text (UTF-16LE) into ctx. False on a read error.
bool HashScriptBody(ByteSource& file, const ScriptSignature& script, EVP_MD_CTX* ctx);

// Strict standard base64 ('=' padding only at the end, length a multiple of 4).
bool DecodeBase64Strict(const std::string& text, std::vector<uint8_t>* out);

}  // namespace authenticode
