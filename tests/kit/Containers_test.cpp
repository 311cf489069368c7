// Right-to-left layout: the places of every control in both directions (layout dumps), what a
// nomirror control keeps, the mirrored caption band and hit-testing, and the drawing of a
// mirrored window (text alignment, progress direction, flipped pictures).
#include <cairo.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "KitTestSupport.h"
#include "kit/Containers.h"

using kit::Rect;
using kit_test::Pixel;

namespace {

using Dump = std::map<std::string, Rect>;

// Every named control that shows, with its place.
Dump DumpLayout(kit::WindowImplBase& w) {
  w.GetPaintManager().LayoutIfNeeded();
  Dump dump;
  w.GetPaintManager().Root()->ForEach([&](kit::Control* c) {
    if (!c->GetName().empty() && c->IsShown()) dump[c->GetName()] = c->GetPos();
  });
  return dump;
}

std::string Show(const Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// The leftmost and rightmost columns of a rectangle holding a dark pixel (text ink).
std::pair<int, int> InkColumns(cairo_surface_t* s, const Rect& r) {
  int first = -1, last = -1;
  for (int x = r.left; x < r.right; ++x)
    for (int y = r.top; y < r.bottom; ++y)
      if (kit_test::Distance(Pixel(s, x, y), 0xFFFFFFFFu) > 120) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return {first, last};
}

class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test::RegisterSampleSkin();
    ASSERT_TRUE(w_.CreateDefault());
    w_.ShowWindow();
  }
  void SetRtl(bool rtl) { w_.GetPaintManager().SetRightToLeft(rtl); }
  kit_test::RecordingWindow w_{"mirror.xml"};
};

}  // namespace

TEST_F(MirrorTest, LayoutDumpsInBothDirections) {
  const Dump ltr = DumpLayout(w_);
  SetRtl(true);
  const Dump rtl = DumpLayout(w_);
  ASSERT_EQ(rtl.size(), ltr.size());

  // Places worked out by hand: the caption row reverses (its 4/10 inset swaps sides), the
  // nomirror row moves as a whole but keeps its order, the floating nomirror picture moves.
  const struct {
    const char* name;
    Rect ltr;
    Rect rtl;
  } kPlaces[] = {
      {"bar", {0, 0, 300, 30}, {0, 0, 300, 30}},
      {"icon", {4, 2, 24, 28}, {276, 2, 296, 28}},
      {"title", {30, 2, 228, 28}, {72, 2, 270, 28}},
      {"minbtn", {236, 2, 260, 28}, {40, 2, 64, 28}},
      {"closebtn", {266, 2, 290, 28}, {10, 2, 34, 28}},
      {"picture", {10, 40, 50, 60}, {250, 40, 290, 60}},
      {"fixed_row", {100, 40, 300, 60}, {0, 40, 200, 60}},
      {"fixed_a", {100, 40, 130, 60}, {0, 40, 30, 60}},
      {"fixed_b", {130, 40, 180, 60}, {30, 40, 80, 60}},
      {"progress", {20, 70, 280, 80}, {20, 70, 280, 80}},
      {"arrow", {0, 110, 40, 130}, {260, 110, 300, 130}},
      {"scroll_a", {5, 150, 35, 190}, {265, 150, 295, 190}},
  };
  for (const auto& p : kPlaces) {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(ltr.count(p.name));
    EXPECT_EQ(Show(ltr.at(p.name)), Show(p.ltr));
    EXPECT_EQ(Show(rtl.at(p.name)), Show(p.rtl));
  }
  // Everything outside the nomirror row is the mirror image of its left-to-right place.
  for (const auto& [name, r] : ltr) {
    if (name.rfind("fixed_", 0) == 0) continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(Show(rtl.at(name)), Show(Rect{300 - r.right, r.top, 300 - r.left, r.bottom}));
  }

  // Back to left to right: every place as before.
  SetRtl(false);
  const Dump again = DumpLayout(w_);
  for (const auto& [name, r] : ltr) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Show(again.at(name)), Show(r));
  }
}

