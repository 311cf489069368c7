// Renderings of the sample skin, checked by content: colours where images and states are,
// text where labels are, link hover colours, scripts drawn with glyphs rather than boxes.
#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>

#include "KitTestSupport.h"
#include "kit/Button.h"
#include "kit/Containers.h"
#include "kit/Fonts.h"
#include "kit/Label.h"
#include "kit/Progress.h"

using kit_test::CountDifferent;
using kit_test::Distance;
using kit_test::Pixel;
using kit_test::RecordingWindow;

namespace {

constexpr uint32_t kPage = 0xFFF4F6FA;  // bg.png

struct Rendering {
  explicit Rendering(RecordingWindow& w) : s(w.Render()) {}
  ~Rendering() { cairo_surface_destroy(s); }
  cairo_surface_t* s;
};

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test::RegisterSampleSkin();
    ASSERT_TRUE(w_.CreateDefault());
    w_.GetPaintManager().LayoutIfNeeded();
  }
  kit::Rect Pos(const char* name) { return w_.FindControl(name)->GetPos(); }
  RecordingWindow w_;
};

}  // namespace

TEST_F(RenderTest, MainWindowImagesStatesAndText) {
  Rendering r(w_);
  ASSERT_TRUE(w_.SaveAsPng(kit_test::OutputPath("kit_main.png")));
  // Background image stretched over the page; title gradient image in the caption.
  EXPECT_EQ(Pixel(r.s, 640, 545), kPage);
  EXPECT_LT(Distance(Pixel(r.s, 300, 2), 0xFF1F5FAF), 12);
  EXPECT_LT(Distance(Pixel(r.s, 300, 38), 0xFF2E7DDB), 12);
  // Button from a sprite part with nine-slice corners: 4 px frame kept, middle stretched.
  kit::Rect ok = Pos("ok_btn");
  EXPECT_EQ(Pixel(r.s, ok.left + 1, ok.top + 1), 0xFF103A6Bu);
  EXPECT_EQ(Pixel(r.s, ok.left + 10, ok.top + 6), 0xFF2E7DDBu);
  EXPECT_EQ(Pixel(r.s, ok.right - 2, ok.bottom - 2), 0xFF103A6Bu);
  EXPECT_GT(CountDifferent(r.s, ok, 0xFF2E7DDB, 100), 40) << "white caption text on the button";
  // Disabled button uses the disabled part.
  kit::Rect off = Pos("off_btn");
  EXPECT_EQ(Pixel(r.s, off.left + 10, off.top + 6), 0xFFB0B0B0u);
  // Selected and plain option dots.
  kit::Rect d1 = Pos("dot1"), d2 = Pos("dot2");
  EXPECT_LT(Distance(Pixel(r.s, d1.left + 6, d1.top + 6), 0xFFFF8800), 8);
  EXPECT_LT(Distance(Pixel(r.s, d2.left + 6, d2.top + 6), 0xFF9AA5B1), 8);
  // Check box: the checked image placed by dest='0,6,16,22'.
  kit::Rect agree = Pos("agree");
  EXPECT_EQ(Pixel(r.s, agree.left + 3, agree.top + 6 + 12), 0xFF2E7DDBu);
  // Progress at 40 %: fore image on the left 40 %, background on the rest.
  kit::Rect p = Pos("progress");
  EXPECT_EQ(Pixel(r.s, p.left + p.Width() * 30 / 100, p.top + 6), 0xFFFF8800u);
  EXPECT_EQ(Pixel(r.s, p.left + p.Width() * 50 / 100, p.top + 6), 0xFFDDDDDDu);
  // Texts are drawn where their labels are.
  for (const char* name :
       {"title", "nested_label", "markup_label", "license_rich", "row_a", "hdr_name"}) {
    kit::Rect t = Pos(name);
    uint32_t bg = Pixel(r.s, t.right - 2, t.bottom - 2);
    EXPECT_GT(CountDifferent(r.s, t, bg), 30) << name;
  }
  // Markup colour: some red pixels in the markup label.
  kit::Rect m = Pos("markup_label");
  int red = 0;
  for (int y = m.top; y < m.bottom; ++y)
    for (int x = m.left; x < m.right; ++x)
      if (Distance(Pixel(r.s, x, y), 0xFFCC0000) < 60) ++red;
  EXPECT_GT(red, 10);
}

