// The product skin archive as the installer's windows load it: every layout builds through the
// kit with the window size it must have, every control the program looks up is there with its
// class, size and page, the two built-in control names agree with the layouts, the embedded
// configuration holds the shipped values in the order the early reader needs, every picture a
// layout or the program names is in the archive and decodes, the texts of every language file
// fit the places they are shown in, and the pages render as designed.
#include <cairo.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/Accessible.h"
#include "kit/Button.h"
#include "kit/Combo.h"
#include "kit/Containers.h"
#include "kit/Edit.h"
#include "kit/Fonts.h"
#include "kit/ImageCache.h"
#include "kit/Label.h"
#include "kit/LayoutBuilder.h"
#include "kit/Markup.h"
#include "kit/Painter.h"
#include "kit/Progress.h"
#include "kit/Resources.h"
#include "kit/SkinArchive.h"
#include "kit/WindowImplBase.h"
#include "settings/Languages.h"
#include "settings/ScrambledStrings.h"
#include "ui/LanguageFile.h"
#include "ui/MainWindowManifest.h"
#include "ui/ProgressText.h"
#include "ui/UiLanguage.h"

namespace {

constexpr int kSkinId = 138;  // the installer's skin resource id

// The path comes from a macro that the build must define. A file that cannot be opened gives an
// empty vector and no error, so callers judge success by what they make of the bytes.
std::vector<uint8_t> SkinBytes() {
  std::ifstream in(VQ_PRODUCT_SKIN_ZIP, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The archive is read once, on first use, and then shared by the tests that look at entries
// directly. Tests assert that it is not null first, because Decode, LanguageFiles and Section use
// it without a check of their own.
const std::shared_ptr<kit::SkinArchive>& Archive() {
  static const std::shared_ptr<kit::SkinArchive> archive =
      kit::SkinArchive::FromZipBytes(SkinBytes());
  return archive;
}

bool RegisterSkin() {
  static const bool registered = kit::Resources::RegisterZip(kSkinId, SkinBytes());
  kit::FontSystem::Ready();  // the font loader reads the environment, which tests change
  return registered;
}

// A window of the product skin, as the installer's windows name it.
class SkinWindow : public kit::WindowImplBase {
 public:
  // The language combo gets the registry's items, as the program gives them.
  explicit SkinWindow(std::string file, bool fillLanguages = true)
      : file_(std::move(file)), fillLanguages_(fillLanguages) {}
  std::string GetWindowClassName() const override { return "ProductSkinTest"; }
  std::string GetSkinFolder() override { return "skin\\"; }
  std::string GetSkinFile() override { return file_; }
  int GetResourceID() const override { return kSkinId; }

  bool Open() {
    if (!RegisterSkin() || !Create(0, "Quorbel", 0, 0, 0, 0, 600, 400)) return false;
    if (auto* combo = FindControl<kit::Combo>("language_combox"); combo && fillLanguages_)
      ui::FillLanguageCombo(*combo);
    return true;
  }
  kit::Control* Find(const std::string& name) const { return FindControl(name); }
  template <class T>
  T* Find(const std::string& name) const {
    return FindControl<T>(name);
  }

 private:
  std::string file_;
  bool fillLanguages_;
};

// A null container counts as not containing the control. That lets callers pass the result of Page
// or Find straight in, and a missing page shows up as a failed expectation instead of a crash.
bool Contains(kit::Control* container, const std::string& name) {
  return container != nullptr && container->FindSubControl(name) != nullptr;
}

kit::Control* Page(SkinWindow& w, const ui::WindowPage& page) {
  auto* t = w.Find<kit::TabLayout>(std::string(page.tab));
  return t != nullptr ? t->GetItemAt(page.index) : nullptr;
}

bool Shows(SkinWindow& w, const ui::WindowPage& page) {
  auto* t = w.Find<kit::TabLayout>(std::string(page.tab));
  return t != nullptr && t->GetCurSel() == page.index;
}

// ---- Layouts and controls ----------------------------------------------------------------

struct WindowCase {
  const char* file;
  int width, height;
  // Compared as a whole rectangle. In the expected values below only the last member, the bottom,
  // differs from zero.
  kit::Rect caption;
};

TEST(ProductSkinLayout, EveryWindowHasItsSizeAndCaption) {
  const WindowCase cases[] = {
      {"InstallMainWnd.xml", 650, 560, {0, 0, 0, 310}},
      {"MessageBox.xml", 500, 190, {0, 0, 0, 60}},
      {"MessageBox_down.xml", 452, 190, {0, 0, 0, 60}},
      {"transWnd.xml", 320, 320, {0, 0, 0, 320}},
      {"InstallMainLayout.xml", 650, 360, {0, 0, 0, 310}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.file);
    SkinWindow w(c.file);
    ASSERT_TRUE(w.Open());
    auto& attrs = w.GetPaintManager().Window();
    EXPECT_EQ(attrs.size.cx, c.width);
    EXPECT_EQ(attrs.size.cy, c.height);
    EXPECT_EQ(attrs.caption, c.caption);
  }
  SkinWindow main("InstallMainWnd.xml");
  ASSERT_TRUE(main.Open());
  // The window's edge: round corners, a soft grey border, a shadow where a compositor runs.
  EXPECT_EQ(main.GetPaintManager().Window().round_corner.cx, 16);
  EXPECT_EQ(main.GetPaintManager().Window().round_corner.cy, 16);
  EXPECT_EQ(main.GetPaintManager().Window().border_size, 1);
  EXPECT_GT(main.GetPaintManager().Window().shadow_size, 0);
  EXPECT_EQ(main.GetPaintManager().Fonts().fonts.size(), 24u);
  SkinWindow start("transWnd.xml");
  ASSERT_TRUE(start.Open());
  EXPECT_TRUE(start.GetPaintManager().Window().transparent);
  EXPECT_EQ(start.GetPaintManager().Fonts().fonts.size(), 1u);
  EXPECT_EQ(start.GetPaintManager().Fonts().Get(0).size, 18);
}

// A control the program finds by name. width/height 0: not fixed by the design.
struct ControlCase {
  std::string name;
  const char* cls;
  // The default zeros let a case give just a name and a class. ExpectControls then leaves the size
  // alone.
  int width = 0, height = 0;
};

// Sizes are read from the control's current position, so a caller that gives a width or height
// must have the window laid out first. The ASSERT leaves only this function: a missing control
// skips the rest of the list, but the calling test goes on.
void ExpectControls(SkinWindow& w, const std::vector<ControlCase>& cases) {
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    kit::Control* control = w.Find(c.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetClass(), c.cls);
    if (c.width > 0) {
      EXPECT_EQ(control->GetPos().Width(), c.width);
    }
    if (c.height > 0) {
      EXPECT_EQ(control->GetPos().Height(), c.height);
    }
  }
}

TEST(ProductSkinLayout, MainWindowHasEveryControlTheProgramLooksUp) {
  SkinWindow w("InstallMainWnd.xml");
  ASSERT_TRUE(w.Open());
  auto* main = w.Find<kit::TabLayout>("main_tablayout");
  ASSERT_NE(main, nullptr);
  w.GetPaintManager().LayoutIfNeeded();
  ExpectControls(w, {{"closebtn", "Button"},
                     {"minbtn", "Button"},
                     {"main_tablayout", "TabLayout"},
                     {GetInstallPathControlName(), "Edit"},
                     {"install_progress", "Progress"},
                     {"install_label", "Label"},
                     {"space_free", "Label"},
                     {"space_need", "Label"},
                     {"install_setting", "Button"},
                     {"license_link", "Text"},
                     {"license_checkbox", "CheckBox"},
                     {"agree_improvement_checkbox", "CheckBox"},
                     {"agree_improvement", "Label"},
                     {"set_layout", "TabLayout", 650, 200},
                     {"page_layout", "TabLayout"},
                     {"install_btn", "Button"},
                     {"license_text", "Text"},
                     {"license_text_layout", "VerticalLayout"},
                     {"language_combox", "Combo"},
                     {"select_language_text", "Label"},
                     {"install_path_text", "Label"},
                     {"browser_btn", "Button"},
                     {"backgroudlayout", "VerticalLayout", 650, 360},
                     {"text_product_name", "Label"},
                     {"text_fail_retry", "Label"},
                     {"text_fail_advice", "Text"},
                     {"img_warning", "Control"},
                     {"start_app", "Button"},
                     {"text_startshortcut", "Label"}});
  // The running page, laid out once shown.
  main->SelectItem(ui::kRunningPage.index);
  w.GetPaintManager().LayoutIfNeeded();
  ExpectControls(w, {{GetSlideControlName(), "Control", 648, 300},
                     {"install_minbtn", "Button"},
                     {"image_play_option1", "Option"},
                     {"image_play_option2", "Option"},
                     {"image_play_option3", "Option"}});
  EXPECT_EQ(w.Find("image_play_option4"), nullptr) << "three slides, three dots";
  for (int i = 1; i <= 5; ++i) {
    auto* caption = w.Find<kit::Label>("anima_text_" + std::to_string(i));
    ASSERT_NE(caption, nullptr) << i;
    EXPECT_FALSE(caption->IsVisible()) << i;
  }
  EXPECT_EQ(w.Find("anima_text_6"), nullptr);
  EXPECT_EQ(w.Find("anima_text_extra_1"), nullptr);
  auto* progress = w.Find<kit::Progress>("install_progress");
  EXPECT_EQ(progress->GetMinValue(), 0);
  EXPECT_EQ(progress->GetMaxValue(), 100);
  for (int i = 1; i <= 3; ++i) {
    auto* dot = w.Find<kit::Option>("image_play_option" + std::to_string(i));
    EXPECT_EQ(dot->GetPos().Intersect(w.Find(GetSlideControlName())->GetPos()), dot->GetPos())
        << "dot " << i << " lies on the slides";
  }
}

TEST(ProductSkinLayout, BuiltInControlNamesMatchTheLayouts) {
  // The window finds these two by the scrambled built-in names; a build that changes a name
  // without the layouts (or the other way round) fails here.
  SkinWindow w("InstallMainWnd.xml");
  ASSERT_TRUE(w.Open());
  auto* path = w.Find<kit::Edit>(GetInstallPathControlName());
  ASSERT_NE(path, nullptr) << GetInstallPathControlName();
  kit::Control* slides = w.Find(GetSlideControlName());
  ASSERT_NE(slides, nullptr) << GetSlideControlName();
  EXPECT_EQ(kit::SkinArchive::NormalizeName(slides->GetBkImage()), "skin/anima/1.png");
  EXPECT_TRUE(Contains(Page(w, ui::kSettingsPanel), GetInstallPathControlName()));
  EXPECT_TRUE(Contains(Page(w, ui::kRunningPage), GetSlideControlName()));
}

TEST(ProductSkinLayout, PagesHoldTheirControlsAndStartWhereTheProgramExpects) {
  SkinWindow w("InstallMainWnd.xml");
  ASSERT_TRUE(w.Open());
  // Every control of the manifest on its page, and the embedded configuration on the data page.
  for (const ui::WindowControl& c : ui::MainWindowManifest()) {
    if (c.page.index < 0) continue;
    EXPECT_TRUE(Contains(Page(w, c.page), c.name))
        << c.name << " on page " << c.page.index << " of " << c.page.tab;
  }
  for (const char* control : {"Product_config", "Downloader_id"})
    EXPECT_TRUE(Contains(Page(w, ui::kDataPage), control)) << control;
  EXPECT_EQ(w.Find<kit::TabLayout>("main_tablayout")->GetCount(), 3);
  EXPECT_EQ(w.Find<kit::TabLayout>("page_layout")->GetCount(), 2);
  EXPECT_EQ(w.Find<kit::TabLayout>("set_layout")->GetCount(), 2);
  EXPECT_TRUE(Contains(w.Find("backgroudlayout"), "page_layout"));
  EXPECT_TRUE(Contains(w.Find("backgroudlayout"), "text_fail_retry"));

  EXPECT_TRUE(Shows(w, ui::kSettingPage));
  EXPECT_TRUE(Shows(w, ui::kSetupForm));
  EXPECT_TRUE(Shows(w, ui::kSettingsPanel)) << "settings panel first";
  EXPECT_TRUE(w.Find<kit::CheckBox>("license_checkbox")->IsSelected());
  EXPECT_EQ(kit::SkinArchive::NormalizeName(w.Find("backgroudlayout")->GetBkImage()),
            "skin/backgroud.png");
  for (const char* hidden : {"text_fail_retry", "text_fail_advice", "img_warning", "space_need",
                             "space_free", "agree_improvement_checkbox", "agree_improvement"})
    EXPECT_FALSE(w.Find(hidden)->IsShown()) << hidden;
  // Links the program listens to.
  EXPECT_EQ(w.Find<kit::Text>("license_link")->LinkCount(), 1);
  EXPECT_EQ(w.Find<kit::Text>("text_fail_advice")->LinkCount(), 1);
}

TEST(ProductSkinLayout, LanguageComboListsTheRegistryInOrder) {
  SkinWindow w("InstallMainWnd.xml", /*fillLanguages=*/false);
  ASSERT_TRUE(w.Open());
  auto* combo = w.Find<kit::Combo>("language_combox");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->GetCount(), 0) << "the layout leaves the languages to the program";
  ui::FillLanguageCombo(*combo);
  ASSERT_EQ(combo->GetCount(), settings::LanguageCount());
  for (int i = 0; i < combo->GetCount(); ++i) {
    kit::ListLabelElement* item = combo->GetItem(i);
    ASSERT_NE(item, nullptr) << i;
    EXPECT_EQ(item->GetText(), settings::FindLanguage(i)->comboText) << i;
    EXPECT_EQ(" " + item->GetToolTip(), item->GetText()) << i;
    EXPECT_TRUE(item->IsVisible()) << i;
  }
}

TEST(ProductSkinLayout, LicenceTextsComeFromTheLicenceFile) {
  ASSERT_NE(Archive(), nullptr);
  if (!Archive()->Contains("License.xml")) GTEST_SKIP() << "the archive has no License.xml yet";
  SkinWindow w("InstallMainWnd.xml");
  ASSERT_TRUE(w.Open());
  for (const settings::LanguageRow& row : settings::Languages()) {
    const std::string name(row.licenceControl);
    kit::Control* c = w.Find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->GetClass(), "RichEdit") << name;
    EXPECT_TRUE(Contains(Page(w, ui::kDataPage), name)) << name;
  }
}

