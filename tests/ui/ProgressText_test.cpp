// The running page's detail line: named templates, sizes, speeds and times in a language's words,
// and the estimator that keeps the line steady.
#include "ui/ProgressText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace {

// Texts built by hand, so the expected strings below depend on no language file. Hours take two
// numbers, `h` and `m`; the other units take one.
ui::ProgressTexts English() {
  ui::ProgressTexts t;
  t.detail = "%(done) of %(total) · %(speed) · about %(left) left";
  t.detailSize = "%(done) of %(total)";
  t.kilobytes = "%(n) KB";
  t.megabytes = "%(n) MB";
  t.gigabytes = "%(n) GB";
  t.perSecond = "%(size)/s";
  t.seconds = "%(n) s";
  t.minutes = "%(n) min";
  t.hours = "%(h) h %(m) min";
  t.decimalMark = ".";
  return t;
}

// 64 bits wide, because sizes here pass the 32-bit range: 3 * 1024 * kMiB is 3221225472.
constexpr int64_t kMiB = 1048576;

// Placeholder names are case-sensitive and must be closed, non-empty and present in the map; one
// bad placeholder refuses the whole text. A text without placeholders is returned as it is.
TEST(ProgressText, NamedTemplates) {
  const std::map<std::string, std::string> v = {{"done", "1 MB"}, {"total", "2 MB"}};
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"%(done) of %(total)", "1 MB of 2 MB"},
      {"%(total) में से %(done)", "2 MB में से 1 MB"},  // any order
      {"100%% %(done)", "100% 1 MB"},
      {"no placeholder", "no placeholder"},
      {"%(speed)", std::nullopt},  // a name not given
      {"%s", std::nullopt},
      {"50%", std::nullopt},
      {"%(done", std::nullopt},
      {"%(Done)", std::nullopt},
      {"%()", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::FormatNamedTemplate(c.text, v), c.expected) << c.text;
  // Names come back in the order they appear in the text.
  EXPECT_EQ(ui::NamedPlaceholders("%(h) h %(m) min"), (std::vector<std::string>{"h", "m"}));
  EXPECT_EQ(ui::NamedPlaceholders("%d"), std::nullopt);
}

TEST(ProgressText, SizesSpeedsAndTimesInTheLanguagesWords) {
  const ui::ProgressTexts en = English();
  EXPECT_EQ(ui::FormatBytes(0, en), "0 KB");
  // A small amount that is not zero shows as 1 KB, so it cannot be mistaken for nothing.
  EXPECT_EQ(ui::FormatBytes(300, en), "1 KB");
  EXPECT_EQ(ui::FormatBytes(840 * 1024, en), "840 KB");
  EXPECT_EQ(ui::FormatBytes(12 * kMiB + kMiB / 3, en), "12.3 MB");
  // From 100 up the decimal is dropped, so 123.5 rounds to 124, or to 123 when rounding down. One
  // byte short of 80 MB must likewise read 79.9, not 80.0.
  EXPECT_EQ(ui::FormatBytes(123 * kMiB + kMiB / 2, en), "124 MB");
  EXPECT_EQ(ui::FormatBytes(123 * kMiB + kMiB / 2, en, /*roundDown=*/true), "123 MB");
  EXPECT_EQ(ui::FormatBytes(80 * kMiB - 1, en, true), "79.9 MB") << "never more than arrived";
  EXPECT_EQ(ui::FormatBytes(int64_t{3} * 1024 * kMiB / 2, en), "1.5 GB");
  EXPECT_EQ(ui::FormatSpeed(2.1 * kMiB, en), "2.1 MB/s");
  EXPECT_EQ(ui::FormatSpeed(512 * 1024, en), "512 KB/s");
  struct Time {
    double seconds;
    // Times round up, to steps of five seconds with a minimum of 5 s, then to whole minutes. So 57
    // becomes 60 and shows as 1 min, and 4201 s is just over 70 minutes and shows as 1 h 11 min.
    const char* shown;
  } times[] = {{0, "5 s"},          {3, "5 s"},          {31, "35 s"},
               {55, "55 s"},        {57, "1 min"},       {61, "2 min"},
               {3599, "1 h 0 min"}, {3600, "1 h 0 min"}, {3601 + 600, "1 h 11 min"}};
  for (const Time& t : times) EXPECT_EQ(ui::FormatTimeLeft(t.seconds, en), t.shown) << t.seconds;
  // A language's own units and decimal mark.
  ui::ProgressTexts de = en;
  de.decimalMark = ",";
  // Copied after the decimal mark was set, so it keeps the comma and differs only in the unit.
  ui::ProgressTexts fr = de;
  fr.megabytes = "%(n) Mo";
  EXPECT_EQ(ui::FormatBytes(12 * kMiB + kMiB / 3, de), "12,3 MB");
  EXPECT_EQ(ui::FormatBytes(12 * kMiB + kMiB / 3, fr), "12,3 Mo");
}

