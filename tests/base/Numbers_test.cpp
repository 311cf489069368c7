/*
 * Compares the two integer readers of base/Numbers.h with tables of texts and results. ParseInt
 * accepts a text only as a whole and answers nullopt otherwise, while LeadingInt reads as far as
 * it can and always gives a number. The LeadingInt tests also use strtol as a reference for long
 * and check the limits of other integer types.
 */
#include "base/Numbers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

TEST(ParseInt, WholeTextOnly) {
  struct Case {
    const char* text;
    std::optional<int> value;
  };
  // Leading zeros are allowed, but a plus sign, a blank on either side, a line break or a trailing
  // letter refuses the whole text. Out of range is refused too, not cut to the nearest limit.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"007", 7},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", std::nullopt},   // one past the top
      {"-2147483649", std::nullopt},  // one past the bottom
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+5", std::nullopt},
      {"--5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5\n", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(base::ParseInt<int>(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseInt, RangeAndSignFollowTheType) {
  EXPECT_EQ(base::ParseInt<uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(base::ParseInt<uint32_t>("4294967296"), std::nullopt);
  EXPECT_EQ(base::ParseInt<uint32_t>("-1"), std::nullopt);
  // An unsigned type takes no minus sign at all, so "-0" is refused although its value would fit.
  EXPECT_EQ(base::ParseInt<uint32_t>("-0"), std::nullopt);
  // 5368709120 is above 4294967295, so it shows that the 64-bit reading does not pass through 32
  // bits.
  EXPECT_EQ(base::ParseInt<int64_t>("5368709120"), 5368709120);
  EXPECT_EQ(base::ParseInt<int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(base::ParseInt<int64_t>("9223372036854775808"), std::nullopt);
  // A view into a longer buffer stops at the view's end.
  const std::string text = "12345";
  // substr(1, 2) of "12345" is "23" with no terminator after it; reading on to the end of the
  // buffer would give 2345.
  EXPECT_EQ(base::ParseInt<int>(std::string_view(text).substr(1, 2)), 23);
}

TEST(LeadingInt, ReadsLikeAtoi) {
  struct Case {
    const char* text;
    int value;
  };
  // Blanks are skipped, then one sign may follow, then digits up to the first other character. A
  // second sign or a blank after the sign leaves no digits, which reads as 0.
  const Case cases[] = {
      {"42", 42},
      {"  -17abc", -17},
      {"\t\n\v\f\r 8", 8},
      {"+9", 9},
      {"007", 7},
      {"12 34", 12},
      {"1e5", 1},
      {"3.9", 3},
      {"0x1A", 0},
      {"", 0},
      {"   ", 0},
      {"abc", 0},
      {"+", 0},
      {"-", 0},
      {"+-9", 0},
      {"-+9", 0},
      {"- 9", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-99999999999999999999999x", INT_MIN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(base::LeadingInt<int>(c.text), c.value) << '"' << c.text << '"';
}

TEST(LeadingInt, AgreesWithStrtolOnEveryShape) {
  // strtol is the reference for long: same blanks, sign, digits and saturation.
  const char* pieces[] = {"",
                          " ",
                          "\t",
                          "+",
                          "-",
                          "0",
                          "7",
                          "42",
                          "x",
                          " 1",
                          "9223372036854775807",
                          "9223372036854775808",
                          "99999999999999999999"};
  // Joining three of the 13 pieces gives 2197 texts, among them "-" followed by
  // "9223372036854775808", which is exactly the lowest 64-bit value, and "42x7", which stops at
  // 42.
  for (const char* a : pieces) {
    for (const char* b : pieces) {
      for (const char* c : pieces) {
        const std::string text = std::string(a) + b + c;
        errno = 0;
        const long expected = std::strtol(text.c_str(), nullptr, 10);
        EXPECT_EQ(base::LeadingInt<long>(text), expected) << '"' << text << '"';
      }
    }
  }
}

TEST(LeadingInt, SaturatesAtTheTypesOwnRange) {
  EXPECT_EQ(base::LeadingInt<int64_t>("5368709120 bytes"), 5368709120);
  EXPECT_EQ(base::LeadingInt<int64_t>("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(base::LeadingInt<int64_t>("-9223372036854775808"), INT64_MIN);
  // 40000 does not fit in 16 bits and must become 32767; plain truncation would give -25536.
  EXPECT_EQ(base::LeadingInt<int16_t>("40000"), INT16_MAX);
  EXPECT_EQ(base::LeadingInt<int16_t>("-40000"), INT16_MIN);
}

}  // namespace
