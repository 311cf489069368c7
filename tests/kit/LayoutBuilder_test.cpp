// Building control trees from the sample skin: lookup by name, includes, defaults, fonts,
// window attributes, detached trees, and layouts that are wrong in every way.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "KitTestSupport.h"
#include "kit/Button.h"
#include "kit/Combo.h"
#include "kit/Containers.h"
#include "kit/Edit.h"
#include "kit/Label.h"
#include "kit/LayoutBuilder.h"
#include "kit/Progress.h"
#include "kit/Resources.h"
#include "kit/RichEdit.h"
#include "kit/SkinArchive.h"
#include "tests/support/Files.h"
#include "tests/support/TestServer.h"

using kit_test::RecordingWindow;

// Creating a RecordingWindow needs an archive under kSkinId, so the skin is registered before each
// test body; after the first success this costs nothing.
class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { kit_test::RegisterSampleSkin(); }
};

TEST_F(LayoutTest, FindsEveryNamedControlWithItsClass) {
  RecordingWindow w;
  ASSERT_TRUE(w.CreateDefault());
  // InitWindow has already run, exactly once, by the time creation returns.
  EXPECT_EQ(w.init_calls, 1);
  struct Case {
    const char* name;
    const char* cls;
  } cases[] = {
      {"root", "VerticalLayout"},
      {"title_bar", "HorizontalLayout"},
      {"main_tab", "TabLayout"},
      {"ok_btn", "Button"},
      {"dot2", "Option"},
      {"agree", "CheckBox"},
      {"link_text", "Text"},
      {"path_edit", "Edit"},
      {"lang_combo", "Combo"},
      {"progress", "Progress"},
      {"license_rich", "RichEdit"},
      {"file_list", "List"},
      {"hdr_size", "ListHeaderItem"},
      {"row_b", "ListLabelElement"},
      {"logo", "Control"},
      {"nested_label", "Label"},
      {"page_running", "VerticalLayout"},
  };
  for (const auto& c : cases) {
    kit::Control* ctl = w.FindControl(c.name);
    // Stops the test at the first missing name, because the next line dereferences the pointer;
    // the streamed name tells which row failed.
    ASSERT_NE(ctl, nullptr) << c.name;
    EXPECT_EQ(ctl->GetClass(), c.cls) << c.name;
  }
  EXPECT_EQ(w.FindControl("no_such_control"), nullptr);
  EXPECT_EQ(w.FindControl(""), nullptr);
}

TEST_F(LayoutTest, WindowAttributesFontsAndSize) {
  RecordingWindow w;
  ASSERT_TRUE(w.CreateDefault());
  auto& attrs = w.GetPaintManager().Window();
  EXPECT_EQ(attrs.caption.bottom, 40);
  EXPECT_EQ(attrs.round_corner.cx, 6);
  // CreateDefault asks for 600x400, so 650x560 can only come from the layout.
  kit::Rect r = w.GetWindowRect();
  EXPECT_EQ(r.Width(), 650);  // the layout's size replaces the size asked for at creation
  EXPECT_EQ(r.Height(), 560);
  const auto& fonts = w.GetPaintManager().Fonts();
  EXPECT_EQ(fonts.default_id, 0);
  EXPECT_EQ(fonts.Get(2).family, "Times New Roman");
  EXPECT_EQ(fonts.Get(1).size, 16);
  EXPECT_TRUE(fonts.Get(1).bold);
  EXPECT_EQ(fonts.Get(99).family, "Microsoft YaHei");  // unknown ids use the default font
}

TEST_F(LayoutTest, IncludesBringControlsAndDefaults) {
  RecordingWindow w;
  ASSERT_TRUE(w.CreateDefault());
  // scripts.xml is included by main.xml and itself includes nested.xml.
  auto* nested = w.FindControl<kit::Label>("nested_label");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->GetText(), "from a nested include");
  // Walks up two parents, so the test also pins where the included label is attached, not just
  // that lookup by name reaches it.
  EXPECT_EQ(nested->GetParent()->GetParent()->GetName(), "scripts");
  // The Label default of the included scrollbar.xml applies; an own attribute wins over it.
  EXPECT_EQ(nested->GetTextColor(), 0xFF222222u);
  EXPECT_EQ(w.FindControl<kit::Label>("title")->GetTextColor(), 0xFFFFFFFFu);
  // Button defaults (element form) and Option defaults (value form).
  auto* ok = w.FindControl<kit::Button>("ok_btn");
  EXPECT_EQ(ok->GetFixedHeight(), 28);
  EXPECT_EQ(ok->GetFixedWidth(), 100);
  auto* dot = w.FindControl<kit::Option>("dot3");
  EXPECT_EQ(dot->GetFixedWidth(), 12);
  EXPECT_EQ(dot->GetPadding().top, 8);
}