// Reports every 100 ms at a steady speed with noise; the line a person sees.
TEST(ProgressText, EstimatorIsSteadyAndNeverGoesBack) {
  const ui::ProgressTexts en = English();
  ui::ProgressEstimator e;
  const int64_t total = 100 * kMiB;
  const int64_t resumed = 60 * kMiB;  // already on disk: not downloaded at any speed
  ASSERT_TRUE(e.Update(0, resumed, total)) << "the first report shows at once";
  // With no speed known yet the line uses the shorter detailSize template.
  EXPECT_EQ(e.Line(en), "60.0 MB of 100 MB");
  int changes = 0;
  int64_t lastChange = 0;
  std::optional<double> lastLeft;
  int64_t bytes = resumed;
  for (int64_t t = 100; t <= 20000; t += 100) {
    // 1 MiB/s on average, +-30 % from one report to the next.
    bytes += static_cast<int64_t>(kMiB / 10 * (1.0 + 0.3 * std::sin(static_cast<double>(t))));
    // Every seventh report is 1 MiB too low, about ten reports' worth, so it falls below the one
    // before it. The estimator must not let that reach the line.
    const int64_t reported = (t % 700 == 0) ? bytes - kMiB : bytes;  // now and then a lower one
    if (!e.Update(t, reported, total)) continue;
    ++changes;
    EXPECT_GE(t - lastChange, ui::ProgressEstimator::kRefreshMs) << "at most twice a second";
    lastChange = t;
    const ui::ProgressEstimator::Shown& s = e.Current();
    EXPECT_LE(s.done, bytes);
    if (t >= ui::ProgressEstimator::kFirstSpeedMs) {
      ASSERT_TRUE(s.speed.has_value()) << t;
      // Counting the resumed 60 MiB as downloaded would give about 31 MiB/s after two seconds, far
      // outside this 20 % band.
      EXPECT_NEAR(*s.speed, static_cast<double>(kMiB), 0.2 * kMiB)
          << "the resumed bytes do not count";
      ASSERT_TRUE(s.secondsLeft.has_value());
      if (lastLeft) {
        EXPECT_LE(*s.secondsLeft, *lastLeft) << "the time left counts down, at " << t;
      }
      lastLeft = s.secondsLeft;
    } else {
      EXPECT_FALSE(s.speed.has_value());
      EXPECT_EQ(e.Line(en).find("/s"), std::string::npos) << "no speed measured yet";
    }
  }
  // Twenty seconds at two refreshes a second make about 40; the first report, at time 0, is not
  // counted.
  EXPECT_GE(changes, 38);
  EXPECT_LE(changes, 41);
  // Bytes never go back on the line, whatever the reports say.
  int64_t shown = 0;
  ui::ProgressEstimator f;
  for (int64_t t = 0; t <= 5000; t += 500) {
    // Reports alternate between high and low: 1000000 bytes at 1000 ms, then 750000 at 1500 ms.
    f.Update(t, (t / 500) % 2 == 0 ? t * 1000 : t * 500, total);
    EXPECT_GE(f.Current().done, shown);
    shown = f.Current().done;
  }
}

TEST(ProgressText, EstimatorFollowsARealChangeOfSpeedAndShowsTheEndAtOnce) {
  const ui::ProgressTexts en = English();
  ui::ProgressEstimator e;
  const int64_t total = 200 * kMiB;
  int64_t bytes = 0;
  e.Update(0, 0, total);
  for (int64_t t = 100; t <= 10000; t += 100) {
    bytes += kMiB / 5;  // 2 MiB/s
    e.Update(t, bytes, total);
  }
  const double fast = *e.Current().secondsLeft;
  // About 20 MiB have arrived after ten seconds, so 180 MiB at 2 MiB/s leave some 90 seconds.
  EXPECT_NEAR(fast, (total - bytes) / (2.0 * kMiB), 5);
  for (int64_t t = 10100; t <= 25000; t += 100) {
    bytes += kMiB / 20;  // 0.5 MiB/s: the line says it will take longer
    e.Update(t, bytes, total);
  }
  // Now about 172.5 MiB remain at 0.5 MiB/s, some 345 seconds. Counting down steadily must not
  // stop the time from rising after a lasting slowdown.
  EXPECT_GT(*e.Current().secondsLeft, fast * 2);
  EXPECT_NEAR(*e.Current().speed, 0.5 * kMiB, 0.1 * kMiB);
  // The word "about" occurs only in the full template, so finding it shows that speed and time are
  // on the line.
  EXPECT_NE(e.Line(en).find("about"), std::string::npos) << e.Line(en);
  // The last report shows at once, sizes only.
  EXPECT_TRUE(e.Update(25001, total, total));
  EXPECT_EQ(e.Line(en), "200 MB of 200 MB");
  e.Reset();
  EXPECT_EQ(e.Line(en), "");
}

}  // namespace
