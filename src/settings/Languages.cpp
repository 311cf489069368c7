/*
 * Holds the built-in table of interface languages and answers lookups by language number, which is
 * the row's index. Languages() hands out the rows given to SetLanguages, or the built-in ones
 * while none are set, and the lookups by number or LANGID go through it. For a number outside the
 * table, codes and names come from the built-in English row, while FindLanguage gives null.
 */
#include "settings/Languages.h"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace settings {

namespace {

// clang-format off
constexpr LanguageRow kProductRows[] = {
    // combo, file, licence control, licence height, caption face,
    // report, stored, installer, Install-click name, product locale, LANGIDs, right to left
    {" English", "language_english.xml", "license_english", 1540, "Microsoft YaHei",
     "en", "en", "en", "English", "en_US",
     {1033, 2057, 3081, 4105, 5129, 6153, 7177, 8201, 9225, 10249, 11273}, false},
    {" 日本語", "language_japanese.xml", "license_japanese", 1490, "Meiryo UI",
     "ja", "ja", "ja", "Japanese", "ja_JP", {1041}, false},
    {" 简体中文", "language_chinese.xml", "license_chinese", 1265, "Microsoft YaHei",
     "zh-cn", "zhcn", "zhcn", "Chinese", "zh_CN", {2052}, false},
    {" Español", "language_spanish.xml", "license_spanish", 1610, "Times New Roman",
     "es", "es", "es", "Spanish", "es_ES",
     {1034, 2058, 3082, 4106, 5130, 6154, 7178, 8202, 9226, 10250, 11274, 12298, 13322, 14346,
      15370, 16394, 17418, 18442, 19466, 20490}, false},
    {" Deutsch", "language_german.xml", "license_german", 1655, "Times New Roman",
     "de", "de", "de", "German", "de_DE", {1031, 2055, 3079, 4103, 5127}, false},
    {" Français", "language_french.xml", "license_french", 1580, "Times New Roman",
     "fr", "fr", "fr", "French", "fr_FR", {1036, 2060, 3084, 4108, 5132}, false},
    {" Русский", "language_russian.xml", "license_russian", 1615, "Times New Roman",
     "ru", "ru", "ru", "Russian", "ru_RU", {1049}, false},
    {" Português", "language_portuguese.xml", "license_portuguese", 1465, "Times New Roman",
     "pt", "pt", "pt", "Portuguese", "pt_BR", {1046, 2070}, false},
    {" العربية", "language_arabic.xml", "license_arabic", 1365, "Times New Roman",
     "ar", "ar", "ar", "Arabic", "en_US", {1025}, true},
    {" Italiano", "language_italiano.xml", "license_italiano", 1515, "Times New Roman",
     "it", "it", "it", "Italiano", "en_US", {1040, 2064}, false},
    {" 繁體中文", "language_chinesetrad.xml", "license_chinesetrad", 1265, "Microsoft YaHei",
     "zh-tw", "zhtw", "zhtw", "ChineseTrad", "zh_TW", {1028, 3076}, false},
    {" 한국어", "language_korean.xml", "license_korean", 1345, "batang",
     "ko", "ko", "ko", "Korean", "en_US", {1042, 2066}, false},
    {" Nederlands", "language_nederland.xml", "license_nederlands", 1655, "Microsoft YaHei",
     "nl", "nl", "nl", "Nederlands", "en_US", {1043, 2067}, false},
    {" Bahasa Indonesia", "language_indonesian.xml", "license_indonesian", 1540, "Microsoft YaHei",
     "id", "id", "id", "Indonesian", "en_US", {1057}, false},
    {" Türkçe", "language_turkish.xml", "license_turkish", 1540, "Microsoft YaHei",
     "tr", "tr", "tr", "Turkish", "en_US", {1055}, false},
    {" हिंदी", "language_hindi.xml", "license_hindi", 1540, "Microsoft YaHei",
     "hi", "hi", "hi", "Hindi", "en_US", {1081}, false},
    {" ภาษาไทย", "language_thai.xml", "license_thai", 1345, "Microsoft YaHei",
     "th", "th", "th", "Thai", "en_US", {1054}, false},
    {" Bahasa Melayu", "language_malay.xml", "license_malay", 1580, "Microsoft YaHei",
     "my", "my", "my", "Malay", "en_US", {1086, 2110}, false},
    {" Svenska", "language_swedish.xml", "license_swedish", 1580, "Microsoft YaHei",
     "se", "se", "se", "Swedish", "en_US", {1053, 2077}, false},
    {" Čeština", "language_czech.xml", "license_czech", 1580, "Microsoft YaHei",
     "cz", "cz", "cz", "Czech", "en_US", {1029}, false},
};
// clang-format on

// Every enumerator names a row; the rows the code singles out are the right ones.
static_assert(std::size(kProductRows) == UILANG_CZECH + 1);
// Not every row is checked: swapping the Thai and Malay rows would still compile, so keep the
// table in step with the enumerators by hand.
static_assert(kProductRows[UILANG_ENGLISH].reportCode == "en");
static_assert(kProductRows[UILANG_JAPANESE].reportCode == "ja");
static_assert(kProductRows[UILANG_CHINESE].reportCode == "zh-cn");
static_assert(kProductRows[UILANG_ARABIC].rightToLeft);

// Guards the span itself, not the rows it refers to.
std::mutex g_rowsLock;
// Empty means the built-in table is in use. This is only a view, so the rows passed to
// SetLanguages must outlive every use of them, including row pointers already handed out.
std::span<const LanguageRow> g_rows;

}  // namespace

