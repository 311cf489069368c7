// Notifications: which ones a user action raises, in which order, and what disabled, hidden or
// covered controls do; keyboard focus, Enter and Escape.
#include <cairo.h>
#include <gtest/gtest.h>

#include "KitTestSupport.h"
#include "kit/Button.h"
#include "kit/Combo.h"
#include "kit/Containers.h"
#include "kit/Edit.h"
#include "kit/MessageLoop.h"
#include "kit/RichEdit.h"

using Events = std::vector<std::string>;

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test::RegisterSampleSkin();
    ASSERT_TRUE(w.CreateDefault());
    w.ShowWindow();
  }
  kit_test::RecordingWindow w;
};

TEST_F(NotifyTest, ButtonClickRaisesOneClick) {
  ASSERT_TRUE(w.ClickControl("ok_btn"));
  EXPECT_EQ(w.events, Events{"click:ok_btn"});
}

TEST_F(NotifyTest, OptionInGroupClickThenSelectChangedAndExclusive) {
  ASSERT_TRUE(w.ClickControl("dot2"));
  EXPECT_EQ(w.events, (Events{"click:dot2", "selectchanged:dot2"}));
  EXPECT_TRUE(w.FindControl<kit::Option>("dot2")->IsSelected());
  EXPECT_FALSE(w.FindControl<kit::Option>("dot1")->IsSelected());
  // Clicking the selected option again: a click, no change.
  w.events.clear();
  ASSERT_TRUE(w.ClickControl("dot2"));
  EXPECT_EQ(w.events, Events{"click:dot2"});
  // Selecting by code raises "selectchanged" only.
  w.events.clear();
  w.FindControl<kit::Option>("dot3")->Selected(true);
  EXPECT_EQ(w.events, Events{"selectchanged:dot3"});
  EXPECT_FALSE(w.FindControl<kit::Option>("dot2")->IsSelected());
}

TEST_F(NotifyTest, CheckBoxClickArrivesBeforeTheToggle) {
  auto* box = w.FindControl<kit::CheckBox>("agree");
  std::vector<bool> state_at_click;
  w.on_notify = [&](kit::Notification& n) {
    if (n.type == "click") state_at_click.push_back(box->IsChecked());
  };
  ASSERT_TRUE(w.ClickControl("agree"));
  ASSERT_TRUE(w.ClickControl("agree"));
  EXPECT_EQ(state_at_click, (std::vector<bool>{true, false}));
  EXPECT_TRUE(box->IsChecked());
  EXPECT_EQ(w.events,
            (Events{"click:agree", "selectchanged:agree", "click:agree", "selectchanged:agree"}));
}

TEST_F(NotifyTest, DisabledHiddenAndOtherPageControlsStaySilent) {
  EXPECT_TRUE(w.ClickControl("off_btn"));  // reached, but disabled
  w.FindControl("ok_btn")->SetVisible(false);
  EXPECT_FALSE(w.ClickControl("ok_btn"));
  w.FindControl("ok_btn")->SetVisible(true);
  w.FindControl<kit::TabLayout>("main_tab")->SelectItem(1);
  EXPECT_FALSE(w.ClickControl("dot2"));
  w.FindControl<kit::TabLayout>("main_tab")->SelectItem(0);
  // A disabled window takes no input (a modal box is open over it).
  w.EnableWindow(false);
  EXPECT_FALSE(w.ClickControl("ok_btn"));
  w.EnableWindow(true);
  EXPECT_TRUE(w.events.empty());
  // Enabling again makes it work.
  w.FindControl("off_btn")->SetEnabled(true);
  EXPECT_TRUE(w.ClickControl("off_btn"));
  EXPECT_EQ(w.events, Events{"click:off_btn"});
}

TEST_F(NotifyTest, ComboItemSelectCarriesNewAndOldIndex) {
  std::vector<std::pair<uintptr_t, intptr_t>> args;
  w.on_notify = [&](kit::Notification& n) {
    if (n.type == "itemselect") args.emplace_back(n.wparam, n.lparam);
  };
  ASSERT_TRUE(w.SelectComboItem("lang_combo", 1));
  ASSERT_TRUE(w.SelectComboItem("lang_combo", 1));   // same item: nothing
  EXPECT_FALSE(w.SelectComboItem("lang_combo", 2));  // hidden item is not offered
  EXPECT_FALSE(w.SelectComboItem("lang_combo", 9));
  ASSERT_TRUE(w.SelectComboItem("lang_combo", 3));
  EXPECT_EQ(args, (std::vector<std::pair<uintptr_t, intptr_t>>{{1, -1}, {3, 1}}));
  EXPECT_EQ(w.FindControl<kit::Combo>("lang_combo")->GetText(), " العربية");
  // Keyboard: Up skips the hidden item.
  w.GetPaintManager().SetFocus(w.FindControl("lang_combo"));
  w.PressKey(kit::Key::Up);
  EXPECT_EQ(w.FindControl<kit::Combo>("lang_combo")->GetCurSel(), 1);
  // A click on the combo asks the host for its drop-down (offscreen: nothing opens) and
  // raises no notification of its own.
  w.events.clear();
  ASSERT_TRUE(w.ClickControl("lang_combo"));
  EXPECT_TRUE(w.events.empty());
}

