// Text markup: parsing into plain text, styled runs and links; malformed markup; link
// hit-testing on a drawn text.
#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "kit/Label.h"
#include "kit/Markup.h"

namespace {

struct ParseCase {
  const char* source;
  const char* text;
  size_t links;
  size_t problems;
};

// A run as "start-end" and its styles: "1-3 b i u f2 c a0".
std::string Describe(const kit::MarkupRun& r) {
  std::string text = std::to_string(r.start) + "-" + std::to_string(r.end);
  if (r.bold) text += " b";
  if (r.italic) text += " i";
  if (r.underline) text += " u";
  if (r.font >= 0) text += " f" + std::to_string(r.font);
  if (r.color) text += " c";
  if (r.link >= 0) text += " a" + std::to_string(r.link);
  return text;
}

}  // namespace

TEST(MarkupTest, PlainTextOfEveryForm) {
  const ParseCase cases[] = {
      {"plain", "plain", 0, 0},
      {"{b}bold{/b} and {i}italic{/i}", "bold and italic", 0, 0},
      {"one{n}two", "one\ntwo", 0, 0},
      {"{f 2}big{/f}", "big", 0, 0},
      {"{c #FF0000}red{/c}", "red", 0, 0},
      {"{c #80FF0000}half red{/c}", "half red", 0, 0},
      {"see {a}here{/a}", "see here", 1, 0},
      {"{a https://x.test/?a=1&b=2}go{/a}", "go", 1, 0},
      {"{{literal}", "{literal}", 0, 0},
      {"{u}{b}{c #00FF00}nest{/c}{/b}{/u}", "nest", 0, 0},
      // Malformed: kept as text or ignored, and reported.
      {"{zz}x", "{zz}x", 0, 1},
      {"{c nocolour}x{/c}", "x", 0, 2},  // bad colour, then a stray close
      {"{b}open", "open", 0, 1},
      {"{a}never closed", "never closed", 1, 1},
      {"x{/b}y", "xy", 0, 1},
      {"tail {", "tail {", 0, 0},
      {"open {tag", "open {tag", 0, 1},
      {"{f}x", "x", 0, 1},
      {"a { b } c", "a { b } c", 0, 0},
      {"", "", 0, 0},
      {"日本語{n}العربية", "日本語\nالعربية", 0, 0},
      {"{B}x{/ b }", "x", 0, 0},             // letters in either case, blanks inside
      {"{/zz}{}x", "{/zz}{}x", 0, 2},        // unknown and empty tags stay text
      {"{b{i}x{/i}", "{bx", 0, 1},           // "{" before the "}" ends the first tag
      {"{f 1}{c #000000}x{/f}", "x", 0, 0},  // closing the outer tag closes the inner
  };
  for (const auto& c : cases) {
    kit::MarkupText m = kit::ParseMarkup(c.source);
    EXPECT_EQ(m.text, c.text) << c.source;
    EXPECT_EQ(m.links.size(), c.links) << c.source;
    EXPECT_EQ(m.problems.size(), c.problems) << c.source;
  }
}

TEST(MarkupTest, RunsCarryStylesOverTheRightBytes) {
  kit::MarkupText m = kit::ParseMarkup("a{b}bc{c #112233}de{/c}{/b}{f 3}f{/f}{u}g{/u}");
  ASSERT_EQ(m.text, "abcdefg");
  struct Expect {
    size_t start, end;
    bool bold;
    bool colored;
    int font;
    bool underline;
  } expected[] = {
      {1, 3, true, false, -1, false},
      {3, 5, true, true, -1, false},
      {5, 6, false, false, 3, false},
      {6, 7, false, false, -1, true},
  };
  ASSERT_EQ(m.runs.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const auto& r = m.runs[i];
    EXPECT_EQ(r.start, expected[i].start) << i;
    EXPECT_EQ(r.end, expected[i].end) << i;
    EXPECT_EQ(r.bold, expected[i].bold) << i;
    EXPECT_EQ(r.color.has_value(), expected[i].colored) << i;
    EXPECT_EQ(r.font, expected[i].font) << i;
    EXPECT_EQ(r.underline, expected[i].underline) << i;
  }
  EXPECT_EQ(*m.runs[1].color, 0xFF112233u);
}

