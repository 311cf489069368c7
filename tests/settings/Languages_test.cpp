// The language registry: the codes other programs read (the analytics side, the installer
// packages, the installed product), the system language's choice of a row, the fall-back to
// English outside the rows, and a test's own rows in place of the product's.
#include "settings/Languages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/ScopedOverride.h"

namespace {

using namespace settings;

// What peers rely on, per language: the telemetry code, the code recorded for the installed
// product, the installer's /LANG value and the name sent with the Install click. A change here
// changes what the collectors, the installer packages and the product see.
struct Contract {
  UiLanguage language;
  const char* report;
  // The stored and installer codes drop the hyphen of the report code: "zh-cn" becomes "zhcn" and
  // "zh-tw" becomes "zhtw". The other rows use one code for all three.
  const char* stored;
  const char* installer;
  const char* installName;
};
// Each row names its language by constant, so the order here is free. Some codes are not the ISO
// 639-1 ones (Malay "my", Swedish "se", Czech "cz" instead of ms, sv, cs) and two names are native
// ("Italiano", "Nederlands"). Keep them: tidying them up breaks the contract with the readers.
const Contract kContracts[] = {
    {UILANG_ENGLISH, "en", "en", "en", "English"},
    {UILANG_JAPANESE, "ja", "ja", "ja", "Japanese"},
    {UILANG_CHINESE, "zh-cn", "zhcn", "zhcn", "Chinese"},
    {UILANG_SPANISH, "es", "es", "es", "Spanish"},
    {UILANG_GERMAN, "de", "de", "de", "German"},
    {UILANG_FRENCH, "fr", "fr", "fr", "French"},
    {UILANG_RUSSIAN, "ru", "ru", "ru", "Russian"},
    {UILANG_PORTUGUESE, "pt", "pt", "pt", "Portuguese"},
    {UILANG_ARABIC, "ar", "ar", "ar", "Arabic"},
    {UILANG_ITALIAN, "it", "it", "it", "Italiano"},
    {UILANG_CHINESE_TRAD, "zh-tw", "zhtw", "zhtw", "ChineseTrad"},
    {UILANG_KOREAN, "ko", "ko", "ko", "Korean"},
    {UILANG_DUTCH, "nl", "nl", "nl", "Nederlands"},
    {UILANG_INDONESIAN, "id", "id", "id", "Indonesian"},
    {UILANG_TURKISH, "tr", "tr", "tr", "Turkish"},
    {UILANG_HINDI, "hi", "hi", "hi", "Hindi"},
    {UILANG_THAI, "th", "th", "th", "Thai"},
    {UILANG_MALAY, "my", "my", "my", "Malay"},
    {UILANG_SWEDISH, "se", "se", "se", "Swedish"},
    {UILANG_CZECH, "cz", "cz", "cz", "Czech"},
};

TEST(Languages, CodesThatOtherProgramsRead) {
  for (const Contract& c : kContracts) {
    SCOPED_TRACE(c.installName);
    EXPECT_EQ(LanguageReportCode(c.language), c.report);
    EXPECT_EQ(LanguageStoredCode(c.language), c.stored);
    EXPECT_EQ(LanguageInstallerCode(c.language), c.installer);
    EXPECT_EQ(LanguageInstallName(c.language), c.installName);
  }
  // The product locale is sampled, not tabulated. Arabic has a row of its own and still expects
  // en_US, the same answer as a language outside the rows.
  EXPECT_EQ(LanguageProductLocale(UILANG_PORTUGUESE), "pt_BR");
  EXPECT_EQ(LanguageProductLocale(UILANG_CHINESE_TRAD), "zh_TW");
  EXPECT_EQ(LanguageProductLocale(UILANG_ARABIC), "en_US");
}

TEST(Languages, OutsideTheRowsEnglishAnswers) {
  // Valid indexes run from 0 to LanguageCount() - 1, so the count itself is the first index past
  // the end. Taking it at run time keeps the probe at the edge when rows are added.
  for (int language : {-3, -1, LanguageCount(), 1000}) {
    SCOPED_TRACE(language);
    // Only the row lookup reports a miss, by a null pointer. The accessors below must give English
    // for the same index, so their callers need no check.
    EXPECT_EQ(FindLanguage(language), nullptr);
    EXPECT_EQ(LanguageReportCode(language), "en");
    EXPECT_EQ(LanguageStoredCode(language), "en");
    EXPECT_EQ(LanguageInstallerCode(language), "en");
    EXPECT_EQ(LanguageInstallName(language), "English");
    EXPECT_EQ(LanguageProductLocale(language), "en_US");
    EXPECT_FALSE(IsRightToLeftLanguage(language));
  }
}

TEST(Languages, SystemLanguageChoosesTheRow) {
  // A LANGID holds the primary language in its low ten bits and the sublanguage above them. The
  // primary part alone cannot choose: 2052 (0x0804), 3076 (0x0C04) and 4100 (0x1004) all have
  // primary 0x04, yet expect Chinese, traditional Chinese and English.
  const struct {
    uint16_t langId;
    UiLanguage expected;
  } cases[] = {
      {1033, UILANG_ENGLISH},      {2057, UILANG_ENGLISH}, {2055, UILANG_GERMAN},
      {4100, UILANG_ENGLISH},  // Singapore Chinese
      {3076, UILANG_CHINESE_TRAD}, {2052, UILANG_CHINESE}, {20490, UILANG_SPANISH},
      {2070, UILANG_PORTUGUESE},   {1025, UILANG_ARABIC},  {2110, UILANG_MALAY},
      {1029, UILANG_CZECH},        {0, UILANG_ENGLISH},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageForLangId(c.langId), c.expected) << c.langId;
}

// Sets drop duplicates, so a value shared by two rows leaves its set smaller than the row count:
// 20 rows with one repeated file name would give 19.
TEST(Languages, EveryRowIsItsOwn) {
  std::set<std::string_view> files, controls, reports, combos;
  std::set<uint16_t> ids;
  // Counts the ids as listed, repeats included, while the set keeps one of each. The two agree
  // only if no id occurs twice, in one row or across rows.
  size_t idCount = 0;
  for (const LanguageRow& row : Languages()) {
    files.insert(row.file);
    controls.insert(row.licenceControl);
    reports.insert(row.reportCode);
    combos.insert(row.comboText);
    EXPECT_TRUE(row.comboText.starts_with(' ')) << row.comboText;
    EXPECT_GT(row.licenceHeight, 0) << row.file;
    EXPECT_FALSE(row.langIds.size() == 0) << row.file;
    for (uint16_t id : row.langIds) {
      ids.insert(id);
      ++idCount;
    }
  }
  const size_t count = static_cast<size_t>(LanguageCount());
  EXPECT_EQ(files.size(), count);
  EXPECT_EQ(controls.size(), count);
  EXPECT_EQ(reports.size(), count);
  EXPECT_EQ(combos.size(), count);
  EXPECT_EQ(ids.size(), idCount) << "a LANGID chooses one language";
  EXPECT_TRUE(IsRightToLeftLanguage(UILANG_ARABIC));
  EXPECT_FALSE(IsRightToLeftLanguage(UILANG_HINDI));
}

// Initialised by position, so the values must follow the field order of LanguageRow. The LANGID
// must be one no product row lists, since the test below expects English for it once the product's
// rows are back.
const LanguageRow kKlingon = {" Klingon",
                              "language_klingon.xml",
                              "license_klingon",
                              1500,
                              "",
                              "tlh",
                              "tlh",
                              "tlh",
                              "Klingon",
                              "en_US",
                              {0x0c7f},
                              false};

TEST(Languages, ATestsRowsStandInForTheProducts) {
  // The registry is given a span, which owns nothing, so this vector is declared outside the block
  // and outlives the override.
  std::vector<LanguageRow> rows(ProductLanguages().begin(), ProductLanguages().end());
  rows.push_back(kKlingon);
  {
    vqtest::ScopedOverride<std::span<const LanguageRow>> registry(Languages, SetLanguages, rows);
    ASSERT_EQ(LanguageCount(), static_cast<int>(ProductLanguages().size()) + 1);
    // A language is its row's index, so the appended row is the last one: 20 product rows make a
    // count of 21 and index 20.
    const int klingon = LanguageCount() - 1;
    EXPECT_EQ(LanguageForLangId(0x0c7f), klingon);
    EXPECT_EQ(LanguageReportCode(klingon), "tlh");
    EXPECT_EQ(FindLanguage(klingon)->file, "language_klingon.xml");
  }
  // Comparing the data pointers shows that the product's own rows are back, not merely equal ones.
  EXPECT_EQ(Languages().data(), ProductLanguages().data());
  EXPECT_EQ(LanguageForLangId(0x0c7f), UILANG_ENGLISH);
}

}  // namespace