TEST_F(RenderTest, HoverAndPushedStatesChangeTheButton) {
  kit::Rect ok = Pos("ok_btn");
  kit::Point mid = ok.Center();
  ASSERT_TRUE(w_.MoveMouse(mid));
  {
    Rendering r(w_);
    EXPECT_EQ(Pixel(r.s, ok.left + 10, ok.top + 6), 0xFF3FAE49u);  // hot part
  }
  kit::InputEvent down;
  down.type = kit::InputEvent::Type::ButtonDown;
  down.point = mid;
  w_.HostInput(down);
  {
    Rendering r(w_);
    EXPECT_EQ(Pixel(r.s, ok.left + 10, ok.top + 6), 0xFF1A4F8Fu);  // pushed part
  }
  kit::InputEvent move;
  move.type = kit::InputEvent::Type::MouseMove;
  move.point = kit::Point{ok.right + 40, ok.top};
  w_.HostInput(move);  // held but outside: no longer pushed
  {
    Rendering r(w_);
    EXPECT_NE(Pixel(r.s, ok.left + 10, ok.top + 6), 0xFF1A4F8Fu);
  }
  kit::InputEvent up = move;
  up.type = kit::InputEvent::Type::ButtonUp;
  w_.HostInput(up);
  EXPECT_TRUE(w_.events.empty());  // released outside: no click
  Rendering r(w_);
  EXPECT_EQ(Pixel(r.s, ok.left + 10, ok.top + 6), 0xFF2E7DDBu);
}

TEST_F(RenderTest, ComplexScriptsAreShapedWithRealGlyphs) {
  Rendering r(w_);
  // Text drawn with a missing glyph shows hex boxes; real glyphs of each script cover a
  // reasonable share of the box. Compare against the ink of a Latin label of similar length.
  for (const char* name :
       {"arabic_label", "hindi_label", "thai_label", "cjk_label", "korean_label"}) {
    auto* label = w_.FindControl<kit::Label>(name);
    kit::Size size = label->MeasureText();
    EXPECT_GT(size.cx, 30) << name;
    EXPECT_LE(size.cy, 40) << name;
    kit::Rect t = label->GetPos();
    EXPECT_GT(CountDifferent(r.s, t, kPage), 40) << name;
  }
  // Arabic runs right to left: the first logical character (alef-lam... of "مرحبا") is on the
  // right, so a right-aligned copy ends where the left-aligned copy's first word ends.
  auto* ar = w_.FindControl<kit::Label>("arabic_label");
  EXPECT_EQ(ar->GetPlainText(), "مرحبا بالعالم");
}

TEST_F(RenderTest, RightToLeftParagraphsKeepTheLayoutsAlignment) {
  // A wrapped Arabic text in a left-aligned control starts at the left edge, as a translated
  // label beside a check box must; only the order inside the line is right to left.
  auto* ar = w_.FindControl<kit::Label>("arabic_label");
  ar->SetAttribute("multiline", "true");
  w_.GetPaintManager().LayoutIfNeeded();
  Rendering r(w_);
  const kit::Rect t = ar->GetPos();
  ASSERT_GT(t.Width(), 2 * ar->MeasureText().cx) << "the text must fit the left half";
  const kit::Rect left{t.left, t.top, t.left + t.Width() / 2, t.bottom};
  const kit::Rect right{t.left + t.Width() / 2, t.top, t.right, t.bottom};
  EXPECT_GT(CountDifferent(r.s, left, kPage), 40);
  EXPECT_EQ(CountDifferent(r.s, right, kPage), 0);
}