TEST(MarkupTest, ClosingATagEndsTheTagsOpenedInsideIt) {
  const struct {
    const char* source;
    const char* text;
    std::vector<std::string> runs;
    std::vector<std::string> problems;
  } cases[] = {
      {"{b}{i}x{/b}y{/i}", "xy", {"0-1 b i"}, {"stray {/i}"}},
      {"{a}x{b}y{/a}z{/b}", "xyz", {"0-1 a0", "1-2 b a0"}, {"stray {/b}"}},
      {"{a one}x{a two}y{/a}z{/a}", "xyz", {"0-1 a0", "1-2 a1", "2-3 a0"}, {}},
      {"{u}x{b}y{/b}z", "xyz", {"0-1 u", "1-2 b u", "2-3 u"}, {"unclosed {u}"}},
      // Line breaks and literal text do not split a run.
      {"{b}x{n}{{{zz}y{/b}", "x\n{{zz}y", {"0-8 b"}, {"unknown tag {zz}"}},
      // A tag that is rejected leaves the style as it was.
      {"{i}x{c no}y{f}z{/i}", "xyz", {"0-3 i"}, {"bad colour {c no}", "{f} without a font number"}},
  };
  for (const auto& c : cases) {
    kit::MarkupText m = kit::ParseMarkup(c.source);
    EXPECT_EQ(m.text, c.text) << c.source;
    std::vector<std::string> runs;
    for (const auto& r : m.runs) runs.push_back(Describe(r));
    EXPECT_EQ(runs, c.runs) << c.source;
    EXPECT_EQ(m.problems, c.problems) << c.source;
  }
  // Each link ends where its own tag closes.
  kit::MarkupText nested = kit::ParseMarkup("{a one}x{a two}y{/a}z{/a}");
  ASSERT_EQ(nested.links.size(), 2u);
  EXPECT_EQ(nested.links[0].start, 0u);
  EXPECT_EQ(nested.links[0].end, 3u);
  EXPECT_EQ(nested.links[1].start, 1u);
  EXPECT_EQ(nested.links[1].end, 2u);
  EXPECT_EQ(nested.links[1].target, "two");
}

TEST(MarkupTest, LinksSpanTheirTextAndKeepTargets) {
  kit::MarkupText m =
      kit::ParseMarkup("I accept the {a}licence{/a} and {a https://e.test}{b}terms{/b}{/a}");
  ASSERT_EQ(m.links.size(), 2u);
  EXPECT_EQ(m.text.substr(m.links[0].start, m.links[0].end - m.links[0].start), "licence");
  EXPECT_EQ(m.links[0].target, "");
  EXPECT_EQ(m.text.substr(m.links[1].start, m.links[1].end - m.links[1].start), "terms");
  EXPECT_EQ(m.links[1].target, "https://e.test");
  // Every run inside a link knows it.
  for (const auto& r : m.runs) {
    if (r.start >= m.links[1].start && r.end <= m.links[1].end) {
      EXPECT_EQ(r.link, 1);
    }
  }
  // An unclosed link ends with the text.
  kit::MarkupText open = kit::ParseMarkup("x {a}to the end");
  ASSERT_EQ(open.links.size(), 1u);
  EXPECT_EQ(open.links[0].end, open.text.size());
}

class LinkHitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test::RegisterSampleSkin();
    ASSERT_TRUE(w_.CreateDefault());
    cairo_surface_destroy(w_.Render());
  }
  kit_test::RecordingWindow w_;
};

TEST_F(LinkHitTest, ClickOnALinkRaisesLinkWithItsTarget) {
  std::vector<std::pair<uintptr_t, std::string>> links;
  w_.on_notify = [&](kit::Notification& n) {
    if (n.type == "link") links.emplace_back(n.wparam, n.value);
  };
  ASSERT_TRUE(w_.ClickLink("link_text", 1));
  ASSERT_TRUE(w_.ClickLink("link_text", 0));
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], (std::pair<uintptr_t, std::string>{1, "https://example.com"}));
  EXPECT_EQ(links[1], (std::pair<uintptr_t, std::string>{0, "licence"}));
  EXPECT_EQ(w_.events, (std::vector<std::string>{"link:link_text", "link:link_text"}));
}

TEST_F(LinkHitTest, ClicksBesideLinksRaiseNothing) {
  auto* text = w_.FindControl<kit::Text>("link_text");
  kit::Rect r = text->GetPos();
  for (kit::Point p :
       {kit::Point{r.left + 2, r.top + r.Height() / 2}, kit::Point{r.right - 3, r.top + 3}}) {
    kit::InputEvent ev;
    ev.point = p;
    ev.type = kit::InputEvent::Type::ButtonDown;
    w_.HostInput(ev);
    ev.type = kit::InputEvent::Type::ButtonUp;
    w_.HostInput(ev);
  }
  EXPECT_TRUE(w_.events.empty());
  EXPECT_FALSE(w_.ClickLink("link_text", 2));  // no third link
  EXPECT_FALSE(w_.ClickLink("ok_btn", 0));     // not a text
}

TEST_F(LinkHitTest, LinkInsideAScrolledContainerFollowsTheScroll) {
  // "end" is the last link of the licence text, below the visible part at first.
  ASSERT_TRUE(w_.Scroll("license_text", 10));
  cairo_surface_destroy(w_.Render());
  ASSERT_TRUE(w_.ClickLink("license_text", 0));
  EXPECT_EQ(w_.events, (std::vector<std::string>{"link:license_text"}));
}