TEST_F(LayoutTest, InitialStatesFromAttributes) {
  RecordingWindow w;
  ASSERT_TRUE(w.CreateDefault());
  EXPECT_TRUE(w.FindControl<kit::Option>("dot1")->IsSelected());
  EXPECT_FALSE(w.FindControl<kit::Option>("dot2")->IsSelected());
  EXPECT_TRUE(w.FindControl<kit::CheckBox>("agree")->IsChecked());
  EXPECT_FALSE(w.FindControl("off_btn")->IsEnabled());
  EXPECT_EQ(w.FindControl<kit::Progress>("progress")->GetValue(), 40);
  auto* combo = w.FindControl<kit::Combo>("lang_combo");
  EXPECT_EQ(combo->GetCount(), 4);
  EXPECT_EQ(combo->GetCurSel(), -1);  // "selected" on an item marks it; the combo selects by code
  // A hidden item still has its index and is part of the count of 4 above.
  EXPECT_FALSE(combo->GetItemAt(2)->IsVisible());
  EXPECT_EQ(combo->GetItemAt(1)->GetToolTip(), "日本語");
  auto* tab = w.FindControl<kit::TabLayout>("main_tab");
  EXPECT_EQ(tab->GetCurSel(), 0);
  EXPECT_TRUE(w.FindControl("ok_btn")->IsShown());
  EXPECT_FALSE(w.FindControl("running_text")->IsShown());
  // IsShown depends on the chosen page, not only on the control itself: moving from page 0 to page
  // 1 swaps the answers for ok_btn and running_text. The later SelectItem(2) has to be refused.
  ASSERT_TRUE(tab->SelectItem(1));
  EXPECT_TRUE(w.FindControl("running_text")->IsShown());
  EXPECT_FALSE(w.FindControl("ok_btn")->IsShown());
  EXPECT_FALSE(tab->SelectItem(2));
  EXPECT_EQ(w.FindControl<kit::Edit>("path_edit")->GetText(), "/opt/Quorbel");
}

TEST_F(LayoutTest, LaysOutFixedAndSharedSizes) {
  RecordingWindow w;
  ASSERT_TRUE(w.CreateDefault());
  // Positions are read only after pending layout has been carried out; the same call is repeated
  // after the resize below for that reason.
  w.GetPaintManager().LayoutIfNeeded();
  kit::Rect title = w.FindControl("title_bar")->GetPos();
  EXPECT_EQ(title, (kit::Rect{0, 0, 650, 40}));
  kit::Rect close = w.FindControl("closebtn")->GetPos();
  EXPECT_EQ(close, (kit::Rect{620, 10, 640, 30}));  // right padding 10, vertical padding 10
  kit::Rect ok = w.FindControl("ok_btn")->GetPos();
  // Left is the inset 16 and top is 40 + 12 = 52. The Button defaults of 100x28 then give right
  // 116 and bottom 80.
  EXPECT_EQ(ok, (kit::Rect{16, 52, 116, 80}));  // page inset 16,12 below the 40 px title
  kit::Rect off = w.FindControl("off_btn")->GetPos();
  // The first button ends at 116, and 116 + 10 = 126.
  EXPECT_EQ(off.left, 126);  // child padding 10
  // The edit takes what the fixed-width combo leaves.
  kit::Rect edit = w.FindControl("path_edit")->GetPos();
  kit::Rect combo = w.FindControl("lang_combo")->GetPos();
  EXPECT_EQ(combo.Width(), 160);
  EXPECT_EQ(edit.left, 16);
  // The combo ends at 650 - 16 = 634 and is 160 wide, so it starts at 474 and the edit must end at
  // 464.
  EXPECT_EQ(edit.right + 10, combo.left);
  EXPECT_EQ(combo.right, 650 - 16);
  // Resizing lays out again.
  w.ResizeClient(650, 600);
  w.GetPaintManager().LayoutIfNeeded();
  EXPECT_EQ(w.FindControl("root")->GetPos().bottom, 600);
}