TEST_F(NotifyTest, ListHeaderClickRowSelectAndActivate) {
  ASSERT_TRUE(w.ClickControl("hdr_size"));
  ASSERT_TRUE(w.ClickControl("row_b"));
  ASSERT_TRUE(w.DoubleClickControl("row_a"));
  EXPECT_EQ(w.events, (Events{"headerclick:hdr_size", "itemselect:file_list",
                              "itemselect:file_list", "itemactivate:row_a"}));
  // Enter on the focused list activates its selected row.
  w.events.clear();
  w.GetPaintManager().SetFocus(w.FindControl("file_list"));
  w.PressKey(kit::Key::Down);
  w.PressKey(kit::Key::Enter);
  EXPECT_EQ(w.events, (Events{"itemselect:file_list", "itemactivate:row_b"}));
}

TEST_F(NotifyTest, TypingIntoAnEditRaisesTextChanged) {
  auto* edit = w.FindControl<kit::Edit>("path_edit");
  edit->SetText("");  // code changes raise nothing
  EXPECT_TRUE(w.events.empty());
  ASSERT_TRUE(w.TypeText("path_edit", "/srv/日本"));
  EXPECT_EQ(edit->GetText(), "/srv/日本");
  EXPECT_EQ(w.events.size(), 7u);
  EXPECT_EQ(w.events.front(), "textchanged:path_edit");
  w.PressKey(kit::Key::Backspace);
  w.PressKey(kit::Key::Home);
  w.TypeText("path_edit", "x");
  EXPECT_EQ(edit->GetText(), "x/srv/日");
  // The length limit holds for typing and for code.
  edit->SetText(std::string(100, 'a'));
  EXPECT_EQ(edit->GetText().size(), 64u);
  EXPECT_FALSE(w.TypeText("ok_btn", "x"));  // buttons take no text
}

TEST_F(NotifyTest, TabMovesFocusEnterAndSpaceClickEscapeClicksClose) {
  w.GetPaintManager().SetFocus(w.FindControl("ok_btn"));
  w.PressKey(kit::Key::Enter);
  w.PressKey(kit::Key::Tab);  // off_btn is disabled: skipped
  EXPECT_EQ(w.GetPaintManager().GetFocus()->GetName(), "dot1");
  w.PressKey(kit::Key::Tab);
  w.PressKey(kit::Key::Space);
  w.PressKey(kit::Key::Tab, /*shift=*/true);
  EXPECT_EQ(w.GetPaintManager().GetFocus()->GetName(), "dot1");
  w.PressKey(kit::Key::Escape);
  EXPECT_EQ(w.events,
            (Events{"click:ok_btn", "click:dot2", "selectchanged:dot2", "click:closebtn"}));
}

TEST_F(NotifyTest, WheelScrollsRichTextAndScrollableContainers) {
  auto* rich = w.FindControl<kit::RichEdit>("license_rich");
  auto* box = w.FindControl<kit::Container>("license_scroll");
  cairo_surface_destroy(w.Render());
  ASSERT_GT(box->GetScrollRange(), 0);
  ASSERT_TRUE(w.Scroll("license_text", 2));
  EXPECT_EQ(box->GetScrollPos(), std::min(80, box->GetScrollRange()));
  ASSERT_TRUE(w.Scroll("license_text", 100));
  EXPECT_EQ(box->GetScrollPos(), box->GetScrollRange());
  ASSERT_TRUE(w.Scroll("license_text", -100));
  EXPECT_EQ(box->GetScrollPos(), 0);
  // The rich text scrolls when its text is taller than the box.
  rich->SetText(std::string(40, 'x') + std::string(30, '\n') + "end");
  ASSERT_TRUE(w.Scroll("license_rich", 1));
  EXPECT_GT(rich->GetScrollPos(), 0);
}

TEST_F(NotifyTest, SynthesisedClicksGoToOnClick) {
  struct ClickWindow : kit_test::RecordingWindow {
    void OnClick(kit::Notification& n) override {
      clicked.push_back(n.sender->GetName() + (n.synthesised ? "*" : ""));
    }
    std::vector<std::string> clicked;
  } cw;
  ASSERT_TRUE(cw.CreateDefault());
  ASSERT_TRUE(cw.PerformClick("ok_btn"));
  EXPECT_FALSE(cw.PerformClick("nothing"));
  ASSERT_TRUE(cw.ClickControl("closebtn"));
  // A bound handler takes "click" instead of OnClick.
  int bound = 0;
  cw.BindNotify("click", [&](kit::Notification&) { ++bound; });
  cw.PerformClick("ok_btn");
  EXPECT_EQ(cw.clicked, (std::vector<std::string>{"ok_btn*", "closebtn"}));
  EXPECT_EQ(bound, 1);
}