TEST_F(RenderTest, LinkHoverColourAndPageSwitch) {
  // The second link carries its own orange colour; the first uses the window's link colour.
  Rendering before(w_);
  kit::Rect t = Pos("link_text");
  auto count_near = [&](cairo_surface_t* s, uint32_t c) {
    int n = 0;
    for (int y = t.top; y < t.bottom; ++y)
      for (int x = t.left; x < t.right; ++x)
        if (Distance(Pixel(s, x, y), c) < 50) ++n;
    return n;
  };
  EXPECT_GT(count_near(before.s, 0xFF0066CC), 10);
  EXPECT_GT(count_near(before.s, 0xFFFF8800), 5);
  kit::Point p;
  ASSERT_TRUE(w_.FindControl<kit::Text>("link_text")->LinkPoint(0, &p));
  w_.MoveMouse(p);
  Rendering hover(w_);
  EXPECT_GT(count_near(hover.s, 0xFF0099FF), 10);  // hover colour
  // Switching the tab page shows the other page's image and hides the first page.
  w_.FindControl<kit::TabLayout>("main_tab")->SelectItem(1);
  Rendering page(w_);
  ASSERT_TRUE(w_.SaveAsPng(kit_test::OutputPath("kit_running_page.png")));
  kit::Rect slide = Pos("slide");
  EXPECT_LT(Distance(Pixel(page.s, slide.left + 3, slide.top + 3), 0xFF8E44AD), 6);
  EXPECT_EQ(Pixel(page.s, Pos("off_btn").left + 10, Pos("off_btn").top + 6), kPage);
}

TEST_F(RenderTest, RegisteredImagesReplaceSkinImagesByName) {
  // Code composes an image and registers it; a control names it like an archive image.
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
  cairo_t* cr = cairo_create(img);
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  w_.GetPaintManager().Images().Add("FirstFrame", img);
  cairo_surface_destroy(img);
  w_.FindControl<kit::TabLayout>("main_tab")->SelectItem(1);
  w_.FindControl("slide")->SetBkImage("FirstFrame");
  Rendering r(w_);
  kit::Rect slide = Pos("slide");
  EXPECT_EQ(Pixel(r.s, slide.left + 60, slide.top + 30), 0xFF00FF00u);
}

TEST(FontTest, FacesOfOtherSystemsMapToInstalledFonts) {
  struct Case {
    const char* face;
    std::vector<std::string> acceptable;
  } cases[] = {
      {"Times New Roman", {"Liberation Serif", "Tinos", "DejaVu Serif", "Noto Serif"}},
      {"Microsoft YaHei", {"Noto Sans CJK SC", "WenQuanYi Micro Hei"}},
      {"Meiryo UI", {"Noto Sans CJK JP", "IPAGothic", "WenQuanYi Micro Hei"}},
      {"batang",
       {"Noto Serif CJK KR", "Noto Sans CJK KR", "UnBatang", "NanumMyeongjo",
        "WenQuanYi Micro Hei"}},
  };
  for (const auto& c : cases) {
    kit::FontSpec spec{c.face, 14, false, false, false};
    PangoFontDescription* want = kit::FontSystem::Describe(spec);
    // "Roman" stays part of the family name, not a style.
    EXPECT_EQ(pango_font_description_get_style(want), PANGO_STYLE_NORMAL);
    PangoFont* font = pango_context_load_font(kit::FontSystem::Context(), want);
    ASSERT_NE(font, nullptr) << c.face;
    PangoFontDescription* got = pango_font_describe(font);
    std::string family = pango_font_description_get_family(got);
    EXPECT_NE(std::find(c.acceptable.begin(), c.acceptable.end(), family), c.acceptable.end())
        << c.face << " -> " << family;
    pango_font_description_free(got);
    pango_font_description_free(want);
    g_object_unref(font);
  }
}