TEST(ProductSkinLayout, MessageBoxesHaveTheirControls) {
  SkinWindow box("MessageBox.xml");
  ASSERT_TRUE(box.Open());
  // Button and message sizes are checked right after this, so the layout has to be done first. The
  // notice window below is checked without sizes or positions and needs no such call.
  box.GetPaintManager().LayoutIfNeeded();
  ExpectControls(box, {{"closebtn", "Button"},
                       {"minbtn", "Button"},
                       {"btn_yes", "Button", 110, 28},
                       {"btn_no", "Button", 110, 28},
                       {"msg_describe", "Text", 360, 90},
                       {"iconimage", "Control", 40, 40}});
  // In this box the question is a hidden Label of zero height. In MessageBox_down.xml the same
  // name belongs to a visible Text with a link, so code serving both boxes cannot assume one
  // class.
  auto* question = box.Find<kit::Label>("msg_question");
  ASSERT_NE(question, nullptr);
  EXPECT_FALSE(question->IsVisible());
  EXPECT_EQ(question->GetFixedHeight(), 0);
  EXPECT_FALSE(box.Find("minbtn")->IsVisible());
  EXPECT_EQ(kit::SkinArchive::NormalizeName(box.Find("iconimage")->GetBkImage()),
            "skin/message_help.png");
  EXPECT_EQ(kit::SkinArchive::NormalizeName(box.Find("msg_root")->GetBkImage()),
            "skin/bg_message.png");
  kit::Rect yes = box.Find("btn_yes")->GetPos(), no = box.Find("btn_no")->GetPos();
  EXPECT_EQ(yes.top, no.top) << "side by side";
  // Strictly less, so the two buttons may neither overlap nor touch.
  EXPECT_LT(yes.right, no.left);

  SkinWindow notice("MessageBox_down.xml");
  ASSERT_TRUE(notice.Open());
  ExpectControls(notice, {{"closebtn", "Button"},
                          {"minbtn", "Button"},
                          {"btn_yes", "Button"},
                          {"btn_no", "Button"},
                          {"msg_describe", "Text"},
                          {"msg_question", "Text"},
                          {"iconimage", "Control"}});
  EXPECT_EQ(notice.Find("btn_yes")->GetText(), "OK");
  EXPECT_FALSE(notice.Find("btn_no")->IsVisible());
  EXPECT_FALSE(notice.Find("msg_describe")->GetText().empty());
  EXPECT_EQ(notice.Find<kit::Text>("msg_question")->LinkCount(), 1);
}

