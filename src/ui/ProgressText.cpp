#include "ui/ProgressText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {

namespace {

// Walks a template: `literal` for plain text ("%%" as "%"), `name` for each "%(name)"; false at
// any other "%".
template <class Literal, class Name>
bool WalkNamed(std::string_view text, Literal literal, Name name) {
  size_t start = 0;
  for (size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', start)) {
    literal(text.substr(start, at - start));
    if (at + 1 < text.size() && text[at + 1] == '%') {
      literal("%");
      start = at + 2;
      continue;
    }
    if (at + 1 >= text.size() || text[at + 1] != '(') return false;
    const size_t close = text.find(')', at + 2);
    if (close == std::string_view::npos || close == at + 2) return false;
    const std::string_view id = text.substr(at + 2, close - at - 2);
    for (char c : id)
      if (!(c >= 'a' && c <= 'z')) return false;
    if (!name(id)) return false;
    start = close + 1;
  }
  literal(text.substr(start));
  return true;
}

// value with `decimals` digits after the language's decimal mark.
std::string Number(double value, int decimals, const std::string& mark) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string out = buffer;
  if (const size_t dot = out.find('.'); dot != std::string::npos && !mark.empty())
    out.replace(dot, 1, mark);
  return out;
}

std::string Fill(const std::string& pattern, const std::map<std::string, std::string>& values) {
  return FormatNamedTemplate(pattern, values).value_or("");
}

}  // namespace

