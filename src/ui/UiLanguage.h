// The installer's 20 languages: the language enumeration, its per-language table (combo item,
// language file, licence control and height, slide caption face, telemetry and stored codes),
// the keys every language file carries, and the choice of a language from the system's.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ui {

// The item index of the language combo and of every table here.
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
inline constexpr int kUiLanguageCount = 20;

struct UiLanguageRow {
  std::string_view comboText;       // with its leading space; the tooltip is the text without it
  std::string_view file;            // below the archive folder "language"
  std::string_view licenceControl;  // the RichEdit of License.xml holding the licence
  int licenceHeight;                // fixed height of the licence panel
  std::string_view captionFont;     // face of the slide captions
  std::string_view reportCode;      // telemetry
  std::string_view storedCode;      // written for the installed product
};

// The row of a language; values outside 0-19 have none (nullptr).
const UiLanguageRow* LanguageRow(int language);
const std::array<UiLanguageRow, kUiLanguageCount>& LanguageTable();

// The archive entry of a language file: "language\" + file. "" outside 0-19.
std::string_view LanguageFileName(int language);

// Licence panel height: the table's, 2070 for simplified Chinese at six site ids, 1935 for a
// language outside 0-19.
int LicenceHeight(int language, int siteId);

// Telemetry code; "en" outside 0-19.
std::string_view LanguageReportCode(int language);
// Code written for the installed product; "en" outside 0-19.
std::string_view LanguageStoredCode(int language);

// True for the languages written right to left (Arabic): their windows are mirrored.
bool IsRightToLeftLanguage(int language);

// The language for a Windows LANGID; English for every id not in the table.
UiLanguage UiLanguageForLangId(uint16_t langId);

// The two sections of a language file and their keys, in file order.
inline constexpr std::string_view kInstallPageSection = "install_page";
inline constexpr std::string_view kMessagePageSection = "message_page";
inline constexpr std::array<std::string_view, 24> kInstallPageKeys = {
    "select_language_text",  "install_btn",       "install_setting",   "license_link",
    "browser_btn",           "space_need",        "space_free",        "install_label",
    "install_label_waiting", "install_path_text", "install_minbtn",    "install_closebtn",
    "finish_label",          "start_app",         "agree_improvement", "extra_text",
    "text_fail_retry",       "retry_btn",         "text_fail_advice",  "anima_text_1",
    "anima_text_2",          "anima_text_3",      "anima_text_4",      "anima_text_5"};
inline constexpr std::array<std::string_view, 29> kMessagePageKeys = {"ClickShortcutToLaunchText",
                                                                      "FinshDesText",
                                                                      "FinshQueText",
                                                                      "ReplaceDesText",
                                                                      "ReplaceQueText",
                                                                      "CancelDesText",
                                                                      "CancelQueText",
                                                                      "AppExistDesText",
                                                                      "AppExistQueText",
                                                                      "PathErrorDesText",
                                                                      "PathErrorQueText",
                                                                      "YesText",
                                                                      "NoText",
                                                                      "ReplaceText",
                                                                      "CancelText",
                                                                      "InstallRunTimeOutDesText",
                                                                      "InstallRunTimeOutQueText",
                                                                      "MD5FailDesText",
                                                                      "MD5FailQueText",
                                                                      "UrlFailDexText",
                                                                      "UrlFailQueText",
                                                                      "InternetFailDesText",
                                                                      "InternetFailQueText",
                                                                      "InternetTimeoutDesText",
                                                                      "InternetTimeoutQueText",
                                                                      "ConfirmText",
                                                                      "NoEnoughSpaceDesText",
                                                                      "OkButtonText",
                                                                      "NotSupportSystemDesText"};

// Placeholders the window formats: the progress percentage and the free space in GiB.
inline constexpr std::string_view kProgressPlaceholder = "%0.f%%";
inline constexpr std::string_view kFreeSpacePlaceholder = "%.1f";

}  // namespace ui
