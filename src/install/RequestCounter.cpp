#include "install/RequestCounter.h"

#include "platform/Registry.h"

namespace {

constexpr char kUninstallKey[] = "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char kValueName[] = "RequestTooMuchTimes";

// Leading decimal number as the C runtime reads it (blanks, sign, digits; 0 without digits),
// held within the int range.
long long LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value < 2147483648LL) value = value * 10 + (text[i] - '0');
  }
  if (value > 2147483647LL) value = negative ? 2147483648LL : 2147483647LL;
  return negative ? -value : value;
}

}  // namespace

std::string RequestCounterKey(const std::string& softwareName) {
  if (softwareName.find('\\') != std::string::npos) return std::string();
  return kUninstallKey + softwareName;
}

bool ReadRequestCounter(const std::string& softwareName, std::string& text) {
  const std::string key = RequestCounterKey(softwareName);
  if (key.empty()) return false;
  std::optional<std::string> value =
      platform::RegGetString(platform::RegRoot::kLocalMachine, key, kValueName);
  if (!value) return false;
  text = *value;
  return true;
}

bool WriteRequestCounter(const std::string& softwareName, const std::string& text) {
  const std::string key = RequestCounterKey(softwareName);
  if (key.empty()) return false;
  return platform::RegSetString(platform::RegRoot::kLocalMachine, key, kValueName, text);
}

bool IsCdnForbidden(const std::string& softwareName) {
  std::string text;
  return ReadRequestCounter(softwareName, text) && LeadingNumber(text) > 3;
}

bool IncreaseRequestCounter(const std::string& softwareName) {
  std::string text;
  long long n = 1;
  if (ReadRequestCounter(softwareName, text)) {
    const long long stored = LeadingNumber(text);
    if (stored >= 1 && stored < 2147483647LL) n = stored + 1;
    else if (stored >= 2147483647LL) n = stored;
  }
  return WriteRequestCounter(softwareName, std::to_string(n));
}
