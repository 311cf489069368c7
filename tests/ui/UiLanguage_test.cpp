// What the window derives from the language registry: the licence height follows the language
// and site, the language files' entries, and the combo's items.
#include "ui/UiLanguage.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/Combo.h"

namespace {

TEST(UiLanguage, LicenceHeightFollowsLanguageAndSite) {
  EXPECT_EQ(ui::LicenceHeight(ui::UILANG_CHINESE, 93), 2070);
  EXPECT_EQ(ui::LicenceHeight(ui::UILANG_CHINESE, 61), 1265);
  EXPECT_EQ(ui::LicenceHeight(ui::UILANG_CHINESE_TRAD, 93), 1265);
  EXPECT_EQ(ui::LicenceHeight(ui::UILANG_GERMAN, 54), 1655);
  EXPECT_EQ(ui::LicenceHeight(20, 0), 1935);
  EXPECT_EQ(ui::LicenceHeight(-1, 0), 1935);
}

TEST(UiLanguage, FilesOfEveryRow) {
  EXPECT_EQ(ui::LanguageFileName(ui::UILANG_DUTCH), "language\\language_nederland.xml");
  EXPECT_EQ(ui::LanguageFileName(settings::LanguageCount()), "");
  EXPECT_EQ(ui::LanguageFileName(-1), "");
  for (int i = 0; i < settings::LanguageCount(); ++i)
    EXPECT_EQ(ui::LanguageFileName(i), "language\\" + std::string(settings::FindLanguage(i)->file))
        << i;
}

// An empty combo gets the registry's languages; a combo that lists its own items keeps them.
TEST(UiLanguage, TheComboListsTheRegistry) {
  kit::Combo combo;
  ui::FillLanguageCombo(combo);
  ASSERT_EQ(combo.GetCount(), settings::LanguageCount());
  EXPECT_EQ(combo.GetItem(ui::UILANG_GERMAN)->GetText(), " Deutsch");
  EXPECT_EQ(combo.GetItem(ui::UILANG_GERMAN)->GetToolTip(), "Deutsch");
  EXPECT_EQ(combo.GetItem(ui::UILANG_CHINESE_TRAD)->GetToolTip(), "繁體中文");
  ui::FillLanguageCombo(combo);
  EXPECT_EQ(combo.GetCount(), settings::LanguageCount());
}

}  // namespace