// Builds a tree straight from the archive, with no window or paint manager, and searches it
// through its root control.
TEST_F(LayoutTest, DetachedTreeOfALanguageFileWithByteOrderMark) {
  auto archive = kit::Resources::Zip(kit_test::kSkinId);
  ASSERT_NE(archive, nullptr);
  // Separators and case do not matter for archive paths.
  auto tree = kit::LayoutBuilder::BuildDetached(archive, "Language\\language_english.xml");
  ASSERT_NE(tree, nullptr);
  kit::Control* page = tree->FindSubControl("install_page");
  ASSERT_NE(page, nullptr);
  auto* section = dynamic_cast<kit::Container*>(page);
  ASSERT_NE(section, nullptr);
  // Fatal on purpose: the lines below index items 0 and 2 without checking for null.
  ASSERT_EQ(section->GetCount(), 3);
  EXPECT_EQ(section->GetItemAt(0)->GetName(), "install_btn");
  // The text is a printf format, and the loader must hand over its percent signs unchanged.
  EXPECT_EQ(section->GetItemAt(2)->GetText(), "%0.f%%");
  EXPECT_EQ(tree->FindSubControl("NoText")->GetText(), "No");
}

TEST_F(LayoutTest, BadLayoutShowsWhatItCanAndLogsEachProblem) {
  // Has to exist before the window so that problems logged while the layout is built are caught.
  // The expected lines are checked only after Render, so those logged while painting are included
  // too.
  kit_test::LogRecorder log;
  RecordingWindow w("bad.xml");
  ASSERT_TRUE(w.CreateDefault());
  // The unknown control stands as a container; its child and background remain.
  kit::Control* unknown = w.FindControl("unknown_ctl");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->GetClass(), "Container");
  EXPECT_NE(w.FindControl("inside_unknown"), nullptr);
  EXPECT_NE(w.FindControl("after_bad"), nullptr);  // building went on after the broken include
  EXPECT_EQ(w.FindControl("never"), nullptr);
  EXPECT_EQ(w.FindControl("child_of_label"), nullptr);
  cairo_surface_t* s = w.Render();  // missing and broken images, malformed markup: still paints
  kit::Rect blue = w.FindControl("missing_img")->GetPos();
  // Sampled 5 px inside the corner: the background colour must show even though the control's
  // image could not be loaded.
  EXPECT_EQ(kit_test::Pixel(s, blue.left + 5, blue.top + 5), 0xFF0000FFu);
  kit::Rect green = w.FindControl("unknown_ctl")->GetPos();
  EXPECT_EQ(kit_test::Pixel(s, green.right - 3, green.top + 3), 0xFF00FF00u);
  kit::Rect text = w.FindControl("bad_markup")->GetPos();
  // Counts pixels that differ from white by more than the default tolerance of 40. A bare minimum
  // of 20 shows that something was drawn without depending on the exact glyph shapes.
  EXPECT_GT(kit_test::CountDifferent(s, text, 0xFFFFFFFF), 20);  // its text is drawn
  cairo_surface_destroy(s);
  for (const char* expected : {"unknown control <Spinner>", "file not found in skin: nothere.xml",
                               "Include without source", "Image not found in skin: skin/none.png",
                               "Image does not decode: skin/broken.png", "XML error in broken.xml",
                               "nested too deep", "attribute bogusattr of <Label> ignored",
                               "cannot hold controls", "Text markup: bad colour"})
    EXPECT_TRUE(log.Contains(expected)) << expected;
}

TEST_F(LayoutTest, MissingSkinFileOrArchiveFailsCreation) {
  kit_test::LogRecorder log;
  RecordingWindow missing("not_there.xml");
  EXPECT_FALSE(missing.CreateDefault());
  // A window that failed to be created keeps the handle 0.
  EXPECT_EQ(missing.GetHWND(), 0u);
  // Changes only the resource id, so creation fails at the archive lookup rather than at the skin
  // file.
  struct NoArchive : RecordingWindow {
    int GetResourceID() const override { return 4242; }
  } none;
  EXPECT_FALSE(none.CreateDefault());
  EXPECT_TRUE(log.Contains("no skin archive under id 4242"));
  // Seven bytes that are no zip archive are refused, and the id stays empty, as the lookup after
  // it confirms.
  EXPECT_FALSE(kit::Resources::RegisterZip(99, {'n', 'o', 't', ' ', 'z', 'i', 'p'}));
  EXPECT_EQ(kit::Resources::Zip(99), nullptr);
}

