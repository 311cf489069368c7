// Language texts from the product skin, applied to the main window's controls, and the number
// templates a skin's text may hold (never handed to printf unchecked).
#include "ui/LanguageFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <iterator>
#include <optional>

#include "kit/Resources.h"
#include "kit/PaintManager.h"
#include "kit/SkinArchive.h"
#include "kit/WindowImplBase.h"
#include "ui/UiLanguage.h"

namespace {

// RegisterZip, Resources::Zip and MainWindow::GetResourceID share this id, so the window and the
// language lookups work on the same registered zip.
constexpr int kSkinId = 138;

// Reads the zip whole and in binary mode. A file that cannot be opened gives an empty vector and
// no exception, so the callers assert on what they build from the bytes.
std::vector<uint8_t> SkinBytes() {
  std::ifstream in(VQ_PRODUCT_SKIN_ZIP, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Supplies just the names and the skin id, with no installer logic behind the layout, so a changed
// text in these tests comes from ApplyLanguageTexts.
class MainWindow : public kit::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "LanguageFileTest"; }
  std::string GetSkinFolder() override { return "skin\\"; }
  std::string GetSkinFile() override { return "InstallMainWnd.xml"; }
  int GetResourceID() const override { return kSkinId; }
};

// A number template must hold one floating-point conversion; nullopt marks a text that is refused.
// Refused rows cover no conversion, two conversions, other conversion letters, a width taken from
// an argument (`*`), a stray percent sign and a huge precision. In the accepted rows, 99.6 rounds
// to 100 under `%0.f`, and 1.50e+03 is already longer than the width of 5, so it gets no padding.
TEST(LanguageFile, NumberTemplates) {
  const struct {
    const char* text;
    double value;
    std::optional<std::string> expected;
  } cases[] = {
      {"%0.f%%", 42.4, "42%"},
      {"Installing %0.f%% ...", 99.6, "Installing 100% ..."},
      {"Free: %.1f GB", 12.345, "Free: 12.3 GB"},
      {"%5.2e", 1500.0, "1.50e+03"},
      {"no placeholder", 1.0, std::nullopt},
      {"%.1f and %.1f", 1.0, std::nullopt},
      {"%s", 1.0, std::nullopt},
      {"%n%.1f", 1.0, std::nullopt},
      {"50 %", 1.0, std::nullopt},
      {"%.1f%", 1.0, std::nullopt},
      {"%*d", 1.0, std::nullopt},
      {"%.99999f", 1.0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::FormatNumberTemplate(c.text, c.value), c.expected) << c.text;
}

TEST(LanguageFile, TextTemplates) {
  EXPECT_EQ(ui::FormatTextTemplate("Needs %s", "1.2 GB"), "Needs 1.2 GB");
  // Unlike a number template, a text without a placeholder is accepted here: it comes back
  // unchanged and the argument is dropped.
  EXPECT_EQ(ui::FormatTextTemplate("Needs 120 MB", "x"), "Needs 120 MB");
  EXPECT_EQ(ui::FormatTextTemplate("100%% free", "x"), "100% free");
  EXPECT_EQ(ui::FormatTextTemplate("%s %s", "x"), std::nullopt);
  EXPECT_EQ(ui::FormatTextTemplate("%d", "x"), std::nullopt);
  EXPECT_EQ(ui::FormatTextTemplate("%", "x"), std::nullopt);
}

TEST(LanguageFile, TextsOfEveryLanguageAndMissingOnes) {
  auto skin = std::shared_ptr<const kit::SkinArchive>(kit::SkinArchive::FromZipBytes(SkinBytes()));
  ASSERT_NE(skin, nullptr);
  for (int language = 0; language < settings::LanguageCount(); ++language) {
    SCOPED_TRACE(language);
    // Equal sizes mean that no key of the section is missing in this language. The count says
    // nothing about what the entries hold, so YesText is also checked for being non-empty.
    EXPECT_EQ(ui::LoadLanguageSection(skin, ui::kInstallPageSection, language).size(),
              ui::kInstallPageKeys.size());
    EXPECT_EQ(ui::LoadLanguageSection(skin, ui::kMessagePageSection, language).size(),
              ui::kMessagePageKeys.size());
    EXPECT_FALSE(ui::LoadLanguageString(skin, "message_page", "YesText", language).empty());
  }
  EXPECT_EQ(ui::LoadLanguageString(skin, "install_page", "install_btn", ui::UILANG_GERMAN),
            "Installieren");
  // A failed lookup gives an empty string, whether the key, the section or the language is
  // unknown. LanguageCount() is the first index past the end, and -1 lies below the range.
  EXPECT_EQ(ui::LoadLanguageString(skin, "install_page", "no_such_key", 0), "");
  EXPECT_EQ(ui::LoadLanguageString(skin, "no_such_section", "install_btn", 0), "");
  EXPECT_EQ(ui::LoadLanguageString(skin, "install_page", "install_btn", settings::LanguageCount()),
            "");
  EXPECT_TRUE(ui::LoadLanguageSection(skin, "install_page", -1).empty());
}

TEST(LanguageFile, ApplyingALanguageChangesEveryTextAtOnce) {
  // Registration comes first, because the window names its skin by id alone.
  ASSERT_TRUE(kit::Resources::RegisterZip(kSkinId, SkinBytes()));
  MainWindow w;
  ASSERT_TRUE(w.Create(0, "Quorbel", 0, 0, 0, 0, 650, 560));
  auto skin = kit::Resources::Zip(kSkinId);
  kit::PaintManager& pm = w.GetPaintManager();

  ui::LanguageFormats ja = ui::ApplyLanguageTexts(pm, skin, ui::UILANG_JAPANESE, 61);
  // Kept as a copy, since the control's text is replaced by the later calls and the English text
  // is compared with this one.
  const std::string japaneseInstall = w.FindControl("install_btn")->GetText();
  EXPECT_EQ(japaneseInstall,
            ui::LoadLanguageString(skin, "install_page", "install_btn", ui::UILANG_JAPANESE));
  // The formats come back as raw templates: the doubled percent sign is still there and becomes a
  // single one when FormatNumberTemplate fills in the value.
  EXPECT_NE(ja.progress.find("%0.f%%"), std::string::npos);
  EXPECT_NE(ja.spaceFree.find("%.1f"), std::string::npos);
  EXPECT_EQ(w.FindControl("license_text")->GetText(), w.FindControl("license_japanese")->GetText());
  EXPECT_EQ(w.FindControl("anima_text_1")->GetText(),
            ui::LoadLanguageString(skin, "install_page", "anima_text_1", ui::UILANG_JAPANESE));
  EXPECT_TRUE(w.FindControl("install_setting")->IsVisible());
  EXPECT_TRUE(w.FindControl("license_link")->IsVisible());

  // Chinese and English get the same last argument, so the two heights, 2070 and 1540, differ
  // because of the language.
  ui::ApplyLanguageTexts(pm, skin, ui::UILANG_CHINESE, 93);
  EXPECT_EQ(w.FindControl("license_text_layout")->GetFixedHeight(), 2070);
  ui::ApplyLanguageTexts(pm, skin, ui::UILANG_ENGLISH, 93);
  EXPECT_EQ(w.FindControl("license_text_layout")->GetFixedHeight(), 1540);
  EXPECT_NE(w.FindControl("install_btn")->GetText(), japaneseInstall);
  EXPECT_EQ(w.FindControl("license_text")->GetText(), w.FindControl("license_english")->GetText());

  // A language without a file leaves every text as it was.
  const std::string before = w.FindControl("install_btn")->GetText();
  ui::LanguageFormats none = ui::ApplyLanguageTexts(pm, skin, 25, 0);
  EXPECT_EQ(w.FindControl("install_btn")->GetText(), before);
  // The controls keep their texts, but the returned formats are empty, so this result cannot stand
  // in for the templates of the language still on show.
  EXPECT_EQ(none.progress, "");
}

// Arabic mirrors the main window: the caption buttons move to the left in reverse order, the
// settings row swaps its field and button, the logo keeps its picture; any other language
// restores every left-to-right place.
TEST(LanguageFile, ArabicMirrorsTheMainWindowAndAnotherLanguageRestoresIt) {
  ASSERT_TRUE(kit::Resources::RegisterZip(kSkinId, SkinBytes()));
  MainWindow w;
  ASSERT_TRUE(w.Create(0, "Quorbel", 0, 0, 0, 0, 650, 560));
  auto skin = kit::Resources::Zip(kSkinId);
  kit::PaintManager& pm = w.GetPaintManager();
  // Takes a snapshot of the shown, named controls. The layout must run before the positions are
  // read, or they could still be those of the previous direction. Names are the map's keys, so of
  // two controls with one name the later visited counts.
  auto places = [&] {
    pm.LayoutIfNeeded();
    std::map<std::string, kit::Rect> dump;
    pm.Root()->ForEach([&](kit::Control* c) {
      if (!c->GetName().empty() && c->IsShown()) dump[c->GetName()] = c->GetPos();
    });
    return dump;
  };
  ui::ApplyLanguageTexts(pm, skin, ui::UILANG_ENGLISH, 0);
  EXPECT_FALSE(pm.IsRightToLeft());
  const auto ltr = places();
  ui::ApplyLanguageTexts(pm, skin, ui::UILANG_ARABIC, 0);
  EXPECT_TRUE(pm.IsRightToLeft());
  const auto rtl = places();
  // Equal sizes, together with the at() lookup for each left-to-right name, prove that both
  // snapshots hold the same controls.
  ASSERT_EQ(rtl.size(), ltr.size());
  for (const auto& [name, r] : ltr) {
    SCOPED_TRACE(name);
    const kit::Rect m = rtl.at(name);
    // Mirroring maps x to 650 - x, the window's width minus x, so the left and right edges change
    // roles: a control from 600 to 650 would land at 0 to 50. Heights on the page do not move.
    EXPECT_EQ(m.left, 650 - r.right);
    EXPECT_EQ(m.right, 650 - r.left);
    EXPECT_EQ(m.top, r.top);
  }
  EXPECT_EQ(rtl.at("closebtn").left, 0);
  EXPECT_LT(rtl.at("closebtn").right, rtl.at("minbtn").right);
  EXPECT_LT(rtl.at("browser_btn").right, rtl.at("install_file_path_edit").left);
  // Being mirrored as a picture is separate from the place: the logo opts out of the flip, while
  // the close button's picture is flipped.
  EXPECT_TRUE(w.FindControl("logo")->IsNoMirror());
  EXPECT_FALSE(w.FindControl("logo")->IsMirrored());
  EXPECT_TRUE(w.FindControl("closebtn")->IsMirrored());

  // German rather than English, so the places must come back through a change to another
  // left-to-right language, not just the one applied at first.
  ui::ApplyLanguageTexts(pm, skin, ui::UILANG_GERMAN, 0);
  EXPECT_FALSE(pm.IsRightToLeft());
  const auto back = places();
  for (const auto& [name, r] : ltr) {
    SCOPED_TRACE(name);
    EXPECT_EQ(back.at(name), r);
  }
}

}  // namespace

// ThreadSanitizer: pango hands font matching to a helper thread and waits for it with GLib's
// futex-based locks, which TSan cannot see (as in the other window tests).
extern "C" const char* __tsan_default_suppressions() {
  // ThreadSanitizer looks this hook up by its unmangled name, hence extern "C" and a place outside
  // the unnamed namespace. The string holds one suppression per line.
  return "race:libfontconfig.so\n"
         "race:libpangoft2-1.0.so\n";
}