// ---- Accessibility and keyboard ------------------------------------------------------------

namespace {

// Walks the tree depth first, a parent before its children. The output holds pointers into the
// given nodes, so the caller must keep that vector alive and unchanged while it uses the flat
// list, and a second call would append to it.
void FlattenNodes(const std::vector<kit::AccessibleNode>& nodes,
                  std::vector<const kit::AccessibleNode*>& out) {
  for (const auto& n : nodes) {
    out.push_back(&n);
    FlattenNodes(n.children, out);
  }
}

}  // namespace

TEST(ProductSkinAccessibility, EveryControlAPersonCanUseHasAName) {
  // Every page of every window: each node with an action, each focusable node, each combo
  // and entry has a name a screen reader can read.
  struct PageCase {
    const char* file;
    ui::WindowPage page;
  };
  const PageCase cases[] = {
      {"InstallMainWnd.xml", ui::kSetupForm},   {"InstallMainWnd.xml", ui::kFinishForm},
      {"InstallMainWnd.xml", ui::kRunningPage}, {"InstallMainWnd.xml", ui::kLicencePanel},
      {"MessageBox.xml", ui::kAnyPage},         {"MessageBox_down.xml", ui::kAnyPage}};
  for (const PageCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::string(c.page.tab) + " " +
                 std::to_string(c.page.index));
    SkinWindow w(c.file);
    ASSERT_TRUE(w.Open());
    if (c.page.index >= 0)
      w.Find<kit::TabLayout>(std::string(c.page.tab))->SelectItem(c.page.index);
    auto nodes = kit::DescribeContent(w.GetPaintManager());
    std::vector<const kit::AccessibleNode*> flat;
    FlattenNodes(nodes, flat);
    int used = 0;
    for (const kit::AccessibleNode* n : flat) {
      bool usable = !n->actions.empty() || n->states.focusable ||
                    n->role == kit::AccessibleRole::ComboBox ||
                    n->role == kit::AccessibleRole::Entry;
      if (!usable || n->role == kit::AccessibleRole::RadioButton) continue;
      ++used;
      EXPECT_FALSE(n->name.empty()) << n->key.control->GetName() << " part " << n->key.part;
    }
    EXPECT_GT(used, 0);
  }
}

TEST(ProductSkinAccessibility, SetupPageNamesAndTabOrder) {
  SkinWindow w("InstallMainWnd.xml");
  ASSERT_TRUE(w.Open());
  w.ResizeClient(650, 560);  // the settings panel open below the page
  auto nodes = kit::DescribeContent(w.GetPaintManager());
  std::vector<const kit::AccessibleNode*> flat;
  FlattenNodes(nodes, flat);
  auto named = [&](const std::string& control) -> std::string {
    for (const kit::AccessibleNode* n : flat)
      if (n->key.control->GetName() == control && n->key.part == -1) return n->name;
    return "<absent>";
  };
  // Names from the labels beside the controls (labelledby), tooltips and texts.
  EXPECT_EQ(named("license_checkbox"), "I accept the License Agreement");
  EXPECT_EQ(named("language_combox"), "Language");
  EXPECT_EQ(named("install_file_path_edit"), "Install location");
  EXPECT_EQ(named("minbtn"), "Minimize");
  EXPECT_EQ(named("closebtn"), "Close");
  EXPECT_EQ(named("install_btn"), "Install now");
  EXPECT_EQ(named("install_setting"), "Settings");

  // Tab order: Install first (the page's primary button), the agreement's box and its link,
  // Settings, the settings panel from the top, then round to the caption buttons.
  std::vector<std::string> stops;
  w.GetPaintManager().SetFocus(nullptr);
  for (int i = 0; i < 9; ++i) {
    w.PressKey(kit::Key::Tab);
    kit::Control* f = w.GetPaintManager().GetFocus();
    stops.push_back(f != nullptr ? f->GetName() : "-");
  }
  EXPECT_EQ(stops,
            (std::vector<std::string>{
                "install_btn", "license_checkbox", "license_link", "install_setting",
                "language_combox", "install_file_path_edit", "browser_btn", "minbtn", "closebtn"}));
}