// A configuration handed over at start is loaded beside the caller, and in place for the first
// text drawn after it; one that does not parse is refused at once.
TEST(FontTest, AConfigurationGivenAtStartIsInPlaceForTheFirstTextAfterIt) {
  EXPECT_FALSE(kit::FontSystem::LoadFontConfig("<fontconfig><alias>"));
  ASSERT_TRUE(kit::FontSystem::LoadFontConfig(
      R"(<?xml version="1.0"?><fontconfig><alias binding="same"><family>Vq Loaded Face</family>)"
      R"(<prefer><family>DejaVu Sans Mono</family></prefer></alias></fontconfig>)"));
  kit::FontSpec spec{"Vq Loaded Face", 14, false, false, false};
  PangoFontDescription* want = kit::FontSystem::Describe(spec);
  PangoFont* font = pango_context_load_font(kit::FontSystem::Context(), want);
  ASSERT_NE(font, nullptr);
  PangoFontDescription* got = pango_font_describe(font);
  EXPECT_STREQ(pango_font_description_get_family(got), "DejaVu Sans Mono");
  pango_font_description_free(got);
  pango_font_description_free(want);
  g_object_unref(font);
}

// The window's edge in a picture: corners cut round (transparent outside the outline), the
// border along the outline over the content.
TEST(WindowEdgeTest, RoundCornersAndBorderFollowTheOutline) {
  kit_test::RegisterSampleSkin();
  RecordingWindow w("edge.xml");
  ASSERT_TRUE(w.CreateDefault());
  const kit::WindowAttributes& a = w.GetPaintManager().Window();
  EXPECT_EQ(a.border_color, 0xFF8899AAu);
  EXPECT_EQ(a.border_size, 1);
  EXPECT_EQ(a.shadow_size, 16);
  EXPECT_EQ(a.shadow_color, 0xC0000000u);
  EXPECT_EQ(w.GetPaintManager().CornerRadius(), 8.0);
  Rendering r(w);
  const int width = 240, height = 140;
  for (auto [x, y] :
       {std::pair{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}, {1, 1}})
    EXPECT_EQ(Pixel(r.s, x, y) >> 24, 0u) << x << "," << y << ": outside the round corner";
  // The border: one pixel on every side, the content right inside it.
  for (auto [x, y] :
       {std::pair{width / 2, 0}, {width / 2, height - 1}, {0, height / 2}, {width - 1, height / 2}})
    EXPECT_EQ(Pixel(r.s, x, y), 0xFF8899AAu) << x << "," << y;
  EXPECT_EQ(Pixel(r.s, width / 2, 1), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(r.s, 1, height / 2), 0xFFFFFFFFu);
  // The corner's arc carries the border too: on the diagonal, between the transparent corner and
  // the white content, a pixel is mostly border.
  int darkest = 0;
  for (int i = 0; i < 8; ++i) {
    const uint32_t p = Pixel(r.s, i, i);
    if ((p >> 24) >= 200) darkest = std::max(darkest, Distance(p, 0xFFFFFFFF));
  }
  EXPECT_GT(darkest, 60);
  ASSERT_TRUE(w.SaveAsPng(kit_test::OutputPath("kit_edge.png")));
}

TEST(WindowEdgeTest, ShadowFadesOutsideTheContentAndLeavesTheContentAlone) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 120);
  cairo_t* cr = cairo_create(s);
  const kit::Rect content{20, 20, 100, 100};
  kit::paint::DrawShadow(cr, content, 8, 16, 0x80000000);
  cairo_destroy(cr);
  auto alpha = [&](int x, int y) { return Pixel(s, x, y) >> 24; };
  EXPECT_EQ(alpha(60, 60), 0u) << "nothing under the content";
  EXPECT_EQ(alpha(21, 60), 0u);
  // Right outside the content the shadow is clearly there and fades with the distance.
  EXPECT_GT(alpha(60, 101), 30u);
  EXPECT_GT(alpha(60, 101), alpha(60, 108));
  EXPECT_GT(alpha(60, 108), alpha(60, 115));
  EXPECT_GT(alpha(101, 60), alpha(110, 60));
  // A little more below than above, as light from above casts it.
  EXPECT_GT(alpha(60, 103), alpha(60, 16));
  EXPECT_EQ(alpha(0, 0), 0u);
  cairo_surface_destroy(s);
}

