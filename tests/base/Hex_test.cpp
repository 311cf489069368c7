/*
 * Checks hex encoding and decoding against fixed tables, then against each other over the 256 byte
 * values.
 */
#include "base/Hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::HexCase;

TEST(Hex, EncodesEachByteAsTwoDigits) {
  struct Case {
    std::string bytes;
    const char* lower;
    const char* upper;
  };
  // Bytes from 0x80 up are negative where char is signed, so these cases catch a sign-extended
  // value reaching the digit lookup.
  const Case cases[] = {
      {"", "", ""},
      {std::string("\x00", 1), "00", "00"},
      {"\x01\x7f\x80\xff", "017f80ff", "017F80FF"},
      {"\xab\xcd\xef", "abcdef", "ABCDEF"},
      {"A", "41", "41"},
  };
  for (const Case& c : cases) {
    // Without a case argument the digits are lower case.
    EXPECT_EQ(base::HexEncode(c.bytes), c.lower);
    EXPECT_EQ(base::HexEncode(c.bytes, HexCase::kUpper), c.upper);
    EXPECT_EQ(base::HexEncode(c.bytes.data(), c.bytes.size(), HexCase::kUpper), c.upper);
  }
  const unsigned char digest[] = {0x90, 0x01, 0x50, 0x98};
  EXPECT_EQ(base::HexEncode(digest, sizeof digest), "90015098");
}

TEST(Hex, DecodesPairsInEitherCase) {
  struct Case {
    const char* hex;
    // Empty input decodes to an empty string, which is a success and differs from nullopt.
    std::optional<std::string> bytes;
  };
  // "0x10" has an even length, so it is the "x" that makes it fail, not the digit count.
  const Case cases[] = {
      {"", std::string()},
      {"00", std::string("\x00", 1)},
      {"017f80FF", std::string("\x01\x7f\x80\xff")},
      {"AbCd", std::string("\xab\xcd")},
      {"0", std::nullopt},    // odd length
      {"abc", std::nullopt},  // odd length
      {"0g", std::nullopt},   // not a digit
      {"g0", std::nullopt},
      {" 00", std::nullopt},  // blanks are not digits
      {"0x10", std::nullopt},
      {"%41", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(base::HexDecode(c.hex), c.bytes) << '"' << c.hex << '"';
}

TEST(Hex, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base::HexDecode(base::HexEncode(all)), all);
  EXPECT_EQ(base::HexDecode(base::HexEncode(all, HexCase::kUpper)), all);
}

}  // namespace