TEST(ProductSkinLayout, StartWindowHasTheAnimationHostLogoAndName) {
  SkinWindow w("transWnd.xml");
  ASSERT_TRUE(w.Open());
  w.GetPaintManager().LayoutIfNeeded();
  kit::Control* fore = w.Find("foreImage");
  ASSERT_NE(fore, nullptr);
  EXPECT_EQ(kit::SkinArchive::NormalizeName(fore->GetBkImage()), "skin/gif/bg00.png");
  EXPECT_EQ(kit::SkinArchive::NormalizeName(fore->GetParent()->GetBkImage()), "skin/waiting.png");
  kit::Control* logo = w.Find("logo_running");
  ASSERT_NE(logo, nullptr);
  // Logo and version are children of the animated picture, which itself lies in the control that
  // shows waiting.png. Replacing the picture of foreImage therefore leaves both in place on top of
  // it.
  EXPECT_EQ(logo->GetParent(), fore);
  EXPECT_EQ(kit::SkinArchive::NormalizeName(logo->GetBkImage()), "skin/logo_running.png");
  // A square of 64 by 64, the size the picture test demands of logo_running.png. Its horizontal
  // centre is 160, the middle of the 320 wide window.
  EXPECT_EQ(logo->GetPos(), (kit::Rect{128, 96, 192, 160}));
  auto* version = w.Find<kit::Label>("version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->GetParent(), fore);
  EXPECT_EQ(version->GetPos().Width(), 200);
  // With a width of 200 this puts the label at x 60 to 260.
  EXPECT_EQ(version->GetPos().Center().x, 160) << "centred";
  EXPECT_EQ(version->GetTextColor(), 0xFF333333u);
  EXPECT_EQ(version->GetText(), "Quorbel");
}

// ---- The embedded product configuration ----------------------------------------------------

TEST(ProductSkinConfiguration, LabelsHoldTheShippedValuesInFileOrder) {
  // The order of the pairs is part of the test, because label i of the file is compared with pair
  // i. Two keys come from functions, so the labels in the file must agree with the names built
  // into the program.
  const std::vector<std::pair<std::string, std::string>> shipped = {
      {"Downloader_id", "127"},
      {"Software_id", "0"},
      {"Site_id", "61"},
      {"Language_id", "1033"},
      {"Software_name", "Quorbel"},
      {"Software_version", "1.0.0.0"},
      {GetProcessNameKey(), "quorbel"},
      {"Install_url", ""},
      {"Download_url", "https://dl.quorbel.example/download/Quorbel_Setup.exe"},
      {"Extra_download_url", "https://www.quorbel.example/download/Quorbel_Setup.exe"},
      {"Banner_url", ""},
      {GetLicenseFileKey(), ""},
      {"Md5", ""},
      {"Filesize", ""},
      {"ProductSize", ""},
      {"Cnet_download_url", ""},
      {"Md5_extra", ""},
      {"Gif_duration", "3"},
      {"NeedStart_flag", "1"},
      {"admin_flag", "1"},
      {"MainPid", "2739"},
      {"InstallTimeout", "600"},
      {"Support32System", "0"},
      {"product_url_english", ""},
      {"product_url_japanese", ""},
      {"product_url_german", ""},
      {"product_url_russian", ""},
      {"product_url_french", ""},
      {"product_url_spanish", ""},
      {"product_url_portuguese", ""},
      {"product_url_italiano", ""},
      {"product_url_chinesesimp", ""},
      {"product_url_chinesetrad", ""},
  };
  ASSERT_NE(Archive(), nullptr);
  // The early reader walks the root's first child element and takes each child's first
  // attribute as the key and its second as the value.
  std::optional<std::string> text = Archive()->Read("configure\\configure.xml");
  ASSERT_TRUE(text.has_value());
  // The mark is required in this file, and the parse below skips exactly these three bytes. The
  // layouts in the picture test may come with or without it.
  EXPECT_EQ(text->substr(0, 3), "\xEF\xBB\xBF") << "UTF-8 with byte-order mark";
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(text->c_str() + 3, text->size() - 3), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* config = doc.RootElement()->FirstChildElement();
  ASSERT_NE(config, nullptr);
  EXPECT_STREQ(config->Attribute("name"), "Product_config");
  size_t i = 0;
  for (const tinyxml2::XMLElement* e = config->FirstChildElement(); e != nullptr;
       e = e->NextSiblingElement(), ++i) {
    // Guards the lookups below. There are 33 pairs, so a 34th label arrives with i at 33 and stops
    // the test before anything is read past the end. Too few labels are caught by the count after
    // the loop.
    ASSERT_LT(i, shipped.size());
    EXPECT_STREQ(e->Name(), "Label");
    const tinyxml2::XMLAttribute* key = e->FirstAttribute();
    ASSERT_TRUE(key != nullptr && key->Next() != nullptr) << i;
    // Both sides are plain C strings here, so they need the string comparison. The key and value
    // below are compared with std::string and can use EXPECT_EQ.
    EXPECT_STREQ(key->Name(), "name");
    EXPECT_STREQ(key->Next()->Name(), "text");
    EXPECT_EQ(key->Value(), shipped[i].first);
    EXPECT_EQ(key->Next()->Value(), shipped[i].second) << shipped[i].first;
  }
  EXPECT_EQ(i, shipped.size());

  // The window reads the same values from its invisible labels.
  SkinWindow w("InstallMainWnd.xml");
  ASSERT_TRUE(w.Open());
  // The same pairs once more, now found by name through the window, so order plays no part. A
  // label that is right in the file but not reachable as a kit Label fails here.
  for (const auto& [key, value] : shipped) {
    auto* label = w.Find<kit::Label>(key);
    ASSERT_NE(label, nullptr) << key;
    EXPECT_EQ(label->GetText(), value) << key;
    EXPECT_FALSE(label->IsShown()) << key;
  }
}

// ---- Pictures ----------------------------------------------------------------------------

// The picture of an archive entry, or null.
cairo_surface_t* Decode(const std::string& name) {
  // Null stands for both a missing entry and bytes that do not decode. A picture that is returned
  // belongs to the caller, who must release it with cairo_surface_destroy.
  std::optional<std::string> bytes = Archive()->Read(name);
  return bytes ? kit::ImageCache::Decode(*bytes) : nullptr;
}

TEST(ProductSkinPictures, EveryPictureALayoutNamesIsInTheArchive) {
  // Names must be in lower case here, because the attribute names of the layouts are lowered
  // before they are looked up. An attribute that is not in this set is not checked, so a new
  // picture attribute has to be added.
  const std::set<std::string> imageAttributes = {
      "bkimage",          "normalimage",       "hotimage",  "pushedimage",
      "disabledimage",    "focusedimage",      "foreimage", "selectedimage",
      "selectedhotimage", "selectedforeimage", "arrowimage"};
  ASSERT_NE(Archive(), nullptr);
  int layouts = 0, references = 0;
  for (const std::string& entry : Archive()->Names()) {
    // The length test comes first because the subtraction is unsigned: for an entry of two
    // characters, 2 - 4 would wrap to a huge position and substr would throw.
    if (entry.size() < 4 || entry.substr(entry.size() - 4) != ".xml") continue;
    ++layouts;
    std::optional<std::string> text = Archive()->Read(entry);
    ASSERT_TRUE(text.has_value()) << entry;
    size_t skip = text->compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(text->c_str() + skip, text->size() - skip), tinyxml2::XML_SUCCESS) << entry;
    // Held in a std::function because the lambda calls itself for child elements, which it can do
    // only through a variable it captures by reference.
    std::function<void(const tinyxml2::XMLElement*)> visit = [&](const tinyxml2::XMLElement* e) {
      for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
        std::string attr = a->Name();
        for (char& ch : attr) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // An empty value names no picture, so it is neither decoded nor counted as a reference.
        if (imageAttributes.count(attr) == 0 || std::string(a->Value()).empty()) continue;
        ++references;
        // The attribute value may say more than a file name, so it goes through the kit's own
        // parser and only the file part is looked up.
        kit::ImageSpec spec = kit::ImageSpec::Parse(a->Value());
        cairo_surface_t* picture = Decode(spec.file);
        // An expectation and not an assertion, so one run lists all broken references along with
        // the layout, element and attribute they came from.
        EXPECT_NE(picture, nullptr)
            << entry << ": <" << e->Name() << " " << a->Name() << "=\"" << a->Value() << "\">";
        if (picture != nullptr) cairo_surface_destroy(picture);
      }
      for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c != nullptr;
           c = c->NextSiblingElement())
        visit(c);
    };
    visit(doc.RootElement());
  }
  // Lower limits against a test that passes because it found nothing to check. They leave room for
  // more layouts and pictures, unlike the exact counts elsewhere.
  EXPECT_GE(layouts, 11);
  EXPECT_GE(references, 60);
}

TEST(ProductSkinPictures, PicturesTheProgramNamesHaveTheirSizes) {
  struct PictureCase {
    std::string name;
    int width, height;  // 0: any
  };
  std::vector<PictureCase> cases = {
      {"skin\\backgroud.png", 650, 360},  {"skin\\backgroud_complete.png", 650, 360},
      {"skin\\message_help.png", 40, 40}, {"skin\\message_exclamation.png", 40, 40},
      {"skin\\bg_message.png", 500, 190}, {"skin/waiting.png", 320, 320},
      {"skin/logo_running.png", 64, 64},  {"skin\\icon.png", 0, 0},
  };
  for (int i = 1; i <= 3; ++i)
    cases.push_back({"skin\\anima\\" + std::to_string(i) + ".png", 648, 300});
  for (int i = 0; i <= 20; ++i) {
    char name[32];
    // Two digits with a leading zero: 0 gives bg00.png, 7 gives bg07.png and 20 gives bg20.png, 21
    // frames in all. The longest name has 17 characters, so the buffer has room to spare.
    std::snprintf(name, sizeof name, "skin/gif/bg%.2d.png", i);
    cases.push_back({name, 320, 320});
  }
  ASSERT_NE(Archive(), nullptr);
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    cairo_surface_t* picture = Decode(c.name);
    // Reading the size of a null picture would make no sense, so a missing one ends the test, and
    // the trace names it.
    ASSERT_NE(picture, nullptr);
    if (c.width > 0) {
      EXPECT_EQ(cairo_image_surface_get_width(picture), c.width);
    }
    if (c.height > 0) {
      EXPECT_EQ(cairo_image_surface_get_height(picture), c.height);
    }
    cairo_surface_destroy(picture);
  }
  // The program counts slides until a number is missing, and cycles 21 frames.
  EXPECT_FALSE(Archive()->Contains("skin\\anima\\4.png"));
  EXPECT_FALSE(Archive()->Contains("skin\\anima\\0.png"));
  EXPECT_FALSE(Archive()->Contains("skin/gif/bg21.png"));
  // Face aliases for the layouts' fonts travel with the skin.
  EXPECT_TRUE(Archive()->Contains("fonts.conf"));
}

