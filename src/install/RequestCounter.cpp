/*
 * Keeps a failure count per product as registry text and reports when it exceeds three. Reading
 * and writing both get their key from RequestCounterKey, whose empty result stops them before the
 * registry is touched.
 */
#include "install/RequestCounter.h"

#include "base/Numbers.h"
#include "platform/Registry.h"

namespace {

constexpr char kUninstallKey[] = "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char kValueName[] = "RequestTooMuchTimes";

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
  // The text is parsed only after a successful read. A stored "3" still gives false, "4" gives
  // true.
  return ReadRequestCounter(softwareName, text) && base::LeadingInt<int>(text) > 3;
}

bool IncreaseRequestCounter(const std::string& softwareName) {
  std::string text;
  long long n = 1;
  if (ReadRequestCounter(softwareName, text)) {
    // "3" becomes 4, while "0" or a negative number restarts at 1. At 2147483647 the count stays
    // put, so the stored number still fits the int it is read back into.
    const long long stored = base::LeadingInt<int>(text);
    if (stored >= 1 && stored < 2147483647LL) n = stored + 1;
    else if (stored >= 2147483647LL) n = stored;
  }
  return WriteRequestCounter(softwareName, std::to_string(n));
}
