// What assistive technologies are told about the sample window (roles, names, states, actions)
// and the keyboard paths: Tab order in rows with one stop per link, Enter/Space, the combo's
// arrows, Home/End and type-ahead, Escape, and the focus ring the keyboard shows.
#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "kit/Accessible.h"
#include "kit/Button.h"
#include "kit/Combo.h"
#include "kit/Containers.h"
#include "kit/Label.h"
#include "kit/Progress.h"

using Events = std::vector<std::string>;

namespace {

// A node's place in the tree as "role:name" plus its key's control name.
struct Flat {
  std::string control;
  int part = -1;
  const kit::AccessibleNode* node = nullptr;
};

void Flatten(const std::vector<kit::AccessibleNode>& nodes, std::vector<Flat>& out) {
  for (const auto& n : nodes) {
    out.push_back(Flat{n.key.control->GetName(), n.key.part, &n});
    Flatten(n.children, out);
  }
}

const kit::AccessibleNode* Find(const std::vector<Flat>& flat, const std::string& control,
                                int part = -1) {
  for (const auto& f : flat)
    if (f.control == control && f.part == part) return f.node;
  return nullptr;
}

// The names of the controls the focus visits, starting from no focus.
std::vector<std::string> TabStops(kit_test::RecordingWindow& w, int count, bool backwards) {
  std::vector<std::string> stops;
  w.GetPaintManager().SetFocus(nullptr);
  for (int i = 0; i < count; ++i) {
    w.PressKey(kit::Key::Tab, backwards);
    kit::Control* f = w.GetPaintManager().GetFocus();
    std::string stop = f != nullptr ? f->GetName() : "-";
    if (auto* t = dynamic_cast<kit::Text*>(f)) stop += "#" + std::to_string(t->GetFocusLink());
    stops.push_back(stop);
  }
  return stops;
}

}  // namespace

class AccessibleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test::RegisterSampleSkin();
    ASSERT_TRUE(w_.CreateDefault());
    w_.ShowWindow();
    cairo_surface_destroy(w_.Render());  // lays out and draws once (link boxes)
  }
  std::vector<Flat> Describe() {
    nodes_ = kit::DescribeContent(w_.GetPaintManager());
    std::vector<Flat> flat;
    Flatten(nodes_, flat);
    return flat;
  }
  kit_test::RecordingWindow w_;
  std::vector<kit::AccessibleNode> nodes_;
};

