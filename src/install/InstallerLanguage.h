// The language handed to the installed product: the installer's /LANG code and the value
// recorded for the product after a successful install.
#pragma once

#include <string>

// The installer's /LANG code of a UI language (the registry's installer code,
// settings/Languages.h); English's outside the registry. For Japanese the code is "jp" for the
// downloader ids 117-120 and 122-125.
std::string InstallerLanguageCode(int uiLanguage, int downloaderId);

// The code recorded for the installed product ("Inno Setup: Language"): the registry's stored
// code; English's outside the registry.
std::string StoredLanguageCode(int uiLanguage);

// Two downloaders hand the language to another product of the maker instead, in the user root
// under "Software\\" + GetMakerKeyName() + "\\" + product folder:
//   id 104      -> product folder "MediaStudio",   value "kCurrentLanguage" ("Chinese"/"English")
//   ids 113-115 -> product folder "ScreenCapture", value "Lang" ("ja_JP", "zh_CN", ... "en_US")
inline constexpr const char* kLanguageProduct104 = "MediaStudio";
inline constexpr const char* kLanguageProduct113 = "ScreenCapture";

// Records the language for the installed product in the machine store (the other products'
// settings for downloader ids 104 and 113-115). For every other id the value
// "Inno Setup: Language" goes to the product's uninstall key "{productName}_is1" below the
// 32-bit programs' uninstall key on a 64-bit system (or when the store has that key), else below
// the plain uninstall key. productName is the download information's product name. True when
// the value was written.
bool PersistLanguageValue(int downloaderId, int uiLanguage, const std::string& productName);