// ---- Translations --------------------------------------------------------------------------

// The language files of the archive.
std::vector<std::string> LanguageFiles() {
  std::vector<std::string> files;
  for (const std::string& entry : Archive()->Names()) {
    // The normalized name is used only for matching, so either kind of slash is accepted. What
    // goes into the list is the entry's name as the archive has it.
    std::string name = kit::SkinArchive::NormalizeName(entry);
    if (name.rfind("language/", 0) == 0 && name.size() > 4 &&
        name.substr(name.size() - 4) == ".xml")
      files.push_back(entry);
  }
  return files;
}

// Key -> text of one section of a language file.
std::map<std::string, std::string> Section(const std::string& file, const std::string& section) {
  std::map<std::string, std::string> texts;
  // A language file is built like a layout, but without a window: the names of its controls are
  // the keys and their texts the translations. A missing file or section gives an empty map, which
  // the caller must check. The tree dies on return, so the texts are copied into the map.
  std::unique_ptr<kit::Control> root = kit::LayoutBuilder::BuildDetached(Archive(), file);
  auto* part = root ? dynamic_cast<kit::Container*>(root->FindSubControl(section)) : nullptr;
  for (int i = 0; part != nullptr && i < part->GetCount(); ++i)
    texts[part->GetItemAt(i)->GetName()] = part->GetItemAt(i)->GetText();
  return texts;
}

// Size of a text in a control's font: on one line (width 0) or wrapped at `width`.
kit::Size TextSize(SkinWindow& w, const kit::Control* c, const std::string& text, int width) {
  // The font comes from the control and the font table from its window, so the two must belong
  // together. Markup is stripped first because tags take up no room on screen, and a width of 0 is
  // passed to the text block as -1 for no limit.
  kit::TextStyle style;
  style.font = c->GetFont();
  style.wrap = width > 0;
  kit::TextBlock block;
  return block.Layout(kit::StripMarkup(text), style, w.GetPaintManager().Fonts(),
                      width > 0 ? width : -1);
}

// A wrapped text does not end in a line of one word (words as the script bounds them).
void ExpectNoWidow(SkinWindow& w, const kit::Control* c, const std::string& text, int width,
                   const std::string& key) {
  kit::TextStyle style;
  style.font = c->GetFont();
  style.wrap = true;
  kit::TextBlock block;
  const std::string plain = kit::StripMarkup(text);
  block.Layout(plain, style, w.GetPaintManager().Fonts(), width);
  // Chinese and Japanese set no blanks and may end a line anywhere.
  if (block.LineCount() < 2 || plain.find(' ') == std::string::npos) return;
  EXPECT_GE(block.LastLineWords(), 2)
      << key << " ends in a line of one word (\"" << block.LastLine() << "\"): " << plain;
}

// The progress template as the window fills it, at its widest.
std::string Progress100(std::string text) {
  if (size_t at = text.find("%0.f%%"); at != std::string::npos) text.replace(at, 6, "100%");
  return text;
}

// A text the window shows, the control it goes into and the room the control's text padding
// leaves: single-line texts must fit the width, wrapped texts the height.
struct FitCase {
  // The key names the text in the language file and the control names the place it is shown in.
  // They can differ: retry_btn is measured on start_app, which shows either text.
  const char* key;
  const char* control;
  int horizontalPadding;
  bool wrapped;
  int verticalPadding;
};

// A font id of no layout: the slide caption face set up per language.
constexpr int kCaptionFont = 1000;