TEST_F(AccessibleTest, EveryShownControlHasItsRoleNameStatesAndActions) {
  struct Case {
    std::string control;
    int part;
    kit::AccessibleRole role;
    std::string name;
    bool enabled, focusable, checked, selected;
    std::vector<std::string> actions;
  };
  using R = kit::AccessibleRole;
  const std::vector<Case> cases = {
      {"logo", -1, R::Image, "Kit logo", true, false, false, false, {}},
      {"title", -1, R::Label, "Kit sample", true, false, false, false, {}},
      // A picture button: the name the skin gives it, or its tooltip.
      {"minbtn", -1, R::PushButton, "Minimise", true, true, false, false, {"press"}},
      {"closebtn", -1, R::PushButton, "Close", true, true, false, false, {"press"}},
      {"main_tab", -1, R::PageTabList, "", true, false, false, false, {}},
      {"page_controls", -1, R::PageTab, "", true, false, false, true, {}},
      {"ok_btn", -1, R::PushButton, "Install", true, true, false, false, {"press"}},
      {"off_btn", -1, R::PushButton, "Off", false, true, false, false, {"press"}},
      {"dot1", -1, R::RadioButton, "", true, true, true, false, {"toggle"}},
      {"dot2", -1, R::RadioButton, "", true, true, false, false, {"toggle"}},
      {"agree", -1, R::CheckBox, "I agree", true, true, true, false, {"toggle"}},
      {"link_text",
       -1,
       R::Label,
       "Read the licence terms or visit us.",
       true,
       false,
       false,
       false,
       {}},
      {"link_text", 0, R::Link, "licence terms", true, true, false, false, {"click"}},
      {"link_text", 1, R::Link, "visit", true, true, false, false, {"click"}},
      {"path_edit", -1, R::Entry, "", true, true, false, false, {}},
      // The combo: its items are its children; the hidden item is left out.
      {"lang_combo", -1, R::ComboBox, "", true, true, false, false, {"press"}},
      {"lang_combo", 0, R::MenuItem, "English", true, false, false, true, {"click"}},
      {"lang_combo", 1, R::MenuItem, "日本語", true, false, false, false, {"click"}},
      {"lang_combo", 3, R::MenuItem, "العربية", true, false, false, false, {"click"}},
      {"progress", -1, R::ProgressBar, "", true, false, false, false, {}},
      {"license_rich", -1, R::Text, "", true, true, false, false, {}},
      {"file_list", -1, R::List, "", true, true, false, false, {}},
      {"row_a", -1, R::ListItem, "setup.exe", true, false, false, false, {}},
  };
  w_.FindControl<kit::Combo>("lang_combo")->SelectItem(0, false);
  std::vector<Flat> flat = Describe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control + "#" + std::to_string(c.part));
    const kit::AccessibleNode* n = Find(flat, c.control, c.part);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(kit::AccessibleRoleName(n->role), kit::AccessibleRoleName(c.role));
    EXPECT_EQ(n->name, c.name);
    EXPECT_EQ(n->states.enabled, c.enabled);
    EXPECT_EQ(n->states.focusable, c.focusable);
    EXPECT_EQ(n->states.checked, c.checked);
    EXPECT_EQ(n->states.selected, c.selected);
    EXPECT_EQ(n->actions, c.actions);
  }
  // Hidden things are not there: the combo's hidden item, the unselected page's controls.
  EXPECT_EQ(Find(flat, "lang_combo", 2), nullptr);
  EXPECT_EQ(Find(flat, "running_text"), nullptr);
  EXPECT_EQ(Find(flat, "slide"), nullptr);
  // The progress bar's value and range; the combo's selected text.
  const kit::AccessibleNode* bar = Find(flat, "progress");
  EXPECT_TRUE(bar->has_value);
  EXPECT_EQ(bar->value, 40);
  EXPECT_EQ(bar->maximum, 100);
  EXPECT_EQ(Find(flat, "lang_combo")->text, "English");
  EXPECT_EQ(Find(flat, "path_edit")->text, "/opt/Quorbel");
  // The links' rectangles lie inside their text, the first left of the second.
  const kit::AccessibleNode* l0 = Find(flat, "link_text", 0);
  const kit::AccessibleNode* l1 = Find(flat, "link_text", 1);
  kit::Rect text = w_.FindControl("link_text")->GetPos();
  EXPECT_EQ(l0->rect.Intersect(text), l0->rect);
  EXPECT_FALSE(l0->rect.Empty());
  EXPECT_LT(l0->rect.right, l1->rect.left);
  // Edits shown as native entries are left out when the host asks.
  kit::AccessibleOptions native;
  native.skip_edits = true;
  std::vector<Flat> without;
  auto described = kit::DescribeContent(w_.GetPaintManager(), native);
  Flatten(described, without);
  EXPECT_EQ(Find(without, "path_edit"), nullptr);
  EXPECT_EQ(without.size() + 1, flat.size());
}

TEST_F(AccessibleTest, StatesFollowFocusPagesValuesAndTheWindow) {
  w_.GetPaintManager().SetFocus(w_.FindControl("ok_btn"));
  w_.FindControl<kit::Progress>("progress")->SetValue(75);
  w_.FindControl<kit::CheckBox>("agree")->SetCheck(false, false);
  std::vector<Flat> flat = Describe();
  EXPECT_TRUE(Find(flat, "ok_btn")->states.focused);
  EXPECT_FALSE(Find(flat, "closebtn")->states.focused);
  EXPECT_EQ(Find(flat, "progress")->value, 75);
  EXPECT_FALSE(Find(flat, "agree")->states.checked);
  // Another page: the old page's controls go, the new page's come.
  w_.FindControl<kit::TabLayout>("main_tab")->SelectItem(1);
  flat = Describe();
  EXPECT_EQ(Find(flat, "ok_btn"), nullptr);
  ASSERT_NE(Find(flat, "running_text"), nullptr);
  EXPECT_EQ(Find(flat, "running_text")->name, "Running page");
  // Under a modal box nothing is enabled.
  kit::AccessibleOptions disabled;
  disabled.window_enabled = false;
  auto under = kit::DescribeContent(w_.GetPaintManager(), disabled);
  std::vector<Flat> dim;
  Flatten(under, dim);
  EXPECT_FALSE(Find(dim, "closebtn")->states.enabled);
}

