// The running page's detail line: how much of the package has arrived, how fast and how long the
// rest takes ("12.3 MB of 80.0 MB · 2.1 MB/s · about 30 s left"), in the language's own words,
// units and decimal mark; and the estimator behind it, which keeps the line steady: it changes at
// most twice a second, the size shown never goes back, the speed is smoothed and the time left
// counts down evenly unless the speed really changes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// `text` with each "%(name)" replaced by values[name] and each "%%" as "%"; nullopt when the text
// holds a name values lacks, any other "%" sequence, or a lone "%" (a skin's text is never handed
// to printf).
std::optional<std::string> FormatNamedTemplate(std::string_view text,
                                               const std::map<std::string, std::string>& values);
// The names of the "%(name)" placeholders of a template, in order (for the skin check); nullopt
// when it holds any other "%" sequence.
std::optional<std::vector<std::string>> NamedPlaceholders(std::string_view text);

// The words of the detail line, from the language file ("install_page" keys of the same names).
struct ProgressTexts {
  std::string detail;       // install_detail: %(done) %(total) %(speed) %(left)
  std::string detailSize;   // install_detail_size: %(done) %(total) (no speed measured yet)
  std::string verifying;    // install_detail_verify: the package check runs
  std::string installing;   // install_detail_installer: the installer runs
  std::string kilobytes;    // unit_kb: %(n)
  std::string megabytes;    // unit_mb: %(n)
  std::string gigabytes;    // unit_gb: %(n)
  std::string perSecond;    // unit_speed: %(size)
  std::string seconds;      // unit_seconds: %(n)
  std::string minutes;      // unit_minutes: %(n)
  std::string hours;        // unit_hours: %(h) %(m)
  std::string decimalMark;  // number_decimal: "." or ","
};

// The keys of ProgressTexts and the placeholders each must hold, in file order.
struct ProgressKey {
  std::string_view key;
  std::string ProgressTexts::*member;
  std::vector<std::string_view> placeholders;
};
const std::vector<ProgressKey>& ProgressKeys();

// Fills the texts from a language section's (key, text) pairs; keys it lacks stay as they are.
void ReadProgressTexts(const std::vector<std::pair<std::string, std::string>>& section,
                       ProgressTexts& texts);

// 123 MB, 12.3 MB, 840 KB, 1.2 GB: three digits at most, in the language's units; rounded, or
// down (what has arrived is never shown as more).
std::string FormatBytes(int64_t bytes, const ProgressTexts& texts, bool roundDown = false);
// The speed of bytesPerSecond, "2.1 MB/s".
std::string FormatSpeed(double bytesPerSecond, const ProgressTexts& texts);
// About how long: up to a minute in steps of 5 s, up to an hour in minutes, then hours and
// minutes; always rounded up.
std::string FormatTimeLeft(double seconds, const ProgressTexts& texts);

// Turns the download's progress reports into what the line shows. Times are milliseconds of any
// steady clock; reports may come as often as they like.
class ProgressEstimator {
 public:
  static constexpr int64_t kRefreshMs = 500;      // the line changes at most this often
  static constexpr int64_t kFirstSpeedMs = 1500;  // a speed is shown after this much time
  static constexpr double kSpeedTimeConstantMs = 3000;

  struct Shown {
    int64_t done = 0;
    int64_t total = 0;
    std::optional<double> speed;        // bytes per second, once measured
    std::optional<double> secondsLeft;  // once a speed is measured and bytes remain
  };

  // Forgets everything; the next report is the starting point (bytes already on disk count
  // as there, not as downloaded at speed).
  void Reset();
  // A report; true when the line should change now (the first report, the last one, and then
  // at most every kRefreshMs).
  bool Update(int64_t nowMs, int64_t done, int64_t total);
  const Shown& Current() const { return m_shown; }
  // The line for the current state ("" before the first report or without a total).
  std::string Line(const ProgressTexts& texts) const;

 private:
  bool m_started = false;
  int64_t m_startMs = 0;
  int64_t m_startBytes = 0;
  int64_t m_lastSampleMs = 0;
  int64_t m_lastSampleBytes = 0;
  int64_t m_lastShownMs = 0;
  std::optional<double> m_speed;
  Shown m_shown;
};

}  // namespace ui