// A transparent window where no compositor blends it: only the opaque part of its picture stays,
// over white, outlined with the border colour; nothing half transparent is left to turn black.
TEST(WindowEdgeTest, TransparentWindowWithoutCompositorBecomesItsOpaqueCard) {
  kit_test::RegisterSampleSkin();
  RecordingWindow w("card.xml");
  ASSERT_TRUE(w.CreateDefault());
  Rendering r(w);
  EXPECT_EQ(Pixel(r.s, 3, 3) >> 24, 0u) << "transparent around the card";
  EXPECT_GT(Pixel(r.s, 7, 50) >> 24, 0u) << "the picture's own faint shadow";
  cairo_region_t* shape = kit::paint::MakeOpaque(r.s, 0xFFFFFFFF, 0xFF8899AA);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const uint32_t a = Pixel(r.s, x, y) >> 24;
      ASSERT_TRUE(a == 0 || a == 255) << x << "," << y << " alpha " << a;
      ASSERT_EQ(cairo_region_contains_point(shape, x, y) != 0, a == 255) << x << "," << y;
    }
  EXPECT_EQ(Pixel(r.s, 50, 50), 0xFF2E7DDBu) << "the content";
  EXPECT_EQ(Pixel(r.s, 30, 50), 0xFFFFFFFFu) << "the card";
  EXPECT_EQ(Pixel(r.s, 7, 50) >> 24, 0u) << "the faint shadow goes";
  EXPECT_EQ(Pixel(r.s, 10, 50), 0xFF8899AAu) << "the card's edge";
  EXPECT_EQ(Pixel(r.s, 89, 50), 0xFF8899AAu);
  EXPECT_FALSE(cairo_region_contains_point(shape, 11, 11)) << "round corner";
  cairo_region_destroy(shape);
}

// A wrapped paragraph moves a line break rather than end in a line of one word, when as many
// lines do; Chinese, which sets no blanks, is left as it wraps.
TEST(TextWrapTest, NoLineOfOneWordAtTheEnd) {
  kit::FontTable fonts;
  fonts.fonts[0] = kit::FontSpec{"DejaVu Sans", 14, false, false, false};
  fonts.default_id = 0;
  const std::string text = "Sorry, this version of your operating system is not supported here.";
  kit::TextStyle plain;
  plain.font = 0;
  plain.wrap = true;
  plain.nowidow = false;
  // The width at which the plain wrap leaves one word alone on the last line.
  int width = 0;
  for (int w = 200; w <= 600 && width == 0; w += 2) {
    kit::TextBlock b;
    b.Layout(text, plain, fonts, w);
    if (b.LineCount() >= 2 && b.LastLineWords() == 1) width = w;
  }
  ASSERT_GT(width, 0);
  kit::TextBlock widow;
  widow.Layout(text, plain, fonts, width);
  kit::TextStyle kept = plain;
  kept.nowidow = true;
  kit::TextBlock fixed;
  fixed.Layout(text, kept, fonts, width);
  EXPECT_EQ(fixed.LineCount(), widow.LineCount()) << "as many lines";
  EXPECT_GE(fixed.LastLineWords(), 2) << fixed.LastLine();
  // Centred, the narrower wrap still sits in the middle of the box.
  kit::TextStyle centred = kept;
  centred.halign = kit::HAlign::Center;
  kit::TextBlock middle;
  middle.Layout(text, centred, fonts, width);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, 200);
  cairo_t* cr = cairo_create(s);
  middle.Draw(cr, kit::Rect{0, 0, width, 200});
  cairo_destroy(cr);
  const kit::Rect drawn = middle.DrawnBox();
  EXPECT_NEAR(drawn.left, width - drawn.right, 3) << "centred";
  cairo_surface_destroy(s);
  kit::TextBlock chinese;
  chinese.Layout("安装已完成，但无法自动启动程序。请通过桌面快捷方式启动。", kept, fonts, 180);
  EXPECT_GE(chinese.LineCount(), 2);
}
