/*
 * Finds the signature block that closes a script and hashes the text in front of it.
 * LocateScriptSignature feeds the file block by block to a ScriptScanner, and FinishScriptScan
 * turns the finished scan into a ScriptSignature, reading back only the block, which ParseBlock
 * and DecodeBase64Strict reduce to DER bytes. HashScriptBody then sends the bytes before body_end
 * through ScriptTextHasher. The scanner counts positions in units (one byte in UTF-8, two in
 * UTF-16LE), which are multiplied by the unit size to become file offsets. Scanner and hasher both
 * keep state between blocks and need the bytes in file order.
 */
#include "authenticode/SignedScript.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "authenticode/AsciiRuns.h"
#include "authenticode/PeImage.h"

namespace authenticode {
namespace {

constexpr size_t kChunk = 256 * 1024;

ScriptSignature Result(ScriptStatus status, const char* detail) {
  ScriptSignature s;
  s.status = status;
  s.detail = detail;
  return s;
}

// '=' passes here at any place in a line; DecodeBase64Strict checks where it stands once the lines
// are joined.
bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// Parses the block (from its Begin text to the end of the file) into its base64 text.
bool ParseBlock(const std::string& block, std::string* base64, std::string* detail) {
  const std::string begin = std::string(kScriptBeginLine) + "\r\n";
  const std::string end = std::string(kScriptEndLine) + "\r\n";
  // The scan matched the Begin text only as the start of a line, so what follows it on that line
  // is checked here.
  if (block.compare(0, begin.size(), begin) != 0) {
    *detail = "Begin line not ended by CR LF";
    return false;
  }
  size_t at = begin.size();
  size_t lines = 0;
  while (true) {
    // The End line must be exactly what is left. With one more byte after it the sizes differ, and
    // the line then fails the base64 check below at its first space.
    if (block.size() - at == end.size() && block.compare(at, end.size(), end) == 0) break;
    const size_t eol = block.find("\r\n", at);
    // eol == at + 2 is a "# " line with nothing after it. The npos test comes first, so a block
    // that stops without an End line ends here.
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
  // "QUI=" has padding 1 and yields 2 bytes, "QQ==" has padding 2 and yields 1. "QQ=A" has padding
  // 0 but its first '=' at 2, not 4, and is refused by the next test.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t first_pad = text.find('=');
  if (first_pad != std::string::npos && first_pad != text.size() - padding) return false;
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  out->assign(text.size() / 4 * 3, 0);
  const int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // EVP_DecodeBlock counts three bytes for every four characters, padding included, and trims
  // white space at the ends; a shorter count means that some characters were not base64.
  if (n < 0 || static_cast<size_t>(n) != out->size()) return false;
  // The padding characters decoded as zero bytes at the end: drop them.
  out->erase(out->end() - static_cast<std::ptrdiff_t>(padding), out->end());
  return true;
}

ScriptScanner::ScriptScanner(uint64_t size) : size_(size) {}

// Final: Feed takes nothing more once the state has left kScanning. Only the pointer is kept, so
// detail must outlive the scanner and its copies, as string literals do.
void ScriptScanner::Fail(const char* detail) {
  state_ = State::kNotText;
  detail_ = detail;
}

// The form follows from the first two bytes (FF FE: UTF-16LE), or from a shorter whole file.
bool ScriptScanner::Decide() {
  // A one-byte file has fed_ == size_ after its only byte, so it is decided as UTF-8 instead of
  // waiting for a second one.
  if (head_count_ < 2 && fed_ < size_) return false;
  decided_ = true;
  utf16_ = size_ >= 2 && head_count_ == 2 && head_[0] == 0xFF && head_[1] == 0xFE;
  if (utf16_ && size_ % 2 != 0) Fail("odd length for UTF-16LE text");
  return true;
}

bool ScriptScanner::Feed(const uint8_t* data, size_t n) {
  if (state_ != State::kScanning) return false;
  // Bytes beyond the announced size are ignored, which keeps fed_ from passing size_ and the
  // subtraction from wrapping.
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - fed_));
  if (!decided_) {
    const size_t take = std::min(n, 2 - head_count_);
    if (take > 0) std::memcpy(head_ + head_count_, data, take);
    head_count_ += take;
    fed_ += take;
    data += take;
    n -= take;
    if (!Decide()) return true;
    if (state_ != State::kScanning) return false;
    // The two held bytes are text as well: they go through the same checks and count as units, so
    // a byte order mark takes up positions.
    Units(head_, head_count_);
  }
  // The whole block counts as taken even if Units stops inside it; the place of the Begin line is
  // in begin_unit_, not in fed_.
  fed_ += n;
  if (state_ == State::kScanning) Units(data, n);
  return state_ == State::kScanning && fed_ < size_;
}

void ScriptScanner::Units(const uint8_t* data, size_t n) {
  size_t i = 0;
  if (utf16_) {
    // The previous block ended in the middle of a unit: its kept byte is the low half, the first
    // byte here the high half.
    if (has_odd_ && n > 0) {
      has_odd_ = false;
      Unit(odd_ | (static_cast<uint32_t>(data[0]) << 8));
      i = 1;
    }
    while (i + 2 <= n && state_ == State::kScanning) {
      // Inside a line that cannot hold the Begin text, a run of units other than LF and
      // surrogates changes nothing but the last two units and the count.
      if (matched_ < 0 && !pending_high_) {
        size_t j = i;
        while (j + 2 <= n) {
          const uint32_t u = data[j] | (static_cast<uint32_t>(data[j + 1]) << 8);
          if (u == '\n' || (u >= 0xD800 && u <= 0xDFFF)) break;
          j += 2;
        }
        if (j > i) {
          SkipRun(data + i, (j - i) / 2, 2);
          i = j;
          continue;
        }
      }
      Unit(data[i] | (static_cast<uint32_t>(data[i + 1]) << 8));
      i += 2;
    }
    if (i < n && state_ == State::kScanning) {
      odd_ = data[i];
      has_odd_ = true;
    }
    return;
  }
  while (i < n && state_ == State::kScanning) {
    // The same for UTF-8: a run of ASCII other than LF, with no character open.
    if (matched_ < 0 && need_ == 0) {
      const size_t run = AsciiRunWithoutLf(data + i, n - i);
      if (run > 0) {
        SkipRun(data + i, run, 1);
        i += run;
        continue;
      }
    }
    Unit(data[i]);
    ++i;
    // A line whose first character is ASCII other than the Begin text's first one (and not
    // another LF) cannot hold it: that character joins the next run, as Unit would have left
    // it after the mismatch.
    if (matched_ == 0 && need_ == 0 && i < n && data[i] < 0x80 && data[i] != '\n' &&
        data[i] != static_cast<unsigned char>(kScriptBeginLine[0]))
      matched_ = -1;
  }
}

// Needs at least one unit and no LF, since line_start_, prev1_ and prev2_ stay as they are. The
// last two units must be right because a CR at the end of a run has to be seen when the LF after
// it reaches Unit.
void ScriptScanner::SkipRun(const uint8_t* data, size_t units, unsigned unit_size) {
  auto at = [&](size_t k) {
    return unit_size == 1 ? data[k] : data[2 * k] | (static_cast<uint32_t>(data[2 * k + 1]) << 8);
  };
  last2_ = units >= 2 ? at(units - 2) : last1_;
  last1_ = at(units - 1);
  unit_index_ += units;
}

void ScriptScanner::Unit(uint32_t unit) {
  // Text validity.
  if (utf16_) {
    if (pending_high_) {
      pending_high_ = false;
      if (unit < 0xDC00 || unit > 0xDFFF) return Fail("invalid UTF-16LE");
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_high_ = true;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return Fail("invalid UTF-16LE");
    }
  } else {
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    const uint8_t b = static_cast<uint8_t>(unit);
    auto expect = [this](int need, uint8_t lo, uint8_t hi) {
      need_ = need;
      lo_ = lo;
      hi_ = hi;
    };
    // The lead byte fixes how many bytes follow and the range of the second one. After E0 it
    // starts at A0 (U+0800, the first that needs three bytes), after ED it stops at 9F (U+D7FF,
    // just below the surrogates), after F4 at 8F (U+10FFFF).
    if (need_ == 0) {
      if (b < 0x80) {
      } else if (b >= 0xC2 && b <= 0xDF) {
        expect(1, 0x80, 0xBF);
      } else if (b == 0xE0) {
        expect(2, 0xA0, 0xBF);
      } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
        expect(2, 0x80, 0xBF);
      } else if (b == 0xED) {
        expect(2, 0x80, 0x9F);
      } else if (b == 0xF0) {
        expect(3, 0x90, 0xBF);
      } else if (b >= 0xF1 && b <= 0xF3) {
        expect(3, 0x80, 0xBF);
      } else if (b == 0xF4) {
        expect(3, 0x80, 0x8F);
      } else {
        return Fail("invalid UTF-8");
      }
    } else {
      if (b < lo_ || b > hi_) return Fail("invalid UTF-8");
      // Only the second byte has a narrowed range; later ones may be any continuation byte.
      lo_ = 0x80;
      hi_ = 0xBF;
      --need_;
    }
  }
  // The first line that starts with the Begin text.
  if (unit == '\n') {
    matched_ = 0;
  } else if (matched_ >= 0) {
    if (unit == static_cast<unsigned char>(kScriptBeginLine[matched_])) {
      // The scan stops at the last character of the text, so nothing after it has been validated
      // or looked at.
      if (++matched_ == static_cast<int>(sizeof(kScriptBeginLine) - 1)) {
        state_ = State::kFound;
        begin_unit_ = line_start_;
        return;
      }
    } else {
      // No second try on this line: the text counts only from the line's first unit, and the next
      // LF sets matched_ back to 0.
      matched_ = -1;
    }
  }
  last2_ = last1_;
  last1_ = unit;
  // Comes after the shift above, so prev1_ is this LF and prev2_ the unit before it, which
  // IntroducedByCrLf compares with CR.
  if (unit == '\n') {
    line_start_ = unit_index_ + 1;
    prev2_ = last2_;
    prev1_ = last1_;
  }
  ++unit_index_;
}