TEST(ProductSkinTranslations, EveryTextFitsItsPlace) {
  ASSERT_NE(Archive(), nullptr);
  const std::vector<std::string> files = LanguageFiles();
  if (files.empty()) GTEST_SKIP() << "the archive has no language files yet";
  EXPECT_EQ(files.size(), 20u);

  // Where the texts go, laid out in the states that show them.
  SkinWindow w("InstallMainWnd.xml");
  ASSERT_TRUE(w.Open());
  for (const char* name : {"text_fail_retry", "text_fail_advice", "text_fail_cause",
                           "text_fail_log", "text_success_title"})
    w.Find(name)->SetVisible(true);
  std::map<std::string, kit::Rect> places;
  const std::pair<int, int> states[] = {{0, 0}, {0, 1}, {1, 0}};  // main_tablayout, page_layout
  for (const auto& [main, page] : states) {
    w.Find<kit::TabLayout>("main_tablayout")->SelectItem(main);
    w.Find<kit::TabLayout>("page_layout")->SelectItem(page);
    w.GetPaintManager().LayoutIfNeeded();
    w.GetPaintManager().Root()->ForEach([&](kit::Control* c) {
      if (!c->GetName().empty() && c->IsShown()) places[c->GetName()] = c->GetPos();
    });
  }
  const FitCase mainCases[] = {
      {"install_btn", "install_btn", 28, false, 0},
      {"start_app", "start_app", 28, false, 0},
      {"retry_btn", "start_app", 28, false, 0},
      {"browser_btn", "browser_btn", 20, false, 0},
      {"install_setting", "install_setting", 18, false, 0},
      {"license_link", "license_link", 0, false, 0},
      {"select_language_text", "select_language_text", 0, false, 0},
      {"install_path_text", "install_path_text", 0, false, 0},
      {"text_fail_retry", "text_fail_retry", 0, false, 0},
      {"text_success_title", "text_success_title", 0, false, 0},
      {"text_fail_log", "text_fail_log", 0, false, 0},
      {"fail_cause_server", "text_fail_cause", 0, false, 0},
      {"fail_cause_unreachable", "text_fail_cause", 0, false, 0},
      {"fail_cause_certificate", "text_fail_cause", 0, false, 0},
      {"fail_cause_disk", "text_fail_cause", 0, false, 0},
      {"fail_cause_package", "text_fail_cause", 0, false, 0},
      {"fail_cause_installer", "text_fail_cause", 0, false, 0},
  };
  SkinWindow box("MessageBox.xml");
  ASSERT_TRUE(box.Open());
  box.GetPaintManager().LayoutIfNeeded();
  std::vector<FitCase> boxCases;
  for (const char* key : {"ReplaceDesText", "CancelDesText", "AppExistDesText", "PathErrorDesText",
                          "InstallRunTimeOutDesText", "MD5FailDesText", "UrlFailDexText",
                          "InternetFailDesText", "InternetTimeoutDesText", "NoEnoughSpaceDesText",
                          "ClickShortcutToLaunchText", "NotSupportSystemDesText"})
    boxCases.push_back({key, "msg_describe", 0, true, 10});
  for (const char* key :
       {"YesText", "NoText", "ReplaceText", "CancelText", "OkButtonText", "ConfirmText"})
    boxCases.push_back({key, "btn_yes", 16, false, 0});

  for (int language = 0; language < settings::LanguageCount(); ++language) {
    const std::string file(ui::LanguageFileName(language));
    SCOPED_TRACE(file);
    std::map<std::string, std::string> install = Section(file, "install_page");
    std::map<std::string, std::string> message = Section(file, "message_page");
    ASSERT_FALSE(install.empty());
    ASSERT_FALSE(message.empty());
    auto fits = [](SkinWindow& win, const kit::Rect& place, const FitCase& c, std::string text) {
      // The progress template as the window fills it, at its widest.
      if (size_t at = text.find("%0.f%%"); at != std::string::npos) text.replace(at, 6, "100%");
      kit::Control* control = win.Find(c.control);
      int width = place.Width() - c.horizontalPadding;
      kit::Size size = TextSize(win, control, text, c.wrapped ? width : 0);
      if (c.wrapped) {
        EXPECT_LE(size.cy, place.Height() - c.verticalPadding)
            << c.key << " wraps to too many lines: " << text;
        ExpectNoWidow(win, control, text, width, c.key);
      } else {
        EXPECT_LE(size.cx, width) << c.key << " is too wide for " << c.control << ": " << text;
      }
    };
    for (const FitCase& c : mainCases) fits(w, places[c.control], c, install[c.key]);
    // The advice wraps to two lines at most, and the log link below it stays in the box.
    {
      kit::Control* advice = w.Find("text_fail_advice");
      const kit::Rect texts = places["fail_texts"];
      const int adviceHeight = TextSize(w, advice, install["text_fail_advice"], texts.Width()).cy;
      EXPECT_LE(adviceHeight, 40) << "text_fail_advice wraps to more than two lines";
      ExpectNoWidow(w, advice, install["text_fail_advice"], texts.Width(), "text_fail_advice");
      EXPECT_LE(adviceHeight + 4 + places["text_fail_log"].Height(), texts.Height())
          << "the log link leaves its box";
    }
    // The running page's row: the phase and percentage at its widest ("100%"), the detail line
    // at its widest for a package of some hundred megabytes on a slow line (wide digits, a speed
    // in kilobytes, more than an hour left) and Hide side by side.
    {
      ui::ProgressTexts texts;
      ui::ReadProgressTexts({install.begin(), install.end()}, texts);
      const int64_t size = int64_t{888} << 20;  // "888 MB"
      std::string widest =
          ui::FormatNamedTemplate(texts.detail, {{"done", ui::FormatBytes(size - 1, texts, true)},
                                                 {"total", ui::FormatBytes(size, texts)},
                                                 {"speed", ui::FormatSpeed(888 * 1024.0, texts)},
                                                 {"left", ui::FormatTimeLeft(7170, texts)}})
              .value_or("");
      ASSERT_FALSE(widest.empty()) << install["install_detail"];
      const kit::Rect row = places["progress_row"];
      const int label =
          TextSize(w, w.Find("install_label"), Progress100(install["install_label"]), 0).cx;
      const int hide = TextSize(w, w.Find("install_minbtn"), install["install_minbtn"], 0).cx + 12;
      for (const std::string& detail : {widest, texts.verifying, texts.installing}) {
        const int used =
            label + 12 + TextSize(w, w.Find("install_detail"), detail, 0).cx + 12 + hide;
        EXPECT_LE(used, row.Width()) << "the progress row overflows: " << detail;
      }
      // While no data arrives the notice stands alone in the row: it takes the detail's place.
      const int waiting =
          TextSize(w, w.Find("install_label"), Progress100(install["install_label_waiting"]), 0).cx;
      EXPECT_LE(waiting + 12 + hide, row.Width())
          << "the progress row overflows: " << install["install_label_waiting"];
    }
    // Slide captions: drawn bold at 11 points (15 px) in the language's caption face, centred
    // in a 588 x 100 rectangle of the 648-pixel slide, the first "{n}" as a line break.
    kit::FontSpec caption;
    caption.family = std::string(settings::FindLanguage(language)->captionFace);
    caption.size = 15;
    caption.bold = true;
    w.GetPaintManager().Fonts().fonts[kCaptionFont] = caption;
    for (int i = 1; i <= 5; ++i) {
      std::string text = install["anima_text_" + std::to_string(i)];
      if (size_t at = text.find("{n}"); at != std::string::npos) text.replace(at, 3, "\n");
      kit::TextStyle style;
      style.font = kCaptionFont;
      style.wrap = true;
      kit::TextBlock block;
      kit::Size size = block.Layout(text, style, w.GetPaintManager().Fonts(), 588);
      EXPECT_LE(size.cy, 100) << "anima_text_" << i << " wraps to too many lines: " << text;
    }
    for (const FitCase& c : boxCases) fits(box, box.Find(c.control)->GetPos(), c, message[c.key]);
  }
}

// ---- Renderings ----------------------------------------------------------------------------

uint32_t Pixel(cairo_surface_t* s, int x, int y) {
  // Cairo may still hold drawing that has not reached memory, so the surface is flushed before its
  // bytes are read directly.
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  // A row takes stride bytes and a pixel four, so with a stride of 2600 the pixel at x 4, y 2
  // starts at 5200 + 16 = 5216. The value is alpha, red, green, blue from the top byte down.
  // Nothing checks the bounds, so callers must keep x and y inside the picture.
  return *reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride +
                                            static_cast<size_t>(x) * 4);
}

// Largest channel difference of two opaque colours.
int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  // Goes through the four bytes, alpha included. For the accent 0xFF3B5BDB against white the
  // differences are 196 for red, 164 for green and 36 for blue, so the result is 196.
  for (int shift = 0; shift < 32; shift += 8)
    d = std::max(
        d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return d;
}

// Pixels of a rectangle that differ from `background`: drawn text or shapes.
int Drawn(cairo_surface_t* s, const kit::Rect& r, uint32_t background) {
  // The limit of 60 keeps pale shades and faint text edges out of the count. The grey 0xFFE6E9F0
  // differs from white by only 25 and is not counted. Right and bottom edges are outside the
  // rectangle, and as with Pixel it must lie within the picture.
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += Distance(Pixel(s, x, y), background) > 60;
  return n;
}

