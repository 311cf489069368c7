#include "authenticode/SignedScript.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "authenticode/PeImage.h"

namespace authenticode {
namespace {

constexpr size_t kChunk = 256 * 1024;

// Incremental strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
class Utf8Validator {
 public:
  bool Feed(uint8_t b) {
    if (need_ == 0) {
      if (b < 0x80) return true;
      if (b >= 0xC2 && b <= 0xDF) return Expect(1, 0x80, 0xBF);
      if (b == 0xE0) return Expect(2, 0xA0, 0xBF);
      if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return Expect(2, 0x80, 0xBF);
      if (b == 0xED) return Expect(2, 0x80, 0x9F);
      if (b == 0xF0) return Expect(3, 0x90, 0xBF);
      if (b >= 0xF1 && b <= 0xF3) return Expect(3, 0x80, 0xBF);
      if (b == 0xF4) return Expect(3, 0x80, 0x8F);
      return false;
    }
    if (b < lo_ || b > hi_) return false;
    lo_ = 0x80;
    hi_ = 0xBF;
    --need_;
    return true;
  }
  bool Complete() const { return need_ == 0; }

 private:
  bool Expect(int need, uint8_t lo, uint8_t hi) {
    need_ = need;
    lo_ = lo;
    hi_ = hi;
    return true;
  }
  int need_ = 0;
  uint8_t lo_ = 0x80, hi_ = 0xBF;
};

// Incremental UTF-16LE check: surrogates only in high-low pairs.
class Utf16Validator {
 public:
  bool Feed(uint16_t u) {
    if (pending_high_) {
      pending_high_ = false;
      return u >= 0xDC00 && u <= 0xDFFF;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      pending_high_ = true;
      return true;
    }
    return !(u >= 0xDC00 && u <= 0xDFFF);
  }
  bool Complete() const { return !pending_high_; }

 private:
  bool pending_high_ = false;
};

// Finds the first line that starts with the Begin text, one code unit at a time.
class BeginLineFinder {
 public:
  // Returns true when unit completes the Begin text at a line start.
  bool Feed(uint32_t unit) {
    if (unit == '\n') {
      matched_ = 0;
      return false;
    }
    if (matched_ < 0) return false;
    if (unit == static_cast<unsigned char>(kScriptBeginLine[matched_])) {
      ++matched_;
      return matched_ == static_cast<int>(sizeof(kScriptBeginLine) - 1);
    }
    matched_ = -1;
    return false;
  }

