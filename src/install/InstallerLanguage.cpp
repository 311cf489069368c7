#include "install/InstallerLanguage.h"

#include <array>

#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "settings/ScrambledStrings.h"

namespace {

// The installer's /LANG codes and the recorded codes are the same list, by UI language.
constexpr std::array<const char*, 20> kLanguageCodes = {
    "en",   "ja", "zhcn", "es", "de", "fr", "ru", "pt", "ar", "it",
    "zhtw", "ko", "nl",   "id", "tr", "hi", "th", "my", "se", "cz"};

constexpr int kUiJapanese = 1;
constexpr int kUiChinese = 2;

const char* LanguageCode(int uiLanguage) {
  if (uiLanguage < 0 || uiLanguage >= static_cast<int>(kLanguageCodes.size())) return "en";
  return kLanguageCodes[static_cast<size_t>(uiLanguage)];
}

// Builds whose installer package knows Japanese as "jp".
bool UsesJpForJapanese(int downloaderId) {
  return (downloaderId >= 117 && downloaderId <= 120) ||
         (downloaderId >= 122 && downloaderId <= 125);
}

// "Lang" of the product of the downloaders 113-115.
const char* LocaleOfLanguage(int uiLanguage) {
  switch (uiLanguage) {
    case 1: return "ja_JP";
    case 2: return "zh_CN";
    case 3: return "es_ES";
    case 4: return "de_DE";
    case 5: return "fr_FR";
    case 6: return "ru_RU";
    case 7: return "pt_BR";
    case 10: return "zh_TW";
    default: return "en_US";
  }
}

std::string MakerProductKey(const char* product) {
  return std::string("Software\\") + GetMakerKeyName() + "\\" + product;
}

constexpr const char* kWowUninstallKey =
    "SoftWare\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

}  // namespace

std::string InstallerLanguageCode(int uiLanguage, int downloaderId) {
  if (uiLanguage == kUiJapanese && UsesJpForJapanese(downloaderId)) return "jp";
  return LanguageCode(uiLanguage);
}

std::string StoredLanguageCode(int uiLanguage) { return LanguageCode(uiLanguage); }

bool PersistLanguageValue(int downloaderId, int uiLanguage, const std::string& productName) {
  using platform::RegRoot;
  if (downloaderId == 104) {
    return platform::RegSetString(RegRoot::kCurrentUser, MakerProductKey(kLanguageProduct104),
                                  "kCurrentLanguage",
                                  uiLanguage == kUiChinese ? "Chinese" : "English");
  }
  if (downloaderId >= 113 && downloaderId <= 115) {
    return platform::RegSetString(RegRoot::kCurrentUser, MakerProductKey(kLanguageProduct113),
                                  "Lang", LocaleOfLanguage(uiLanguage));
  }
  // The product's own uninstall entry, below the 32-bit programs' uninstall key on a 64-bit
  // system (where that key always exists) or where a store already has it, else below the plain
  // one. A fresh store holds neither key yet; the value still belongs there.
  const bool wowView =
      platform::Is64BitSystem() || platform::RegKeyExists(RegRoot::kLocalMachine, kWowUninstallKey);
  const std::string productKey =
      std::string(wowView
                      ? "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{"
                      : "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{") +
      productName + "}_is1";
  return platform::RegSetString(RegRoot::kLocalMachine, productKey, "Inno Setup: Language",
                                StoredLanguageCode(uiLanguage));
}