// The licence panel holds its text and nothing more in every language: scrolled to the end, the
// last line of the licence is at the panel's lower edge (no empty panel below it); the title and
// the section headings stand out in the strong text colour; the scroll bar's thumb is wide
// enough to grab, and dragging it scrolls.
TEST(ProductSkinTranslations, LicenceFitsItsTextInEveryLanguage) {
  SkinWindow w("InstallMainWnd.xml");
  ASSERT_TRUE(w.Open());
  w.ResizeClient(650, 560);
  w.Find<kit::TabLayout>(std::string(ui::kLicencePanel.tab))->SelectItem(ui::kLicencePanel.index);
  auto* panel = w.Find<kit::Container>("license_panel");
  auto* text = w.Find<kit::Text>("license_text");
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(text, nullptr);
  for (int language = 0; language < settings::LanguageCount(); ++language) {
    SCOPED_TRACE(settings::FindLanguage(language)->file);
    ui::ApplyLanguageTexts(w.GetPaintManager(), Archive(), language, 61);
    w.GetPaintManager().LayoutIfNeeded();
    cairo_surface_destroy(w.Render());
    const kit::Rect& inset = panel->GetInset();
    const int visible = panel->GetPos().Height() - inset.top - inset.bottom;
    // The text's own height at the panel's width, as pango lays it out.
    kit::TextStyle style;
    style.font = text->GetFont();
    style.markup = true;
    style.wrap = true;
    kit::TextBlock block;
    const int textHeight =
        block.Layout(text->GetText(), style, w.GetPaintManager().Fonts(), text->GetPos().Width())
            .cy;
    ASSERT_GT(textHeight, visible) << "the licence scrolls";
    EXPECT_EQ(text->GetPos().Height(), textHeight);
    EXPECT_EQ(panel->GetScrollRange(), textHeight - visible) << "nothing to scroll past the end";
    panel->SetScrollPos(1 << 30);
    w.GetPaintManager().LayoutIfNeeded();
    EXPECT_EQ(text->GetPos().bottom, panel->GetPos().bottom - inset.bottom);
    cairo_surface_t* s = w.Render();
    // The last line is drawn right above the panel's lower inset.
    const kit::Rect lastLines{text->GetPos().left, text->GetPos().bottom - 24, text->GetPos().right,
                              text->GetPos().bottom};
    EXPECT_GT(Drawn(s, lastLines, 0xFFF6F7FA), 40) << "text at the end, not an empty panel";
    cairo_surface_destroy(s);
    // The title in the strong colour: text pixels of #1E2330 in the first line.
    panel->SetScrollPos(0);
    w.GetPaintManager().LayoutIfNeeded();
    s = w.Render();
    const kit::Rect title{text->GetPos().left, text->GetPos().top, text->GetPos().right,
                          text->GetPos().top + 22};
    int strong = 0;
    for (int y = title.top; y < title.bottom; ++y)
      for (int x = title.left; x < title.right; ++x)
        strong += Distance(Pixel(s, x, y), 0xFF1E2330) < 40;
    EXPECT_GT(strong, 30) << "the title stands out";
    cairo_surface_destroy(s);
    // Eight parts in a heading's font: the title and the seven section headings.
    int headings = 0;
    for (const kit::MarkupRun& run : kit::ParseMarkup(text->GetText()).runs)
      headings += run.font >= 0;
    EXPECT_EQ(headings, 8);
  }

  // The thumb: wide enough to grab; dragging it a quarter of the way scrolls a quarter of the
  // range; a press below it scrolls a page.
  ui::ApplyLanguageTexts(w.GetPaintManager(), Archive(), ui::UILANG_ENGLISH, 61);
  w.GetPaintManager().LayoutIfNeeded();
  panel->SetScrollPos(0);
  const kit::Rect thumb = panel->ScrollThumbRect();
  EXPECT_GE(thumb.Width(), 8);
  const kit::Rect track = panel->ScrollBarRect();
  auto input = [&](kit::InputEvent::Type type, kit::Point at) {
    kit::InputEvent ev;
    ev.type = type;
    ev.point = at;
    w.HostInput(ev);
  };
  const kit::Point grab = thumb.Center();
  ASSERT_EQ(w.GetPaintManager().FindControlAt(grab), panel) << "the bar takes the mouse";
  const int travel = track.Height() - thumb.Height();
  input(kit::InputEvent::Type::MouseMove, grab);
  input(kit::InputEvent::Type::ButtonDown, grab);
  input(kit::InputEvent::Type::MouseMove, kit::Point{grab.x, grab.y + travel / 4});
  input(kit::InputEvent::Type::ButtonUp, kit::Point{grab.x, grab.y + travel / 4});
  EXPECT_NEAR(panel->GetScrollPos(), panel->GetScrollRange() / 4, panel->GetScrollRange() / 40);
  const int before = panel->GetScrollPos();
  const kit::Point below{grab.x, track.bottom - 2};
  input(kit::InputEvent::Type::ButtonDown, below);
  input(kit::InputEvent::Type::ButtonUp, below);
  EXPECT_GT(panel->GetScrollPos(), before + 100) << "a page further";
  // Mirrored (Arabic), the bar runs along the left edge.
  ui::ApplyLanguageTexts(w.GetPaintManager(), Archive(), ui::UILANG_ARABIC, 61);
  w.GetPaintManager().LayoutIfNeeded();
  EXPECT_EQ(panel->ScrollBarRect().left, panel->GetPos().left);
  EXPECT_LT(panel->ScrollThumbRect().right, panel->GetPos().left + 14);
}