std::span<const LanguageRow> ProductLanguages() { return kProductRows; }

std::span<const LanguageRow> Languages() {
  std::lock_guard<std::mutex> lock(g_rowsLock);
  return g_rows.empty() ? ProductLanguages() : g_rows;
}

// An empty span brings the built-in table back. Spans and row pointers obtained earlier still
// refer to the former rows.
void SetLanguages(const std::span<const LanguageRow>& rows) {
  std::lock_guard<std::mutex> lock(g_rowsLock);
  g_rows = rows;
}

int LanguageCount() { return static_cast<int>(Languages().size()); }

// Works on one copy of the span, so the range test and the access see the same table even if
// SetLanguages runs in between. With the 20 built-in rows, 0 to 19 give a row, -1 and 20 give
// null.
const LanguageRow* FindLanguage(int language) {
  const std::span<const LanguageRow> rows = Languages();
  return language >= 0 && static_cast<size_t>(language) < rows.size()
             ? &rows[static_cast<size_t>(language)]
             : nullptr;
}

namespace {
// The fallback comes from the built-in table, so there is a row to refer to however short the
// current table is.
const LanguageRow& RowOrEnglish(int language) {
  const LanguageRow* row = FindLanguage(language);
  return row != nullptr ? *row : kProductRows[UILANG_ENGLISH];
}
}  // namespace

// The codes are not interchangeable: Simplified Chinese is "zh-cn" here but "zhcn" as stored and
// installer code.
std::string_view LanguageReportCode(int language) { return RowOrEnglish(language).reportCode; }
std::string_view LanguageStoredCode(int language) { return RowOrEnglish(language).storedCode; }
std::string_view LanguageInstallerCode(int language) {
  return RowOrEnglish(language).installerCode;
}
std::string_view LanguageInstallName(int language) { return RowOrEnglish(language).installName; }
// Several built-in rows share "en_US", among them Arabic and Korean, so a locale does not lead
// back to one language.
std::string_view LanguageProductLocale(int language) {
  return RowOrEnglish(language).productLocale;
}

// An unknown number counts as left to right, which agrees with the English fallback of the other
// lookups.
bool IsRightToLeftLanguage(int language) {
  const LanguageRow* row = FindLanguage(language);
  return row != nullptr && row->rightToLeft;
}

// Compares the whole LANGID and takes the first row that lists it. In the built-in table 2055
// gives 4, the German row, while 4100 is in no row and gives English.
int LanguageForLangId(uint16_t langId) {
  const std::span<const LanguageRow> rows = Languages();
  for (size_t i = 0; i < rows.size(); ++i)
    if (std::find(rows[i].langIds.begin(), rows[i].langIds.end(), langId) != rows[i].langIds.end())
      return static_cast<int>(i);
  // This number is fixed, so a table passed to SetLanguages needs English at the same index for
  // the fallback to mean English.
  return UILANG_ENGLISH;
}

}  // namespace settings