// Runs each input through building, sizing and painting. The build result is ignored, since what
// counts is getting through. Inputs range from empty and cut-off text to negative sizes,
// unbalanced markup and a selectedid of 9 with a single page.
TEST_F(LayoutTest, XmlFromMemoryAndEveryMalformedFormNeverCrashes) {
  const char* inputs[] = {
      "",
      "<",
      "<Window>",
      "<Window size=\"100,100\"></Window>",
      "<Window size=\"-5,abc\"><VerticalLayout width=\"-3\" height=\"x\" padding=\"1,2\"/></Window>",
      "<Label text=\"{{{{a}{/a}{/a}{c}{f 99}x\"/>",
      "<Window><Include source=\"main.xml\"/></Window>",
      "<Combo><ListLabelElement/><Button/></Combo>",
      "<TabLayout selectedid=\"9\"><Label/></TabLayout>",
  };
  for (const char* xml : inputs) {
    // A fresh manager for each input keeps one layout's leftovers from affecting the next.
    kit::PaintManager pm;
    // Needed even for XML from memory, because the Include of main.xml is looked up in this
    // archive.
    pm.SetSkin(kit::Resources::Zip(kit_test::kSkinId), "skin");
    kit::LayoutBuilder::BuildWindowFromXml(pm, xml);
    pm.SetSize(kit::Size{120, 80});
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 80);
    cairo_t* cr = cairo_create(s);
    pm.Paint(cr, kit::Rect{0, 0, 120, 80});
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
  SUCCEED();
}

// A file that includes itself several times (three times, sixteen deep, would be 43 million
// builds) costs a bounded amount of work: the build stops at its limits, logs which one, and
// what it built so far stays.
TEST(LayoutLimitsTest, SelfIncludesAreBoundedInAllNotOnlyInDepth) {
  vqtest::TempDir dir;
  vqtest::WriteFile(dir.Path() + "/loop.xml",
                    "<VerticalLayout name=\"loop\"><Label name=\"leaf\"/>"
                    "<Include source=\"loop.xml\"/><Include source=\"loop.xml\"/>"
                    "<Include source=\"loop.xml\" count=\"64\"/></VerticalLayout>");
  std::string wide = "<VerticalLayout>";
  for (int i = 0; i < 1000; ++i) wide += "<Label/>";
  wide += "<Include source=\"wide.xml\" count=\"64\"/></VerticalLayout>";
  vqtest::WriteFile(dir.Path() + "/wide.xml", wide);
  auto archive = kit::SkinArchive::FromFolder(dir.Path());
  ASSERT_NE(archive, nullptr);
  struct Case {
    const char* file;
    const char* limit;
  };
  for (const Case& c : {Case{"loop.xml", "more than 256 included files"},
                        Case{"wide.xml", "more than 50000 elements"}}) {
    SCOPED_TRACE(c.file);
    kit_test::LogRecorder log;
    const auto start = std::chrono::steady_clock::now();
    auto tree = kit::LayoutBuilder::BuildDetached(archive, c.file);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    ASSERT_NE(tree, nullptr);
    int controls = 0;
    std::function<void(kit::Control*)> count = [&](kit::Control* control) {
      ++controls;
      if (auto* box = dynamic_cast<kit::Container*>(control))
        for (int i = 0; i < box->GetCount(); ++i) count(box->GetItemAt(i));
    };
    count(tree.get());
    EXPECT_LE(controls, 50000);
    EXPECT_GT(controls, 1);  // what came before the limit is there
    EXPECT_TRUE(log.Contains(c.limit));
    EXPECT_TRUE(log.Contains("the rest of the layout is left out"));
  }
}

// Archive lookups rely on one spelling per file: backslashes become slashes, letters become lower
// case, and a leading slash, doubled slashes and "." parts vanish. The second case goes through
// all of these except the backslash.
TEST(SkinArchiveTest, NormalisesNames) {
  EXPECT_EQ(kit::SkinArchive::NormalizeName("skin\\anima\\1.png"), "skin/anima/1.png");
  EXPECT_EQ(kit::SkinArchive::NormalizeName("/Skin//GIF/./bg00.PNG"), "skin/gif/bg00.png");
  EXPECT_EQ(kit::SkinArchive::NormalizeName("Merge"), "merge");
}
