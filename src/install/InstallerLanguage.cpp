#include "install/InstallerLanguage.h"

#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "settings/Languages.h"
#include "settings/ScrambledStrings.h"

namespace {

constexpr int kUiJapanese = settings::UILANG_JAPANESE;
constexpr int kUiChinese = settings::UILANG_CHINESE;

// Builds whose installer package knows Japanese as "jp".
bool UsesJpForJapanese(int downloaderId) {
  return (downloaderId >= 117 && downloaderId <= 120) ||
         (downloaderId >= 122 && downloaderId <= 125);
}

std::string MakerProductKey(const char* product) {
  return std::string("Software\\") + GetMakerKeyName() + "\\" + product;
}

constexpr const char* kWowUninstallKey =
    "SoftWare\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

}  // namespace

std::string InstallerLanguageCode(int uiLanguage, int downloaderId) {
  if (uiLanguage == kUiJapanese && UsesJpForJapanese(downloaderId)) return "jp";
  return std::string(settings::LanguageInstallerCode(uiLanguage));
}

std::string StoredLanguageCode(int uiLanguage) {
  return std::string(settings::LanguageStoredCode(uiLanguage));
}

bool PersistLanguageValue(int downloaderId, int uiLanguage, const std::string& productName) {
  using platform::RegRoot;
  if (downloaderId == 104) {
    return platform::RegSetString(RegRoot::kCurrentUser, MakerProductKey(kLanguageProduct104),
                                  "kCurrentLanguage",
                                  uiLanguage == kUiChinese ? "Chinese" : "English");
  }
  if (downloaderId >= 113 && downloaderId <= 115) {
    return platform::RegSetString(RegRoot::kCurrentUser, MakerProductKey(kLanguageProduct113),
                                  "Lang", std::string(settings::LanguageProductLocale(uiLanguage)));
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