TEST_F(MirrorTest, ScrollingKeepsTheMirroredPlaces) {
  SetRtl(true);
  DumpLayout(w_);
  auto* scroller = w_.FindControl<kit::Container>("scroller");
  ASSERT_NE(scroller, nullptr);
  ASSERT_GT(scroller->GetScrollRange(), 0);
  scroller->SetScrollPos(10);
  EXPECT_EQ(Show(w_.FindControl("scroll_a")->GetPos()), Show(Rect{265, 140, 295, 180}));
  scroller->SetScrollPos(0);
  EXPECT_EQ(Show(w_.FindControl("scroll_a")->GetPos()), Show(Rect{265, 150, 295, 190}));
}

TEST_F(MirrorTest, CaptionBandAndHitTestingFollowTheMirror) {
  auto& pm = w_.GetPaintManager();
  const struct {
    int x;
    bool ltr_caption;
    bool rtl_caption;
  } kPoints[] = {
      {20, true, false},   // the icon; in mirror the 60-pixel band without caption
      {245, false, true},  // beyond the caption band; in mirror on the title
      {50, true, false},   // the title; in mirror the minimise button
  };
  for (bool rtl : {false, true}) {
    SetRtl(rtl);
    pm.LayoutIfNeeded();
    for (const auto& p : kPoints) {
      SCOPED_TRACE(std::to_string(p.x) + (rtl ? " rtl" : " ltr"));
      EXPECT_EQ(pm.IsCaptionPoint(kit::Point{p.x, 15}), rtl ? p.rtl_caption : p.ltr_caption);
    }
  }
  // The close button is found and clicked where it is drawn.
  SetRtl(true);
  EXPECT_EQ(pm.FindControlAt(kit::Point{20, 15}), w_.FindControl("closebtn"));
  w_.events.clear();
  ASSERT_TRUE(w_.ClickControl("closebtn"));
  EXPECT_EQ(w_.events, std::vector<std::string>{"click:closebtn"});
}

TEST_F(MirrorTest, MirroredDrawingAlignsTextRightFillsFromTheRightAndFlipsPictures) {
  const uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;
  for (bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    SetRtl(rtl);
    cairo_surface_t* s = w_.Render();
    // Progress 25 of 100 over 260 pixels: 65 filled, from the start side.
    EXPECT_EQ(Pixel(s, rtl ? 275 : 24, 75), kBlue);
    EXPECT_EQ(Pixel(s, rtl ? 24 : 275, 75), 0xFFDDDDDDu);
    EXPECT_EQ(Pixel(s, rtl ? 216 : 84, 75), kBlue);
    EXPECT_EQ(Pixel(s, rtl ? 214 : 86, 75), 0xFFDDDDDDu);
    // The label's text sits at its start side, 8 pixels in (textpadding 8 at the start).
    auto [first, last] = InkColumns(s, Rect{0, 86, 300, 110});
    ASSERT_GE(first, 0);
    if (rtl) {
      EXPECT_GE(last, 300 - 8 - 4);
      EXPECT_LT(last, 300 - 8);
      EXPECT_GT(first, 150);
    } else {
      EXPECT_GE(first, 8);
      EXPECT_LE(first, 8 + 4);
      EXPECT_LT(last, 150);
    }
    // The mirrored picture is flipped (blue half first); the nomirror one is not.
    const Rect arrow = w_.FindControl("arrow")->GetPos();
    EXPECT_EQ(Pixel(s, arrow.left + 5, arrow.top + 10), rtl ? kBlue : kRed);
    EXPECT_EQ(Pixel(s, arrow.right - 5, arrow.top + 10), rtl ? kRed : kBlue);
    const Rect picture = w_.FindControl("picture")->GetPos();
    EXPECT_EQ(Pixel(s, picture.left + 5, picture.top + 10), kRed);
    EXPECT_EQ(Pixel(s, picture.right - 5, picture.top + 10), kBlue);
    cairo_surface_destroy(s);
  }
}
