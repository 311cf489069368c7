// The script scan and the text hash take runs of ASCII bytes many at a time: whatever the
// offsets of LF, non-ASCII characters and the Begin line relative to those runs, and however the
// text is split into blocks, they give what a plain byte-by-byte reading gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "authenticode/SignedScript.h"

namespace {

using namespace authenticode;

// UTF-16LE of valid UTF-8, written out plainly.
std::string Utf16Le(const std::string& utf8) {
  std::string out;
  auto put = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
    i += len;
  }
  return out;
}

class Collect final : public DigestSink {
 public:
  bool Update(const uint8_t* data, size_t n) override {
    bytes.append(reinterpret_cast<const char*>(data), n);
    return true;
  }
  std::string bytes;
};

// Texts whose ASCII runs end at every offset within and across 16-byte groups: runs of 0 to 40
// characters between LFs, two-, three- and four-byte characters, and lines starting with '#'.
std::vector<std::string> Texts() {
  const char* const pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\n", "#", "\r\n"};
  std::vector<std::string> texts;
  for (size_t piece = 0; piece < std::size(pieces); ++piece) {
    std::string text;
    for (size_t run = 0; run <= 40; ++run) {
      text.append(run, static_cast<char>('a' + run % 26));
      text += pieces[(piece + run) % std::size(pieces)];
    }
    texts.push_back(text);
  }
  return texts;
}

const std::vector<size_t> kBlocks = {1, 3, 15, 16, 17, 64, 4096};

TEST(ScriptTextTest, TheTextHashWidensEveryCharacterAsAPlainReadingDoes) {
  for (const std::string& text : Texts()) {
    for (size_t block : kBlocks) {
      SCOPED_TRACE("block " + std::to_string(block));
      ScriptTextHasher hasher(ScriptEncoding::kUtf8);
      Collect out;
      const auto* data = reinterpret_cast<const uint8_t*>(text.data());
      for (size_t at = 0; at < text.size(); at += block)
        ASSERT_TRUE(hasher.Feed(data + at, std::min(block, text.size() - at), out));
      EXPECT_TRUE(hasher.Complete());
      EXPECT_TRUE(out.bytes == Utf16Le(text));
    }
  }
}

// The Begin line is found at the first line that starts with it, wherever that line lies: the
// scan agrees with a search of the text, for every block size.
TEST(ScriptTextTest, TheScanFindsTheFirstBeginLineWhereverItLies) {
  const std::string begin = kScriptBeginLine;
  struct Case {
    std::string text;
    bool found;
  };
  std::vector<Case> cases;
  for (const std::string& body : Texts()) {
    for (size_t cut : {size_t{0}, size_t{1}, size_t{17}, body.size() / 2, body.size()}) {
      while (cut < body.size() && (static_cast<uint8_t>(body[cut]) & 0xC0) == 0x80) ++cut;
      std::string text = body.substr(0, cut);
      // A line that starts like the Begin line but is not it, then the real one.
      text += "\r\n# SIG # Begin signature\r\n" + begin + "\r\n# AAAA\r\n";
      cases.push_back({text, true});
    }
    cases.push_back({body + "x" + begin + "\r\n", false});  // not at a line's start
  }
  for (const Case& c : cases) {
    size_t expected = std::string::npos;
    for (size_t at = c.text.find(begin); at != std::string::npos; at = c.text.find(begin, at + 1))
      if (at == 0 || c.text[at - 1] == '\n') {
        expected = at;
        break;
      }
    ASSERT_EQ(expected != std::string::npos, c.found);
    for (size_t block : kBlocks) {
      SCOPED_TRACE("block " + std::to_string(block));
      ScriptScanner scan(c.text.size());
      const auto* data = reinterpret_cast<const uint8_t*>(c.text.data());
      for (size_t at = 0; at < c.text.size(); at += block)
        if (!scan.Feed(data + at, std::min(block, c.text.size() - at))) break;
      ASSERT_FALSE(scan.NotText());
      ASSERT_EQ(scan.Found(), c.found);
      if (!c.found) continue;
      EXPECT_EQ(scan.BeginUnit(), expected);
      EXPECT_TRUE(scan.IntroducedByCrLf());
    }
  }
}

// A byte that is not UTF-8 makes the text no text, wherever it lies in a run.
TEST(ScriptTextTest, AByteThatIsNotUtf8EndsTheScanWhereverItLies) {
  for (size_t offset = 0; offset < 40; ++offset) {
    std::string text(64, 'a');
    text[offset] = '\xFF';
    for (size_t block : kBlocks) {
      ScriptScanner scan(text.size());
      const auto* data = reinterpret_cast<const uint8_t*>(text.data());
      for (size_t at = 0; at < text.size(); at += block)
        if (!scan.Feed(data + at, std::min(block, text.size() - at))) break;
      EXPECT_TRUE(scan.NotText()) << "offset " << offset << ", block " << block;
    }
  }
}

}  // namespace