// The page's primary control: the first Tab stop, and what Enter clicks where the focused
// control does not take Enter itself.
class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test::RegisterSampleSkin();
    ASSERT_TRUE(w.CreateDefault());
    w.ShowWindow();
    w.GetPaintManager().LayoutIfNeeded();
  }
  std::string Focus() {
    kit::Control* f = w.GetPaintManager().GetFocus();
    return f != nullptr ? f->GetName() : "";
  }
  kit_test::RecordingWindow w{"keys.xml"};
};

TEST_F(KeysTest, FirstTabStopIsThePrimaryControl) {
  EXPECT_EQ(w.GetPaintManager().DefaultButton(), w.FindControl("go_btn"));
  w.PressKey(kit::Key::Tab);
  EXPECT_EQ(Focus(), "go_btn") << "not the caption button above it";
  w.PressKey(kit::Key::Tab);
  EXPECT_EQ(Focus(), "terms");
  // From nowhere, Shift+Tab goes to the stop before the primary control.
  w.GetPaintManager().SetFocus(nullptr);
  w.PressKey(kit::Key::Tab, /*shift=*/true);
  EXPECT_EQ(Focus(), "minbtn");
  // Without a default button the first stop in visual order comes first.
  w.FindControl("go_btn")->SetEnabled(false);
  EXPECT_EQ(w.GetPaintManager().DefaultButton(), nullptr);
  w.GetPaintManager().SetFocus(nullptr);
  w.PressKey(kit::Key::Tab);
  EXPECT_EQ(Focus(), "minbtn");
}

TEST_F(KeysTest, EnterIsThePrimaryActionUnlessTheFocusedControlTakesIt) {
  w.PressKey(kit::Key::Enter);  // nothing focused
  ASSERT_TRUE(w.TypeText("name_edit", "y"));
  w.PressKey(kit::Key::Enter);  // in the edit
  w.GetPaintManager().SetFocus(w.FindControl("terms"));
  w.PressKey(kit::Key::Enter);  // the link follows itself
  w.GetPaintManager().SetFocus(w.FindControl("more_btn"));
  w.PressKey(kit::Key::Enter);  // a focused button clicks itself
  EXPECT_EQ(w.events, (Events{"click:go_btn", "textchanged:name_edit", "click:go_btn", "link:terms",
                              "click:more_btn"}));
  // A disabled primary button: Enter does nothing.
  w.events.clear();
  w.FindControl("go_btn")->SetEnabled(false);
  w.GetPaintManager().SetFocus(w.FindControl("name_edit"));
  w.PressKey(kit::Key::Enter);
  EXPECT_EQ(w.events, Events{});
}

TEST_F(KeysTest, SpaceFollowsTheFocusedLinkAndPressesButtons) {
  w.GetPaintManager().SetFocus(w.FindControl("terms"));
  w.PressKey(kit::Key::Space);
  w.GetPaintManager().SetFocus(w.FindControl("more_btn"));
  w.PressKey(kit::Key::Space);
  EXPECT_EQ(w.events, (Events{"link:terms", "click:more_btn"}));
}

TEST_F(KeysTest, FocusRingFollowsTheShapeAndWhatIsShown) {
  // A button that is only its text and arrow: the ring goes round those, not round the
  // control's empty width.
  auto* more = w.FindControl("more_btn");
  cairo_surface_destroy(w.Render());
  const kit::Rect ring = more->FocusRingRect();
  const kit::Rect pos = more->GetPos();
  EXPECT_LT(ring.Width(), pos.Width() / 2) << "round the text and the arrow only";
  EXPECT_EQ(ring.right, pos.right) << "the arrow ends at the control's end";
  EXPECT_GT(ring.left, pos.left + 60);
  // Drawn: the ring's colour at the middle of its top edge, not at its round corner, nothing at
  // the control's own left end.
  w.GetPaintManager().SetFocus(nullptr);
  w.PressKey(kit::Key::Tab);
  w.PressKey(kit::Key::Tab);
  w.PressKey(kit::Key::Tab);
  ASSERT_EQ(Focus(), "more_btn");
  cairo_surface_t* s = w.Render();
  EXPECT_EQ(kit_test::Pixel(s, (ring.left + ring.right) / 2, ring.top), 0xFFFF0000u);
  EXPECT_NE(kit_test::Pixel(s, ring.left, ring.top), 0xFFFF0000u) << "round corner";
  EXPECT_EQ(
      kit_test::CountDifferent(s, kit::Rect{pos.left, pos.top, ring.left, pos.bottom}, 0xFFFFFFFF),
      0);
  cairo_surface_destroy(s);
  // A button with a face: the ring lies inside it with the round corners asked for.
  w.GetPaintManager().SetFocus(nullptr);
  w.PressKey(kit::Key::Tab);
  ASSERT_EQ(Focus(), "go_btn");
  auto* go = w.FindControl("go_btn");
  EXPECT_EQ(go->FocusRingRect(), go->GetPos());
  EXPECT_EQ(go->FocusRingRound(), 8);
  s = w.Render();
  const kit::Rect g = go->GetPos();
  EXPECT_EQ(kit_test::Pixel(s, (g.left + g.right) / 2, g.top), 0xFFFF0000u);
  EXPECT_NE(kit_test::Pixel(s, g.left, g.top), 0xFFFF0000u);
  cairo_surface_destroy(s);
}
