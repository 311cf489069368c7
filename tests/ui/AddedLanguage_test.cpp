// A language the product does not have, added as a maker adds one: a registry row, its language
// file and its licence text, nothing else. The skin check accepts it, the combo lists it, the
// window shows its texts and licence, and the codes of the row reach the installer's switch and
// the reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "install/InstallerLanguage.h"
#include "kit/Combo.h"
#include "kit/Resources.h"
#include "kit/SkinArchive.h"
#include "kit/WindowImplBase.h"
#include "settings/Languages.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedOverride.h"
#include "ui/LanguageFile.h"
#include "ui/SkinLint.h"
#include "ui/UiLanguage.h"

namespace {

namespace fs = std::filesystem;

// Follows one made-up language from a copied skin folder through the lint, a real window and the
// code lookups. This row, the language file and the licence control are joined only by matching
// strings, so SkinWithKlingon must write exactly the names given here. The test lints the folder
// before and after the row joins the registry, then fills the window from both. Registry and file
// root are shared state: a scoped override holds the first, and the test's last line resets the
// second.
const settings::LanguageRow kKlingon = {" tlhIngan Hol",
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

// The product skin with the three additions of a new language.
fs::path SkinWithKlingon(vqtest::Sandbox& box) {
  const fs::path skin = box.Path("skin");
  fs::copy(VQ_PRODUCT_SKIN_STAGE, skin, fs::copy_options::recursive);
  std::string file = vqtest::ReadFile(skin / "language/language_english.xml");
  // Changes the first match only and leaves the text alone when there is none, so a reworded
  // English file shows up later, as a failed check of the button's text.
  auto replace = [&file](const std::string& from, const std::string& to) {
    const size_t at = file.find(from);
    if (at != std::string::npos) file.replace(at, from.size(), to);
  };
  replace("name=\"english\"", "name=\"klingon\"");
  replace("text=\"Install now\"", "text=\"jIjom\"");
  vqtest::WriteFile(skin / "language/language_klingon.xml", file);
  std::string licences = vqtest::ReadFile(skin / "License.xml");
  // The last closing tag is taken so that the new control lands after the existing ones, still
  // inside a layout.
  const size_t end = licences.rfind("</VerticalLayout>");
  licences.insert(end,
                  "  <RichEdit name=\"license_klingon\" visible=\"false\" "
                  "text=\"Qorbel mIw: Qorbel yIjom.\"/>\n");
  vqtest::WriteFile(skin / "License.xml", licences);
  return skin;
}

// One line per problem. No problems gives an empty string, and so does a folder that yields no
// archive.
std::string Lint(const fs::path& folder) {
  std::string out;
  if (auto skin = kit::SkinArchive::FromFolder(folder))
    for (const ui::SkinProblem& p : ui::LintSkin(*skin)) out += ui::ToString(p) + "\n";
  return out;
}

class FolderWindow : public kit::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "AddedLanguageTest"; }
  std::string GetSkinFolder() override { return "skin\\"; }
  std::string GetSkinFile() override { return "InstallMainWnd.xml"; }
  kit::ResourceType GetResourceType() const override { return kit::ResourceType::File; }
};

TEST(AddedLanguage, ARowItsFileAndItsLicenceAreAllItTakes) {
  vqtest::Sandbox box;
  const fs::path skin = SkinWithKlingon(box);
  // Without its row the file is a stray; the product's registry is untouched.
  const std::string report = Lint(skin);
  // Cuts out the single line about the new file, so the message has to belong to that file and not
  // to another one in the report.
  const size_t stray = report.find("language/language_klingon.xml:");
  ASSERT_NE(stray, std::string::npos) << report;
  EXPECT_NE(report.substr(stray, report.find('\n', stray) - stray)
                .find(": not one of the language files"),
            std::string::npos)
      << report;

  std::vector<settings::LanguageRow> rows(settings::ProductLanguages().begin(),
                                          settings::ProductLanguages().end());
  // Added at the end, so the product's languages keep their indexes. The registry takes a span,
  // which owns nothing, so rows is declared before the override and outlives it.
  rows.push_back(kKlingon);
  vqtest::ScopedOverride<std::span<const settings::LanguageRow>> registry(
      settings::Languages, settings::SetLanguages, rows);
  // The new row is the last one: with N product rows the count is N + 1 and its index is N, hence
  // the combo's expected count of klingon + 1.
  const int klingon = settings::LanguageCount() - 1;
  // Same folder as in the first lint; only the registry has changed, so the row alone clears the
  // report.
  EXPECT_EQ(Lint(skin), "");

  kit::Resources::SetFileRoot(skin);
  FolderWindow w;
  ASSERT_TRUE(w.Create(0, "Quorbel", 0, 0, 0, 0, 650, 560));
  auto* combo = w.FindControl<kit::Combo>("language_combox");
  ASSERT_NE(combo, nullptr);
  ui::FillLanguageCombo(*combo);
  ASSERT_EQ(combo->GetCount(), klingon + 1);
  EXPECT_EQ(combo->GetItem(klingon)->GetText(), " tlhIngan Hol");

  auto archive = std::shared_ptr<const kit::SkinArchive>(kit::SkinArchive::FromFolder(skin));
  ui::ApplyLanguageTexts(w.GetPaintManager(), archive, klingon, 0);
  EXPECT_EQ(w.FindControl("install_btn")->GetText(), "jIjom");
  // The window's licence control shows the text of the hidden license_klingon control added to
  // License.xml.
  EXPECT_EQ(w.FindControl("license_text")->GetText(), "Qorbel mIw: Qorbel yIjom.");
  // The height is the 1500 in the row.
  EXPECT_EQ(w.FindControl("license_text_layout")->GetFixedHeight(), 1500);

  EXPECT_EQ(InstallerLanguageCode(klingon, 50), "tlh");
  EXPECT_EQ(StoredLanguageCode(klingon), "tlh");
  EXPECT_EQ(settings::LanguageReportCode(klingon), "tlh");
  // The lookup the other way round, from the row's language id back to its index.
  EXPECT_EQ(settings::LanguageForLangId(0x0c7f), klingon);
  kit::Resources::SetFileRoot({});
}

}  // namespace