// The file must be the one that was scanned; a different size is reported as a read error, as is a
// scan that was not fed to its end.
ScriptSignature FinishScriptScan(ByteSource& file, const ScriptScanner& scan) {
  if (!scan.Finished() || scan.size_ != file.Size())
    return Result(ScriptStatus::kReadError, "read error");
  if (scan.NotText()) return Result(ScriptStatus::kNotText, scan.detail_);
  const bool utf16 = scan.utf16_;
  const unsigned unit_size = scan.UnitSize();
  const uint64_t size = scan.size_;
  ScriptSignature out;
  out.encoding = scan.Encoding();
  if (!scan.Found()) {
    // A half UTF-16 unit cannot be left here, because Decide refuses an odd size.
    if (utf16 ? scan.pending_high_ : scan.need_ != 0)
      return Result(ScriptStatus::kNotText, "text ends inside a character");
    out.status = ScriptStatus::kNoSignature;
    out.detail = "no signature block";
    out.body_end = size;
    return out;
  }
  const uint64_t begin_unit = scan.BeginUnit();
  // The block must be introduced by CR LF; the text ends before it.
  if (!scan.IntroducedByCrLf()) {
    out.status = ScriptStatus::kBadLayout;
    out.detail = "signature block not introduced by CR LF";
    return out;
  }
  // IntroducedByCrLf ensures begin_unit is at least 2. For "ab" CR LF and the Begin line in UTF-8,
  // begin_unit is 4 and body_end 2; in UTF-16LE with its byte order mark they are 5 and 6.
  out.body_end = (begin_unit - 2) * unit_size;
  const uint64_t block_bytes = size - begin_unit * unit_size;
  // Checked before the block is loaded, so it bounds the memory used. The limit is in characters:
  // a UTF-16LE block may take twice as many bytes.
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
    // The scan did not check the text past the Begin line, and the cast to char below keeps the
    // value only for ASCII.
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
    // A failed decode can leave bytes in der.
    out.der.clear();
    return out;
  }
  out.status = ScriptStatus::kSigned;
  return out;
}

