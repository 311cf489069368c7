// The language tables: the system's language picks a row, the licence height follows the
// language and site, and codes fall back to English outside the table.
#include "ui/UiLanguage.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(UiLanguage, SystemLanguageChoosesTheRow) {
  const struct {
    uint16_t langId;
    ui::UiLanguage expected;
  } cases[] = {
      {1033, ui::UILANG_ENGLISH},      {2057, ui::UILANG_ENGLISH}, {2055, ui::UILANG_GERMAN},
      {4100, ui::UILANG_ENGLISH},  // Singapore Chinese
      {3076, ui::UILANG_CHINESE_TRAD}, {2052, ui::UILANG_CHINESE}, {20490, ui::UILANG_SPANISH},
      {2070, ui::UILANG_PORTUGUESE},   {1025, ui::UILANG_ARABIC},  {2110, ui::UILANG_MALAY},
      {1029, ui::UILANG_CZECH},        {0, ui::UILANG_ENGLISH},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::UiLanguageForLangId(c.langId), c.expected) << c.langId;
}

TEST(UiLanguage, LicenceHeightFollowsLanguageAndSite) {
  EXPECT_EQ(ui::LicenceHeight(ui::UILANG_CHINESE, 93), 2070);
  EXPECT_EQ(ui::LicenceHeight(ui::UILANG_CHINESE, 61), 1265);
  EXPECT_EQ(ui::LicenceHeight(ui::UILANG_CHINESE_TRAD, 93), 1265);
  EXPECT_EQ(ui::LicenceHeight(ui::UILANG_GERMAN, 54), 1655);
  EXPECT_EQ(ui::LicenceHeight(20, 0), 1935);
  EXPECT_EQ(ui::LicenceHeight(-1, 0), 1935);
}

TEST(UiLanguage, CodesAndFilesOfEveryRow) {
  EXPECT_EQ(ui::LanguageReportCode(ui::UILANG_CHINESE), "zh-cn");
  EXPECT_EQ(ui::LanguageStoredCode(ui::UILANG_CHINESE), "zhcn");
  EXPECT_EQ(ui::LanguageStoredCode(ui::UILANG_CHINESE_TRAD), "zhtw");
  EXPECT_EQ(ui::LanguageReportCode(20), "en");
  EXPECT_EQ(ui::LanguageStoredCode(-3), "en");
  EXPECT_EQ(ui::LanguageFileName(ui::UILANG_DUTCH), "language\\language_nederland.xml");
  EXPECT_EQ(ui::LanguageRow(ui::UILANG_DUTCH)->licenceControl, "license_nederlands");
  EXPECT_EQ(ui::LanguageFileName(20), "");
  EXPECT_EQ(ui::LanguageRow(20), nullptr);
  // Every row names its own file and licence control; the file entry names the row's file.
  std::set<std::string_view> files, controls;
  for (int i = 0; i < ui::kUiLanguageCount; ++i) {
    const ui::UiLanguageRow* row = ui::LanguageRow(i);
    ASSERT_NE(row, nullptr);
    files.insert(row->file);
    controls.insert(row->licenceControl);
    EXPECT_EQ(ui::LanguageFileName(i), "language\\" + std::string(row->file)) << i;
  }
  EXPECT_EQ(files.size(), 20u);
  EXPECT_EQ(controls.size(), 20u);
}

}  // namespace