std::optional<std::string> FormatNamedTemplate(std::string_view text,
                                               const std::map<std::string, std::string>& values) {
  std::string out;
  const bool ok = WalkNamed(
      text, [&](std::string_view plain) { out += plain; },
      [&](std::string_view id) {
        auto it = values.find(std::string(id));
        if (it == values.end()) return false;
        out += it->second;
        return true;
      });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> NamedPlaceholders(std::string_view text) {
  std::vector<std::string> names;
  const bool ok = WalkNamed(
      text, [](std::string_view) {},
      [&](std::string_view id) {
        names.emplace_back(id);
        return true;
      });
  if (!ok) return std::nullopt;
  return names;
}

const std::vector<ProgressKey>& ProgressKeys() {
  static const std::vector<ProgressKey> keys = {
      {"install_detail", &ProgressTexts::detail, {"done", "total", "speed", "left"}},
      {"install_detail_size", &ProgressTexts::detailSize, {"done", "total"}},
      {"install_detail_verify", &ProgressTexts::verifying, {}},
      {"install_detail_installer", &ProgressTexts::installing, {}},
      {"unit_kb", &ProgressTexts::kilobytes, {"n"}},
      {"unit_mb", &ProgressTexts::megabytes, {"n"}},
      {"unit_gb", &ProgressTexts::gigabytes, {"n"}},
      {"unit_speed", &ProgressTexts::perSecond, {"size"}},
      {"unit_seconds", &ProgressTexts::seconds, {"n"}},
      {"unit_minutes", &ProgressTexts::minutes, {"n"}},
      {"unit_hours", &ProgressTexts::hours, {"h", "m"}},
      {"number_decimal", &ProgressTexts::decimalMark, {}},
  };
  return keys;
}

void ReadProgressTexts(const std::vector<std::pair<std::string, std::string>>& section,
                       ProgressTexts& texts) {
  for (const auto& [key, text] : section)
    for (const ProgressKey& k : ProgressKeys())
      if (k.key == key) texts.*k.member = text;
}

std::string FormatBytes(int64_t bytes, const ProgressTexts& texts, bool roundDown) {
  constexpr double kKiB = 1024.0, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  const double b = static_cast<double>(std::max<int64_t>(0, bytes));
  auto cut = [roundDown](double v) { return roundDown ? std::floor(v) : std::round(v); };
  // Three digits at most: one decimal below 100, none from there on.
  auto scaled = [&](double value) {
    const double tenths = cut(value * 10) / 10;
    return tenths < 100 ? Number(tenths, 1, texts.decimalMark) : Number(cut(value), 0, "");
  };
  if (b < kMiB) {
    const double kb = std::max(b > 0 ? 1.0 : 0.0, cut(b / kKiB));
    return Fill(texts.kilobytes, {{"n", Number(kb, 0, "")}});
  }
  if (b < kGiB) return Fill(texts.megabytes, {{"n", scaled(b / kMiB)}});
  return Fill(texts.gigabytes, {{"n", scaled(b / kGiB)}});
}

std::string FormatSpeed(double bytesPerSecond, const ProgressTexts& texts) {
  return Fill(
      texts.perSecond,
      {{"size", FormatBytes(static_cast<int64_t>(std::max(0.0, bytesPerSecond)), texts, false)}});
}

std::string FormatTimeLeft(double seconds, const ProgressTexts& texts) {
  const int64_t s = static_cast<int64_t>(std::ceil(std::max(0.0, seconds)));
  if (s < 60) {
    const int64_t rounded = std::max<int64_t>(5, (s + 4) / 5 * 5);
    if (rounded < 60) return Fill(texts.seconds, {{"n", std::to_string(rounded)}});
  }
  const int64_t minutes = (s + 59) / 60;
  if (minutes < 60) return Fill(texts.minutes, {{"n", std::to_string(minutes)}});
  return Fill(texts.hours,
              {{"h", std::to_string(minutes / 60)}, {"m", std::to_string(minutes % 60)}});
}

void ProgressEstimator::Reset() { *this = ProgressEstimator(); }

bool ProgressEstimator::Update(int64_t nowMs, int64_t done, int64_t total) {
  if (!m_started) {
    m_started = true;
    m_startMs = m_lastSampleMs = m_lastShownMs = nowMs;
    m_lastSampleBytes = done;
    m_shown = Shown{done, total, std::nullopt, std::nullopt};
    m_startBytes = done;
    return true;
  }
  // Bytes never go back on the line, even when a report does.
  const int64_t bytes = std::max(done, m_lastSampleBytes);
  const int64_t sampleMs = nowMs - m_lastSampleMs;
  if (sampleMs >= 250) {
    if (!m_speed && nowMs - m_startMs >= kFirstSpeedMs) {
      // The first speed: the average since the start (the bytes already on disk left out).
      m_speed = static_cast<double>(bytes - m_startBytes) * 1000.0 /
                static_cast<double>(nowMs - m_startMs);
    } else if (m_speed) {
      const double now =
          static_cast<double>(bytes - m_lastSampleBytes) * 1000.0 / static_cast<double>(sampleMs);
      const double weight = 1.0 - std::exp(-static_cast<double>(sampleMs) / kSpeedTimeConstantMs);
      *m_speed += weight * (now - *m_speed);
    }
    m_lastSampleMs = nowMs;
    m_lastSampleBytes = bytes;
  }
  const bool finished = total > 0 && bytes >= total;
  if (!finished && nowMs - m_lastShownMs < kRefreshMs) return false;
  const Shown before = m_shown;
  m_shown.done = std::max(before.done, bytes);
  m_shown.total = total;
  m_shown.speed = m_speed;
  m_shown.secondsLeft.reset();
  if (m_speed && *m_speed > 1.0 && total > m_shown.done) {
    const double measured = static_cast<double>(total - m_shown.done) / *m_speed;
    // A steady count down while the estimate agrees with it; a new estimate when the speed
    // really changed.
    if (before.secondsLeft) {
      const double counted =
          *before.secondsLeft - static_cast<double>(nowMs - m_lastShownMs) / 1000.0;
      const bool agrees =
          counted > 0 && std::abs(measured - counted) <= 0.25 * std::max(counted, 20.0);
      m_shown.secondsLeft = agrees ? counted : measured;
    } else {
      m_shown.secondsLeft = measured;
    }
  }
  m_lastShownMs = nowMs;
  return true;
}

std::string ProgressEstimator::Line(const ProgressTexts& texts) const {
  if (!m_started || m_shown.total <= 0) return "";
  const std::string done = FormatBytes(m_shown.done, texts, true);  // never more than arrived
  const std::string total = FormatBytes(m_shown.total, texts, false);
  if (m_shown.speed && m_shown.secondsLeft) {
    return Fill(texts.detail, {{"done", done},
                               {"total", total},
                               {"speed", FormatSpeed(*m_shown.speed, texts)},
                               {"left", FormatTimeLeft(*m_shown.secondsLeft, texts)}});
  }
  return Fill(texts.detailSize, {{"done", done}, {"total", total}});
}

}  // namespace ui