TEST_F(AccessibleTest, ActionsWorkAsTheUsersInput) {
  struct Case {
    std::string control;
    int part;
    bool done;
    Events events;
  };
  const std::vector<Case> cases = {
      {"ok_btn", -1, true, {"click:ok_btn"}},
      {"off_btn", -1, false, {}},  // disabled
      {"agree", -1, true, {"click:agree", "selectchanged:agree"}},
      {"dot3", -1, true, {"click:dot3", "selectchanged:dot3"}},
      {"lang_combo", 1, true, {"itemselect:lang_combo"}},
      {"lang_combo", 2, false, {}},  // the hidden item
      {"link_text", 1, true, {"link:link_text"}},
      {"running_text", -1, false, {}},  // not on the shown page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control + "#" + std::to_string(c.part));
    w_.events.clear();
    kit::AccessibleKey key{w_.FindControl(c.control), c.part};
    EXPECT_EQ(kit::DoAccessibleAction(w_, key, 0), c.done);
    EXPECT_EQ(w_.events, c.events);
  }
  EXPECT_FALSE(w_.FindControl<kit::CheckBox>("agree")->IsChecked());
  EXPECT_EQ(w_.FindControl<kit::Combo>("lang_combo")->GetCurSel(), 1);
  // No second action, and nothing while the window is disabled (a modal box is up).
  EXPECT_FALSE(kit::DoAccessibleAction(w_, kit::AccessibleKey{w_.FindControl("ok_btn"), -1}, 1));
  w_.EnableWindow(false);
  w_.events.clear();
  EXPECT_FALSE(kit::DoAccessibleAction(w_, kit::AccessibleKey{w_.FindControl("ok_btn"), -1}, 0));
  EXPECT_TRUE(w_.events.empty());
}

TEST_F(AccessibleTest, TabVisitsRowsInVisualOrderAndEachLink) {
  // Forwards: the title bar, the button row left to right (the disabled button skipped), each
  // link of the text, then the edit and the combo beside it.
  EXPECT_EQ(
      TabStops(w_, 11, false),
      (std::vector<std::string>{"minbtn", "closebtn", "ok_btn", "dot1", "dot2", "dot3", "agree",
                                "link_text#0", "link_text#1", "path_edit", "lang_combo"}));
  // Backwards from no focus: the last stop first; through the text from its last link.
  std::vector<std::string> back = TabStops(w_, 40, true);
  auto at = std::find(back.begin(), back.end(), "link_text#1");
  ASSERT_NE(at, back.end());
  ASSERT_NE(at + 1, back.end());
  EXPECT_EQ(*(at + 1), "link_text#0");
  EXPECT_EQ(*(at + 2), "agree");
  // A mirrored window reads each row from the right, so the stops keep their order although
  // every control has moved to the other side.
  const std::vector<std::string> ltr = TabStops(w_, 11, false);
  w_.GetPaintManager().SetRightToLeft(true);
  cairo_surface_destroy(w_.Render());
  ASSERT_GT(w_.FindControl<kit::Control>("minbtn")->GetPos().left,
            w_.FindControl<kit::Control>("closebtn")->GetPos().left);
  EXPECT_EQ(TabStops(w_, 11, false), ltr);
  w_.GetPaintManager().SetRightToLeft(false);
  cairo_surface_destroy(w_.Render());
  // Enter on a focused link follows it.
  TabStops(w_, 9, false);
  w_.events.clear();
  w_.PressKey(kit::Key::Enter);
  EXPECT_EQ(w_.events, Events{"link:link_text"});
}