// An empty file skips the loop and comes out as kNoSignature, since a scan of size 0 is finished
// from the start.
ScriptSignature LocateScriptSignature(ByteSource& file) {
  const uint64_t size = file.Size();
  ScriptScanner scan(size);
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(
      static_cast<size_t>(std::min<uint64_t>(kChunk, std::max<uint64_t>(size, 1))));
  bool more = size > 0;
  for (uint64_t at = 0; at < size && more;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - at));
    if (!file.Read(at, n, buffer.get())) return Result(ScriptStatus::kReadError, "read error");
    more = scan.Feed(buffer.get(), n);
    at += n;
  }
  return FinishScriptScan(file, scan);
}

bool ScriptTextHasher::Feed(const uint8_t* data, size_t n, DigestSink& sink) {
  if (encoding_ == ScriptEncoding::kUtf16Le) return sink.Update(data, n);
  // Every character becomes at most two bytes per byte it takes.
  out_.resize(2 * (n + carry_count_) + 8);
  // Taken after the resize; out_ must not grow again in this call, as put writes through this
  // pointer.
  uint8_t* const out = out_.data();
  size_t k = 0;
  auto put = [out, &k](uint32_t u) {
    out[k] = static_cast<uint8_t>(u & 0xFF);
    out[k + 1] = static_cast<uint8_t>(u >> 8);
    k += 2;
  };
  // Relies on validated text: a stray continuation byte would count as the start of a two-byte
  // character.
  auto length = [](uint8_t b) -> size_t { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; };
  auto convert = [&put](const uint8_t* c, size_t len) {
    uint32_t cp = len == 1   ? c[0]
                  : len == 2 ? (c[0] & 0x1F)
                  : len == 3 ? (c[0] & 0x0F)
                             : (c[0] & 0x07);
    for (size_t m = 1; m < len; ++m) cp = (cp << 6) | (c[m] & 0x3F);
    if (cp >= 0x10000) {
      // U+1F600 becomes 0xF600, whose upper ten bits give D83D and lower ten DE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  };
  size_t i = 0;
  // A character split at the end of the previous block.
  while (carry_count_ > 0 && i < n) {
    // A very short block may still not complete the character; carry_ then goes on filling with
    // the next one.
    carry_[carry_count_++] = data[i++];
    if (carry_count_ == length(carry_[0])) {
      convert(carry_, carry_count_);
      carry_count_ = 0;
    }
  }
  while (i < n) {
    // The common case: ASCII.
    const size_t run = WidenAsciiRun(data + i, n - i, out + k);
    i += run;
    k += 2 * run;
    if (i >= n) break;
    const size_t len = length(data[i]);
    // The block ends inside this character: its one to three bytes go to carry_, which is empty
    // whenever this loop runs.
    if (i + len > n) break;
    convert(data + i, len);
    i += len;
  }
  while (i < n) carry_[carry_count_++] = data[i++];
  // k is 0 when the block only added to an unfinished character, so there is nothing to pass on.
  return k == 0 || sink.Update(out, k);
}

bool HashScriptBody(ByteSource& file, const ScriptSignature& script, EVP_MD_CTX* ctx) {
  if (!file.Contains(0, script.body_end)) return false;
  EvpDigestSink sink(ctx);
  ScriptTextHasher hasher(script.encoding);
  const size_t capacity =
      static_cast<size_t>(std::min<uint64_t>(kChunk, std::max<uint64_t>(script.body_end, 1)));
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  for (uint64_t at = 0; at < script.body_end;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, script.body_end - at));
    if (!file.Read(at, n, buffer.get()) || !hasher.Feed(buffer.get(), n, sink)) return false;
    at += n;
  }
  // A body that ends inside a UTF-8 character fails, because its carried bytes never reached the
  // digest.
  return hasher.Complete();
}

}  // namespace authenticode
