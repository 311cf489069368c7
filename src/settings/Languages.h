// The installer's languages: one row per language with every fact the program keeps about it
// (the combo item, the language file, the licence, the codes handed to telemetry, the installer
// and the installed product, the system languages it answers, its direction and caption face).
// The row's index is the item index of the language combo; the enumeration names the rows the
// code refers to. Adding a language is a row here, its language file and its licence text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace settings {

// The product's rows, by index.
enum UiLanguage : int {
  UILANG_ENGLISH = 0,
  UILANG_JAPANESE,
  UILANG_CHINESE,
  UILANG_SPANISH,
  UILANG_GERMAN,
  UILANG_FRENCH,
  UILANG_RUSSIAN,
  UILANG_PORTUGUESE,
  UILANG_ARABIC,
  UILANG_ITALIAN,
  UILANG_CHINESE_TRAD,
  UILANG_KOREAN,
  UILANG_DUTCH,
  UILANG_INDONESIAN,
  UILANG_TURKISH,
  UILANG_HINDI,
  UILANG_THAI,
  UILANG_MALAY,
  UILANG_SWEDISH,
  UILANG_CZECH,
};

struct LanguageRow {
  std::string_view comboText;       // with its leading space; the tooltip is the text without it
  std::string_view file;            // below the skin folder "language"
  std::string_view licenceControl;  // the RichEdit of License.xml holding the licence
  int licenceHeight;                // fixed height of the licence panel
  std::string_view captionFace;     // face of the slide captions
  std::string_view reportCode;      // telemetry
  std::string_view storedCode;      // recorded for the installed product
  std::string_view installerCode;   // value of the installer's /LANG= switch
  std::string_view installName;     // reported with the Install click ("SetLanguage")
  std::string_view productLocale;   // "Lang" of the maker's product for downloaders 113-115
  // Windows LANGIDs that choose this language. The list lives as long as the row's initialiser,
  // so rows are defined at namespace scope (static tables), and copied from there.
  std::initializer_list<uint16_t> langIds;
  bool rightToLeft;  // the window is mirrored
};

// The rows in force: the product's, or a test's (SetLanguages).
std::span<const LanguageRow> Languages();
// Replaces the rows; for tests that show a language the product does not have. The rows must
// outlive their use; an empty span brings back the product's.
void SetLanguages(const std::span<const LanguageRow>& rows);
// The product's own rows.
std::span<const LanguageRow> ProductLanguages();

int LanguageCount();
// The row of a language; nullptr outside the rows.
const LanguageRow* FindLanguage(int language);

// Codes of a language; those of English outside the rows.
std::string_view LanguageReportCode(int language);
std::string_view LanguageStoredCode(int language);
std::string_view LanguageInstallerCode(int language);
std::string_view LanguageInstallName(int language);
std::string_view LanguageProductLocale(int language);
// True for the languages written right to left: their windows are mirrored.
bool IsRightToLeftLanguage(int language);

// The language for a Windows LANGID; English for every id no row lists.
int LanguageForLangId(uint16_t langId);

}  // namespace settings
