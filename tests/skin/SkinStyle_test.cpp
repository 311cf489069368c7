// The picture style file: what FormatStyle writes reads back as the same style, edited values
// come through, and every kind of wrong line is named with its file and line.
#include "skin/draw/SkinStyle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SkinStyle, WrittenStyleReadsBackTheSame) {
  skin::Style style;
  style.accent = 0x0CA678;
  style.buttonRadius = 2.5;
  style.badge = 30;
  style.slides[2].deep = 0x102030;
  const std::string text = skin::FormatStyle(style);
  std::vector<std::string> problems;
  const std::optional<skin::Style> read = skin::ParseStyle(text, "style.txt", &problems);
  ASSERT_TRUE(read) << problems.front();
  EXPECT_EQ(skin::FormatStyle(*read), text);
  EXPECT_EQ(read->accent, 0x0CA678u);
  EXPECT_EQ(read->buttonRadius, 2.5);
  EXPECT_EQ(read->badge, 30);
  EXPECT_EQ(read->slides[2].deep, 0x102030u);
  // Keys left out keep their defaults; blanks and comment lines are allowed anywhere.
  const std::optional<skin::Style> few =
      skin::ParseStyle("# mine\n\n  accent =  #112233  \r\n", "style.txt", &problems);
  ASSERT_TRUE(few);
  EXPECT_EQ(few->accent, 0x112233u);
  EXPECT_EQ(skin::FormatStyle(*few), [] {
    skin::Style s;
    s.accent = 0x112233;
    return skin::FormatStyle(s);
  }());
}

TEST(SkinStyle, WrongLinesAreNamedWithTheirLine) {
  struct Case {
    const char* text;
    std::string problem;
  };
  const Case cases[] = {
      {"accent = #12345", "style.txt:1: accent: \"#12345\" is not a colour #RRGGBB"},
      {"\naccent = 3B5BDB", "style.txt:2: accent: \"3B5BDB\" is not a colour #RRGGBB"},
      {"accent = #3B5BDBFF", "style.txt:1: accent: \"#3B5BDBFF\" is not a colour #RRGGBB"},
      {"badge = 2.5", "style.txt:1: badge: \"2.5\" is not a whole number from 1 to 2048"},
      {"badge = 0", "style.txt:1: badge: \"0\" is not a whole number from 1 to 2048"},
      {"card_shadow = 2", "style.txt:1: card_shadow: \"2\" is not a number from 0 to 1"},
      {"button_radius = nan", "style.txt:1: button_radius: \"nan\" is not a number from 0 to 500"},
      {"slide4_top = #FFFFFF", "style.txt:1: slide4_top: not a key of the picture style"},
      {"# a\naccent", "style.txt:2: expected \"key = value\""},
      {"dot = #FFFFFF\ndot = #000000", "style.txt:2: dot: set a second time (first on line 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> problems;
    EXPECT_FALSE(skin::ParseStyle(c.text, "style.txt", &problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], c.problem);
  }
}

}  // namespace