 private:
  int matched_ = 0;  // characters of the Begin text matched on this line; -1: line cannot match
};

ScriptSignature Result(ScriptStatus status, const char* detail) {
  ScriptSignature s;
  s.status = status;
  s.detail = detail;
  return s;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// Parses the block (from its Begin text to the end of the file) into its base64 text.
bool ParseBlock(const std::string& block, std::string* base64, std::string* detail) {
  const std::string begin = std::string(kScriptBeginLine) + "\r\n";
  const std::string end = std::string(kScriptEndLine) + "\r\n";
  if (block.compare(0, begin.size(), begin) != 0) {
    *detail = "Begin line not ended by CR LF";
    return false;
  }
  size_t at = begin.size();
  size_t lines = 0;
  while (true) {
    if (block.size() - at == end.size() && block.compare(at, end.size(), end) == 0) break;
    const size_t eol = block.find("\r\n", at);
    if (eol == std::string::npos || block.compare(at, 2, "# ") != 0 || eol == at + 2) {
      *detail = "foreign line or trailing data in the signature block";
      return false;
    }
    for (size_t i = at + 2; i < eol; ++i) {
      if (!IsBase64Char(block[i])) {
        *detail = "foreign line in the signature block";
        return false;
      }
    }
    base64->append(block, at + 2, eol - at - 2);
    at = eol + 2;
    ++lines;
  }
  if (lines == 0) {
    *detail = "empty signature block";
    return false;
  }
  return true;
}

}  // namespace

bool DecodeBase64Strict(const std::string& text, std::vector<uint8_t>* out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t first_pad = text.find('=');
  if (first_pad != std::string::npos && first_pad != text.size() - padding) return false;
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  out->assign(text.size() / 4 * 3, 0);
  const int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0 || static_cast<size_t>(n) != out->size()) return false;
  // The padding characters decoded as zero bytes at the end: drop them.
  out->erase(out->end() - static_cast<std::ptrdiff_t>(padding), out->end());
  return true;
}

ScriptSignature LocateScriptSignature(ByteSource& file) {
  const uint64_t size = file.Size();
  uint8_t bom[2] = {0, 0};
  const bool utf16 = size >= 2 && file.Read(0, 2, bom) && bom[0] == 0xFF && bom[1] == 0xFE;
  if (utf16 && size % 2 != 0) return Result(ScriptStatus::kNotText, "odd length for UTF-16LE text");
  const unsigned unit_size = utf16 ? 2 : 1;

  Utf8Validator utf8;
  Utf16Validator utf16v;
  BeginLineFinder finder;
  uint32_t prev1 = 0, prev2 = 0;  // the two units before the current line's first unit
  uint32_t last1 = 0, last2 = 0;  // the last two units seen
  uint64_t line_start = 0;        // unit index of the current line's start
  bool found = false;
  uint64_t begin_unit = 0;
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(
      static_cast<size_t>(std::min<uint64_t>(kChunk, size)));
  uint64_t unit_index = 0;
  for (uint64_t at = 0; at < size && !found;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - at));
    if (!file.Read(at, n, buffer.get())) return Result(ScriptStatus::kReadError, "read error");
    for (size_t i = 0; i + unit_size <= n; i += unit_size, ++unit_index) {
      uint32_t unit = buffer[i];
      if (utf16) {
        unit |= static_cast<uint32_t>(buffer[i + 1]) << 8;
        if (!utf16v.Feed(static_cast<uint16_t>(unit)))
          return Result(ScriptStatus::kNotText, "invalid UTF-16LE");
      } else if (!utf8.Feed(static_cast<uint8_t>(unit))) {
        return Result(ScriptStatus::kNotText, "invalid UTF-8");
      }
      if (finder.Feed(unit)) {
        found = true;
        begin_unit = line_start;
        break;
      }
      last2 = last1;
      last1 = unit;
      if (unit == '\n') {
        line_start = unit_index + 1;
        prev2 = last2;
        prev1 = last1;
      }
    }
    at += n;
  }

  ScriptSignature out;
  out.encoding = utf16 ? ScriptEncoding::kUtf16Le : ScriptEncoding::kUtf8;
  if (!found) {
    if (!(utf16 ? utf16v.Complete() : utf8.Complete()))
      return Result(ScriptStatus::kNotText, "text ends inside a character");
    out.status = ScriptStatus::kNoSignature;
    out.detail = "no signature block";
    out.body_end = size;
    return out;
  }
  // The block must be introduced by CR LF; the text ends before it.
  if (begin_unit < 2 || prev2 != '\r' || prev1 != '\n') {
    out.status = ScriptStatus::kBadLayout;
    out.detail = "signature block not introduced by CR LF";
    return out;
  }
  out.body_end = (begin_unit - 2) * unit_size;
  const uint64_t block_bytes = size - begin_unit * unit_size;
  if (block_bytes / unit_size > kMaxScriptBlock) {
    out.status = ScriptStatus::kBadLayout;
    out.detail = "signature block too large";
    return out;
  }
  std::vector<uint8_t> raw;
  if (!file.ReadRange(begin_unit * unit_size, block_bytes, &raw))
    return Result(ScriptStatus::kReadError, "read error");
  std::string block;
  block.reserve(raw.size() / unit_size);
  for (size_t i = 0; i < raw.size(); i += unit_size) {
    const uint32_t unit = utf16 ? (raw[i] | (static_cast<uint32_t>(raw[i + 1]) << 8)) : raw[i];
    if (unit == 0 || unit >= 0x80) {
      out.status = ScriptStatus::kBadLayout;
      out.detail = "non-ASCII data in the signature block";
      return out;
    }
    block.push_back(static_cast<char>(unit));
  }
  std::string base64;
  if (!ParseBlock(block, &base64, &out.detail)) {
    out.status = ScriptStatus::kBadLayout;
    return out;
  }
  if (!DecodeBase64Strict(base64, &out.der)) {
    out.status = ScriptStatus::kBadSignature;
    out.detail = "signature block is not valid base64";
    out.der.clear();
    return out;
  }
  out.status = ScriptStatus::kSigned;
  return out;
}

bool HashScriptBody(ByteSource& file, const ScriptSignature& script, EVP_MD_CTX* ctx) {
  if (script.encoding == ScriptEncoding::kUtf16Le) return HashRange(file, 0, script.body_end, ctx);
  // UTF-8 text, already validated: convert to UTF-16LE chunk by chunk, carrying a character
  // split across chunks.
  if (!file.Contains(0, script.body_end)) return false;
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(kChunk, script.body_end)) + 4;
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  std::vector<uint8_t> utf16;
  utf16.reserve(kChunk * 2 + 8);
  size_t carry = 0;
  for (uint64_t at = 0; at < script.body_end;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, script.body_end - at));
    if (!file.Read(at, n, buffer.get() + carry)) return false;
    at += n;
    const size_t avail = carry + n;
    size_t i = 0;
    utf16.clear();
    while (i < avail) {
      const uint8_t b = buffer[i];
      const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      if (i + len > avail) break;
      uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (buffer[i + k] & 0x3F);
      auto put = [&utf16](uint32_t u) {
        utf16.push_back(static_cast<uint8_t>(u & 0xFF));
        utf16.push_back(static_cast<uint8_t>(u >> 8));
      };
      if (cp >= 0x10000) {
        cp -= 0x10000;
        put(0xD800 + (cp >> 10));
        put(0xDC00 + (cp & 0x3FF));
      } else {
        put(cp);
      }
      i += len;
    }
    carry = avail - i;
    std::memmove(buffer.get(), buffer.get() + i, carry);
    if (!utf16.empty() && EVP_DigestUpdate(ctx, utf16.data(), utf16.size()) != 1) return false;
  }
  return carry == 0;
}

}  // namespace authenticode
