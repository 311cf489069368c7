/*
 * Answers per-language questions for the installer from constant tables: one of display texts,
 * heights and codes, a parallel one of archive entry names, and one of Windows language ids.
 * Functions that look up a single entry take a plain int, put it through one shared range test and
 * only then index, each with its own answer for a number outside the tables. The language id
 * lookup works the other way round and yields a value that is valid as an index everywhere else.
 * No state is kept, so calls may come in any order.
 */
#include "ui/UiLanguage.h"

#include <algorithm>
#include <initializer_list>

namespace ui {

namespace {

// The position of a row is its language number, so the order must follow the UiLanguage
// enumeration; a row out of place compiles and silently gives languages each other's data. Too
// many rows fail to compile, but too few leave empty rows with height 0 at the end.
constexpr std::array<UiLanguageRow, kUiLanguageCount> kTable = {{
    {" English", "language_english.xml", "license_english", 1540, "Microsoft YaHei", "en", "en"},
    {" 日本語", "language_japanese.xml", "license_japanese", 1490, "Meiryo UI", "ja", "ja"},
    {" 简体中文", "language_chinese.xml", "license_chinese", 1265, "Microsoft YaHei", "zh-cn",
     "zhcn"},
    {" Español", "language_spanish.xml", "license_spanish", 1610, "Times New Roman", "es", "es"},
    {" Deutsch", "language_german.xml", "license_german", 1655, "Times New Roman", "de", "de"},
    {" Français", "language_french.xml", "license_french", 1580, "Times New Roman", "fr", "fr"},
    {" Русский", "language_russian.xml", "license_russian", 1615, "Times New Roman", "ru", "ru"},
    {" Português", "language_portuguese.xml", "license_portuguese", 1465, "Times New Roman", "pt",
     "pt"},
    {" العربية", "language_arabic.xml", "license_arabic", 1365, "Times New Roman", "ar", "ar"},
    {" Italiano", "language_italiano.xml", "license_italiano", 1515, "Times New Roman", "it", "it"},
    {" 繁體中文", "language_chinesetrad.xml", "license_chinesetrad", 1265, "Microsoft YaHei",
     "zh-tw", "zhtw"},
    {" 한국어", "language_korean.xml", "license_korean", 1345, "batang", "ko", "ko"},
    {" Nederlands", "language_nederland.xml", "license_nederlands", 1655, "Microsoft YaHei", "nl",
     "nl"},
    {" Bahasa Indonesia", "language_indonesian.xml", "license_indonesian", 1540, "Microsoft YaHei",
     "id", "id"},
    {" Türkçe", "language_turkish.xml", "license_turkish", 1540, "Microsoft YaHei", "tr", "tr"},
    {" हिंदी", "language_hindi.xml", "license_hindi", 1540, "Microsoft YaHei", "hi", "hi"},
    {" ภาษาไทย", "language_thai.xml", "license_thai", 1345, "Microsoft YaHei", "th", "th"},
    {" Bahasa Melayu", "language_malay.xml", "license_malay", 1580, "Microsoft YaHei", "my", "my"},
    {" Svenska", "language_swedish.xml", "license_swedish", 1580, "Microsoft YaHei", "se", "se"},
    {" Čeština", "language_czech.xml", "license_czech", 1580, "Microsoft YaHei", "cz", "cz"},
}};

// Full archive entry names of the language files.
constexpr std::array<std::string_view, kUiLanguageCount> kFileEntries = {
    "language\\language_english.xml",     "language\\language_japanese.xml",
    "language\\language_chinese.xml",     "language\\language_spanish.xml",
    "language\\language_german.xml",      "language\\language_french.xml",
    "language\\language_russian.xml",     "language\\language_portuguese.xml",
    "language\\language_arabic.xml",      "language\\language_italiano.xml",
    "language\\language_chinesetrad.xml", "language\\language_korean.xml",
    "language\\language_nederland.xml",   "language\\language_indonesian.xml",
    "language\\language_turkish.xml",     "language\\language_hindi.xml",
    "language\\language_thai.xml",        "language\\language_malay.xml",
    "language\\language_swedish.xml",     "language\\language_czech.xml"};

struct LangIds {
  UiLanguage language;
  std::initializer_list<uint16_t> ids;
};

// A LANGID has the primary language in its low ten bits and the regional variant above them, so
// variants are 1024 apart: 1033, 2057, 3081. Chinese is split by variant: 2052 is simplified, 1028
// and 3076 are traditional. No id occurs twice, and each row names its language, so row order does
// not matter here.
const LangIds kLangIds[] = {
    {UILANG_ENGLISH, {1033, 2057, 3081, 4105, 5129, 6153, 7177, 8201, 9225, 10249, 11273}},
    {UILANG_JAPANESE, {1041}},
    {UILANG_CHINESE, {2052}},
    {UILANG_SPANISH, {1034,  2058,  3082,  4106,  5130,  6154,  7178,  8202,  9226,  10250,
                      11274, 12298, 13322, 14346, 15370, 16394, 17418, 18442, 19466, 20490}},
    {UILANG_GERMAN, {1031, 2055, 3079, 4103, 5127}},
    {UILANG_FRENCH, {1036, 2060, 3084, 4108, 5132}},
    {UILANG_RUSSIAN, {1049}},
    {UILANG_PORTUGUESE, {1046, 2070}},
    {UILANG_ARABIC, {1025}},
    {UILANG_ITALIAN, {1040, 2064}},
    {UILANG_CHINESE_TRAD, {1028, 3076}},
    {UILANG_KOREAN, {1042, 2066}},
    {UILANG_DUTCH, {1043, 2067}},
    {UILANG_INDONESIAN, {1057}},
    {UILANG_TURKISH, {1055}},
    {UILANG_HINDI, {1081}},
    {UILANG_THAI, {1054}},
    {UILANG_MALAY, {1086, 2110}},
    {UILANG_SWEDISH, {1053, 2077}},
    {UILANG_CZECH, {1029}},
};

// Must pass before the casts to size_t: -1 would otherwise become a huge index.
bool InRange(int language) { return language >= 0 && language < kUiLanguageCount; }

}  // namespace

const std::array<UiLanguageRow, kUiLanguageCount>& LanguageTable() { return kTable; }

const UiLanguageRow* LanguageRow(int language) {
  return InRange(language) ? &kTable[static_cast<size_t>(language)] : nullptr;
}

// The views point at string literals and stay valid for the whole run. Out of range, the view is
// empty and its data() is null.
std::string_view LanguageFileName(int language) {
  return InRange(language) ? kFileEntries[static_cast<size_t>(language)] : std::string_view();
}

int LicenceHeight(int language, int siteId) {
  if (!InRange(language)) return 1935;
  // The site id matters only for this language: (2, 93) gives 2070, (2, 1) gives the table's 1265,
  // and traditional Chinese (10, 93) stays at 1265.
  if (language == UILANG_CHINESE) {
    constexpr int kTallSites[] = {54, 93, 118, 127, 133, 290};
    if (std::find(std::begin(kTallSites), std::end(kTallSites), siteId) != std::end(kTallSites))
      return 2070;
  }
  return kTable[static_cast<size_t>(language)].licenceHeight;
}

std::string_view LanguageReportCode(int language) {
  return InRange(language) ? kTable[static_cast<size_t>(language)].reportCode : "en";
}

std::string_view LanguageStoredCode(int language) {
  return InRange(language) ? kTable[static_cast<size_t>(language)].storedCode : "en";
}

bool IsRightToLeftLanguage(int language) { return language == UILANG_ARABIC; }

// Compares whole ids and does not fall back to the primary language: 2057 finds the English row,
// while 1030 is in no row and ends at the default.
UiLanguage UiLanguageForLangId(uint16_t langId) {
  for (const LangIds& row : kLangIds)
    if (std::find(row.ids.begin(), row.ids.end(), langId) != row.ids.end()) return row.language;
  return UILANG_ENGLISH;
}

}  // namespace ui