TEST_F(AccessibleTest, EnterClicksButtonsSpaceAlsoTogglesCheckBoxesEscapeCloses) {
  struct Case {
    std::string control;
    kit::Key key;
    Events events;
  };
  const std::vector<Case> cases = {
      {"ok_btn", kit::Key::Enter, {"click:ok_btn"}},
      {"ok_btn", kit::Key::Space, {"click:ok_btn"}},
      {"agree", kit::Key::Space, {"click:agree", "selectchanged:agree"}},
      // Enter on a check box is the page's default button; the sample page has none.
      {"agree", kit::Key::Enter, {}},
      // Escape is the close button whatever has the focus.
      {"lang_combo", kit::Key::Escape, {"click:closebtn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    w_.GetPaintManager().SetFocus(w_.FindControl(c.control));
    w_.events.clear();
    w_.PressKey(c.key);
    EXPECT_EQ(w_.events, c.events);
  }
  // A hidden close button: Escape does nothing.
  w_.FindControl("closebtn")->SetVisible(false);
  w_.events.clear();
  w_.PressKey(kit::Key::Escape);
  EXPECT_TRUE(w_.events.empty());
}

TEST_F(AccessibleTest, ComboTakesArrowsHomeEndAndTypeAhead) {
  auto* combo = w_.FindControl<kit::Combo>("lang_combo");
  combo->SelectItem(0, false);
  w_.GetPaintManager().SetFocus(combo);
  auto type = [&](const std::string& text) {
    kit::InputEvent ev;
    ev.type = kit::InputEvent::Type::Char;
    ev.text = text;
    w_.HostInput(ev);
  };
  struct Step {
    std::function<void()> input;
    int selected;
  };
  // Items: 0 " English", 1 " 日本語", 2 " Hidden" (hidden), 3 " العربية".
  const std::vector<Step> steps = {
      {[&] { w_.PressKey(kit::Key::Down); }, 1},
      {[&] { w_.PressKey(kit::Key::Down); }, 3},  // skips the hidden item
      {[&] { w_.PressKey(kit::Key::Home); }, 0},
      {[&] { w_.PressKey(kit::Key::End); }, 3},
      {[&] { type("E"); }, 0},   // the next item with "e", whatever the case
      {[&] { type("日"); }, 1},  // "e日" matches nothing: a new prefix, in any script
      {[&] { type("h"); }, 1},   // only the hidden item starts so
      {[&] { type("ا"); }, 3},
      {[&] { w_.PressKey(kit::Key::Up); }, 1},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    steps[i].input();
    EXPECT_EQ(combo->GetCurSel(), steps[i].selected);
  }
}

TEST_F(AccessibleTest, FocusRingShowsAfterTabAndGoesWithAClick) {
  const uint32_t ring = w_.GetPaintManager().Window().focus_ring_color;
  auto ring_pixels = [&](const std::string& name) {
    cairo_surface_t* s = w_.Render();
    kit::Rect r = w_.FindControl(name)->GetPos();
    int n = kit_test::CountDifferent(s, kit::Rect{r.left, r.top, r.right, r.top + 1}, ring, 30);
    cairo_surface_destroy(s);
    return r.Width() - n;  // pixels of the top edge in the ring's colour
  };
  int before = ring_pixels("ok_btn");
  w_.GetPaintManager().SetFocus(w_.FindControl("closebtn"));
  w_.PressKey(kit::Key::Tab);
  ASSERT_EQ(w_.GetPaintManager().GetFocus()->GetName(), "ok_btn");
  EXPECT_GE(ring_pixels("ok_btn"), w_.FindControl("ok_btn")->GetPos().Width() - 8);
  // A click puts the focus somewhere without a ring.
  ASSERT_TRUE(w_.ClickControl("dot2"));
  EXPECT_EQ(ring_pixels("ok_btn"), before);
  EXPECT_LT(ring_pixels("dot2"), 4);
  // focusring="false" keeps a control without one.
  w_.FindControl("ok_btn")->SetAttribute("focusring", "false");
  w_.GetPaintManager().SetFocus(w_.FindControl("closebtn"));
  w_.PressKey(kit::Key::Tab);
  EXPECT_EQ(ring_pixels("ok_btn"), before);
}