// Relative luminance of an opaque colour (WCAG).
double Luminance(uint32_t argb) {
  auto channel = [](uint32_t v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((argb >> 16) & 0xFF) + 0.7152 * channel((argb >> 8) & 0xFF) +
         0.0722 * channel(argb & 0xFF);
}

constexpr uint32_t kAccent = 0xFF3B5BDB;
constexpr uint32_t kSuccess = 0xFF2F9E44;
constexpr uint32_t kWarning = 0xFFE8590C;

// One window state as the program sets it up, and what its rendering must show.
struct RenderCase {
  const char* picture;  // file name when TEST_OUTPUT_DIR asks for the renderings
  const char* layout;
  int height;  // the window's height in that state
  // Runs on the open window before it is resized and drawn. The check that follows gets the
  // finished picture along with the window, which it needs for the controls' positions.
  std::function<void(SkinWindow&)> setUp;
  std::function<void(SkinWindow&, cairo_surface_t*)> check;
};

void ShowFinish(SkinWindow& w, bool failed) {
  w.Find<kit::TabLayout>(std::string(ui::kFinishForm.tab))->SelectItem(ui::kFinishForm.index);
  w.Find("backgroudlayout")->SetBkImage("skin/backgroud_complete.png");
  w.Find("start_app")->SetText(failed ? "Try again" : "Start");
  for (const char* name : {"text_fail_retry", "text_fail_advice", "img_warning"})
    w.Find(name)->SetVisible(failed);
  w.Find("text_startshortcut")->SetVisible(false);
}

TEST(ProductSkinRender, PagesShowTheirControls) {
  const RenderCase cases[] = {
      {"setup.png", "InstallMainWnd.xml", 360, [](SkinWindow&) {},
       [](SkinWindow& w, cairo_surface_t* s) {
         kit::Rect b = w.Find("install_btn")->GetPos();
         EXPECT_LT(Distance(Pixel(s, b.left + 4, b.top + b.Height() / 2), kAccent), 8);
         EXPECT_GT(Drawn(s, b, kAccent), 100) << "button caption";
         EXPECT_GT(Drawn(s, w.Find("text_product_name")->GetPos(), 0xFFFFFFFF), 200);
         EXPECT_GT(Drawn(s, w.Find("logo")->GetPos(), 0xFFFFFFFF), 2000);
         kit::Rect c = w.Find("license_checkbox")->GetPos();
         EXPECT_LT(Distance(Pixel(s, c.left + 3, c.top + 3), kAccent), 8) << "checked";
       }},
      {"setup-declined.png", "InstallMainWnd.xml", 360,
       [](SkinWindow& w) {
         // The licence box cleared: the program disables Install.
         w.Find<kit::CheckBox>("license_checkbox")->Selected(false, false);
         w.Find("install_btn")->SetEnabled(false);
       },
       [](SkinWindow& w, cairo_surface_t* s) {
         kit::Rect b = w.Find("install_btn")->GetPos();
         EXPECT_LT(Distance(Pixel(s, b.left + 4, b.top + b.Height() / 2), 0xFFE4E7ED), 8);
         EXPECT_GT(Drawn(s, b, 0xFFE4E7ED), 100) << "greyed caption";
         kit::Rect c = w.Find("license_checkbox")->GetPos();
         EXPECT_EQ(Pixel(s, c.left + c.Width() / 2, c.top + c.Height() / 2), 0xFFFFFFFFu);
         // The unchecked box's edge stands out from the white page by at least 3:1.
         double edge = 1.0;
         for (int y = c.top; y < c.bottom; ++y)
           for (int x = c.left; x < c.right; ++x) edge = std::min(edge, Luminance(Pixel(s, x, y)));
         EXPECT_GE(1.05 / (edge + 0.05), 3.0) << "contrast of the unchecked box";
       }},
      {"settings.png", "InstallMainWnd.xml", 560,
       [](SkinWindow& w) {
         w.Find<kit::Combo>("language_combox")->SelectItem(0, false);
         w.Find(GetInstallPathControlName())->SetText("/opt/Quorbel");
       },
       [](SkinWindow& w, cairo_surface_t* s) {
         for (const char* name :
              {"select_language_text", "install_path_text", "browser_btn", "language_combox"})
           EXPECT_GT(Drawn(s, w.Find(name)->GetPos(), 0xFFF6F7FA), 60) << name;
         kit::Rect e = w.Find(GetInstallPathControlName())->GetPos();
         EXPECT_GT(Drawn(s, e, 0xFFFFFFFF), 150) << "path text";
         // The language and the folder start at the same distance from their boxes' edges
         // (the language's leading blank is not shown as an indent).
         auto firstInk = [&](const kit::Rect& r) {
           for (int x = r.left + 3; x < r.right; ++x)
             for (int y = r.top + 6; y < r.bottom - 6; ++y)
               if (Distance(Pixel(s, x, y), 0xFFFFFFFF) > 100) return x - r.left;
           return -1;
         };
         const kit::Rect c = w.Find("language_combox")->GetPos();
         EXPECT_NEAR(firstInk(c), firstInk(e), 2) << "text inset of the combo and the edit";
         EXPECT_LE(firstInk(c), 15);
       }},
      {"licence.png", "InstallMainWnd.xml", 560,
       [](SkinWindow& w) {
         w.Find<kit::TabLayout>(std::string(ui::kLicencePanel.tab))
             ->SelectItem(ui::kLicencePanel.index);
         std::string text;
         for (int i = 0; i < 40; ++i) text += "Licence terms of the product, line by line.{n}";
         w.Find("license_text")->SetText(text);
       },
       [](SkinWindow& w, cairo_surface_t* s) {
         EXPECT_GT(Drawn(s, w.Find("set_layout")->GetPos(), 0xFFF6F7FA), 2000);
       }},
      {"running.png", "InstallMainWnd.xml", 360,
       [](SkinWindow& w) {
         w.Find<kit::TabLayout>(std::string(ui::kRunningPage.tab))
             ->SelectItem(ui::kRunningPage.index);
         w.Find<kit::Progress>("install_progress")->SetValue(42);
         w.Find("install_label")->SetText("Installing... 42%");
       },
       [](SkinWindow& w, cairo_surface_t* s) {
         kit::Rect p = w.Find("install_progress")->GetPos();
         int y = p.top + p.Height() / 2;
         uint32_t filled = Pixel(s, p.left + p.Width() * 30 / 100, y);
         uint32_t empty = Pixel(s, p.left + p.Width() * 60 / 100, y);
         EXPECT_LT(Distance(empty, 0xFFE6E9F0), 8);
         EXPECT_GT(Distance(filled, 0xFFE6E9F0), 80);
         kit::Rect dot = w.Find("image_play_option1")->GetPos();
         EXPECT_LT(Distance(Pixel(s, dot.left + 5, dot.top + 5), kAccent), 8) << "first slide";
         EXPECT_GT(Drawn(s, w.Find("install_label")->GetPos(), 0xFFFFFFFF), 60);
         EXPECT_GT(Drawn(s, w.Find("install_minbtn")->GetPos(), 0xFFFFFFFF), 30);
       }},
      {"finish-success.png", "InstallMainWnd.xml", 360, [](SkinWindow& w) { ShowFinish(w, false); },
       [](SkinWindow& w, cairo_surface_t* s) {
         kit::Point badge = w.Find("finish_badge")->GetPos().Center();
         EXPECT_LT(Distance(Pixel(s, badge.x - 7, badge.y + 5), kSuccess), 10) << "check badge";
         kit::Rect start = w.Find("start_app")->GetPos();
         kit::Rect below{start.left - 100, start.bottom + 12, start.right + 100, start.bottom + 60};
         EXPECT_EQ(Drawn(s, below, 0xFFFFFFFF), 0) << "no failure advice";
       }},
      {"finish-failure.png", "InstallMainWnd.xml", 360, [](SkinWindow& w) { ShowFinish(w, true); },
       [](SkinWindow& w, cairo_surface_t* s) {
         kit::Point badge = w.Find("finish_badge")->GetPos().Center();
         EXPECT_EQ(w.Find("img_warning")->GetPos(), w.Find("finish_badge")->GetPos());
         EXPECT_LT(Distance(Pixel(s, badge.x - 7, badge.y + 5), kWarning), 10)
             << "the warning badge covers the check badge";
         EXPECT_GT(Drawn(s, w.Find("text_fail_advice")->GetPos(), 0xFFFFFFFF), 200);
         EXPECT_GT(Drawn(s, w.Find("text_fail_retry")->GetPos(), 0xFFFFFFFF), 100);
       }},
      {"message-box.png", "MessageBox.xml", 190, [](SkinWindow&) {},
       [](SkinWindow& w, cairo_surface_t* s) {
         kit::Rect yes = w.Find("btn_yes")->GetPos();
         EXPECT_LT(Distance(Pixel(s, yes.left + 4, yes.top + yes.Height() / 2), kAccent), 8);
         EXPECT_GT(Drawn(s, w.Find("msg_describe")->GetPos(), 0xFFFFFFFF), 200);
         kit::Rect icon = w.Find("iconimage")->GetPos();
         EXPECT_LT(Distance(Pixel(s, icon.left + 6, icon.top + 20), 0xFFE7ECFF), 6) << "tint";
         EXPECT_GT(Drawn(s, icon, 0xFFFFFFFF), 40) << "question mark";
       }},
      {"framework-notice.png", "MessageBox_down.xml", 190, [](SkinWindow&) {},
       [](SkinWindow& w, cairo_surface_t* s) {
         EXPECT_GT(Drawn(s, w.Find("msg_question")->GetPos(), 0xFFFFFFFF), 100);
       }},
      {"start-window.png", "transWnd.xml", 320,
       [](SkinWindow& w) { w.Find("foreImage")->SetBkImage("skin/gif/bg07.png"); },
       [](SkinWindow& w, cairo_surface_t* s) {
         EXPECT_EQ(Pixel(s, 1, 1) >> 24, 0u) << "transparent around the card";
         EXPECT_EQ(Pixel(s, 160, 280), 0xFFFFFFFFu) << "card";
         EXPECT_GT(Drawn(s, w.Find("version")->GetPos(), 0xFFFFFFFF), 100);
         EXPECT_GT(Drawn(s, kit::Rect{100, 70, 220, 186}, 0xFFFFFFFF), 3000) << "ring and logo";
       }},
  };
  const char* out = std::getenv("TEST_OUTPUT_DIR");
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.picture);
    SkinWindow w(c.layout);
    ASSERT_TRUE(w.Open());
    c.setUp(w);
    w.ResizeClient(w.GetPaintManager().Window().size.cx, c.height);
    cairo_surface_t* s = w.Render();
    ASSERT_EQ(cairo_image_surface_get_height(s), c.height);
    c.check(w, s);
    if (!w.GetPaintManager().Window().transparent) {
      // The edge: every side of the window carries a line that stands apart from a white
      // desktop (the lower part of the pages is white too).
      const int width = w.GetPaintManager().Window().size.cx;
      for (auto [x, y] : {std::pair{width / 2, c.height - 1},
                          {width / 2, 0},
                          {0, c.height / 2},
                          {width - 1, c.height / 2},
                          {40, c.height - 1}}) {
        EXPECT_EQ(Pixel(s, x, y) >> 24, 0xFFu) << x << "," << y;
        EXPECT_GE(Distance(Pixel(s, x, y), 0xFFFFFFFF), 40) << x << "," << y << ": edge";
      }
    }
    if (out != nullptr)
      cairo_surface_write_to_png(s, (std::string(out) + "/skin-" + c.picture).c_str());
    cairo_surface_destroy(s);
  }
}

}  // namespace

// ThreadSanitizer: pango hands font matching to a helper thread and waits for it with GLib's
// futex-based locks, which TSan cannot see; the reads of fontconfig's results on the main
// thread then look like races inside fontconfig and pango.
extern "C" const char* __tsan_default_suppressions() {
  // The sanitizer's runtime finds this function by its exact name, so it has to stay extern "C"
  // and outside the unnamed namespace. Each line is one rule that drops race reports involving the
  // named library, while races in the other code are still reported. Without the sanitizer nothing
  // here calls it.
  return "race:libfontconfig.so\n"
         "race:libpangoft2-1.0.so\n";
}
