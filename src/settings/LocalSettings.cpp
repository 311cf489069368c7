#include "settings/LocalSettings.h"

#include <cctype>
#include <climits>
#include <string_view>

#include "base/Numbers.h"
#include "logging/Logging.h"
#include "platform/Paths.h"
#include "platform/TrustedFile.h"

namespace local_settings {
namespace {

constexpr char kFileName[] = "vq_downloader.cfg";
constexpr char kSection[] = "Settings";
// The file is a few lines; anything larger than this is not a settings file of ours.
constexpr size_t kMaxFileBytes = 1 << 20;

// '\n' is left out because ReadIniInt splits on it before trimming. '\r' is included so that lines
// of a CRLF file lose their ending.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The result points into the caller's buffer and is valid only as long as that text lives.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because std::tolower is undefined for negative values, which bytes
    // above 0x7F become where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

int ReadIniInt(const std::string& iniText, const std::string& section, const std::string& key,
               int defaultValue) {
  std::string_view rest(iniText);
  // A UTF-8 byte-order mark is not part of the first line.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);

  bool inSection = false;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      const size_t close = line.find(']');
      std::string_view name =
          Trim(close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1));
      // Only the first section of that name is searched.
      if (inSection) break;
      inSection = EqualsNoCase(name, section);
      continue;
    }
    if (!inSection) continue;

    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!EqualsNoCase(Trim(line.substr(0, eq)), key)) continue;

    std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // Optional sign, then the leading digits; no digits reads as 0; held within int.
    return base::LeadingInt<int>(value);
  }
  return defaultValue;
}

int ReadIniFileInt(const std::string& path, const std::string& section, const std::string& key,
                   int defaultValue) {
  // The file sits beside the executable, which may be a folder others can write (a download
  // folder, /tmp): a file another user could have written or planted switches nothing.
  const platform::TrustedRead read = platform::ReadTrustedFile(path, kMaxFileBytes);
  if (!read.refused.empty()) logging::LogOnce(" " + path + " is ignored: " + read.refused);
  if (!read.content) return defaultValue;
  return ReadIniInt(*read.content, section, key, defaultValue);
}

std::string SettingsFilePath() { return platform::ExecutableDir() + kFileName; }

namespace {
// The default 0 makes a missing file or key read as off. The comparison is on the parsed number,
// so "1x" is on and "2" is off.
bool SwitchIsOn(const char* key) {
  return ReadIniFileInt(SettingsFilePath(), kSection, key, 0) == 1;
}
}  // namespace

}  // namespace local_settings

bool IsTestEnv() { return local_settings::SwitchIsOn("TestEnv"); }
bool IsAutoRun() { return local_settings::SwitchIsOn("AutoRun"); }
bool IsCrashTest() { return local_settings::SwitchIsOn("CrashTest"); }
