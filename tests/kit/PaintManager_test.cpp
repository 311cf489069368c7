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
    ASSERT_TRUE(w_.CreateDefault());
    w_.ShowWindow();
  }
  kit_test::RecordingWindow w_;
};

TEST_F(NotifyTest, ButtonClickRaisesOneClick) {
  ASSERT_TRUE(w_.ClickControl("ok_btn"));
  EXPECT_EQ(w_.events, Events{"click:ok_btn"});
}

TEST_F(NotifyTest, OptionInGroupClickThenSelectChangedAndExclusive) {
  ASSERT_TRUE(w_.ClickControl("dot2"));
  EXPECT_EQ(w_.events, (Events{"click:dot2", "selectchanged:dot2"}));
  EXPECT_TRUE(w_.FindControl<kit::Option>("dot2")->IsSelected());
  EXPECT_FALSE(w_.FindControl<kit::Option>("dot1")->IsSelected());
  // Clicking the selected option again: a click, no change.
  w_.events.clear();
  ASSERT_TRUE(w_.ClickControl("dot2"));
  EXPECT_EQ(w_.events, Events{"click:dot2"});
  // Selecting by code raises "selectchanged" only.
  w_.events.clear();
  w_.FindControl<kit::Option>("dot3")->Selected(true);
  EXPECT_EQ(w_.events, Events{"selectchanged:dot3"});
  EXPECT_FALSE(w_.FindControl<kit::Option>("dot2")->IsSelected());
}

TEST_F(NotifyTest, CheckBoxClickArrivesBeforeTheToggle) {
  auto* box = w_.FindControl<kit::CheckBox>("agree");
  std::vector<bool> state_at_click;
  w_.on_notify = [&](kit::Notification& n) {
    if (n.type == "click") state_at_click.push_back(box->IsChecked());
  };
  ASSERT_TRUE(w_.ClickControl("agree"));
  ASSERT_TRUE(w_.ClickControl("agree"));
  EXPECT_EQ(state_at_click, (std::vector<bool>{true, false}));
  EXPECT_TRUE(box->IsChecked());
  EXPECT_EQ(w_.events,
            (Events{"click:agree", "selectchanged:agree", "click:agree", "selectchanged:agree"}));
}

TEST_F(NotifyTest, DisabledHiddenAndOtherPageControlsStaySilent) {
  EXPECT_TRUE(w_.ClickControl("off_btn"));  // reached, but disabled
  w_.FindControl("ok_btn")->SetVisible(false);
  EXPECT_FALSE(w_.ClickControl("ok_btn"));
  w_.FindControl("ok_btn")->SetVisible(true);
  w_.FindControl<kit::TabLayout>("main_tab")->SelectItem(1);
  EXPECT_FALSE(w_.ClickControl("dot2"));
  w_.FindControl<kit::TabLayout>("main_tab")->SelectItem(0);
  // A disabled window takes no input (a modal box is open over it).
  w_.EnableWindow(false);
  EXPECT_FALSE(w_.ClickControl("ok_btn"));
  w_.EnableWindow(true);
  EXPECT_TRUE(w_.events.empty());
  // Enabling again makes it work.
  w_.FindControl("off_btn")->SetEnabled(true);
  EXPECT_TRUE(w_.ClickControl("off_btn"));
  EXPECT_EQ(w_.events, Events{"click:off_btn"});
}

TEST_F(NotifyTest, ComboItemSelectCarriesNewAndOldIndex) {
  std::vector<std::pair<uintptr_t, intptr_t>> args;
  w_.on_notify = [&](kit::Notification& n) {
    if (n.type == "itemselect") args.emplace_back(n.wparam, n.lparam);
  };
  ASSERT_TRUE(w_.SelectComboItem("lang_combo", 1));
  ASSERT_TRUE(w_.SelectComboItem("lang_combo", 1));   // same item: nothing
  EXPECT_FALSE(w_.SelectComboItem("lang_combo", 2));  // hidden item is not offered
  EXPECT_FALSE(w_.SelectComboItem("lang_combo", 9));
  ASSERT_TRUE(w_.SelectComboItem("lang_combo", 3));
  EXPECT_EQ(args, (std::vector<std::pair<uintptr_t, intptr_t>>{{1, -1}, {3, 1}}));
  EXPECT_EQ(w_.FindControl<kit::Combo>("lang_combo")->GetText(), " العربية");
  // Keyboard: Up skips the hidden item.
  w_.GetPaintManager().SetFocus(w_.FindControl("lang_combo"));
  w_.PressKey(kit::Key::Up);
  EXPECT_EQ(w_.FindControl<kit::Combo>("lang_combo")->GetCurSel(), 1);
  // A click on the combo asks the host for its drop-down (offscreen: nothing opens) and
  // raises no notification of its own.
  w_.events.clear();
  ASSERT_TRUE(w_.ClickControl("lang_combo"));
  EXPECT_TRUE(w_.events.empty());
}

TEST_F(NotifyTest, ListHeaderClickRowSelectAndActivate) {
  ASSERT_TRUE(w_.ClickControl("hdr_size"));
  ASSERT_TRUE(w_.ClickControl("row_b"));
  ASSERT_TRUE(w_.DoubleClickControl("row_a"));
  EXPECT_EQ(w_.events, (Events{"headerclick:hdr_size", "itemselect:file_list",
                               "itemselect:file_list", "itemactivate:row_a"}));
  // Enter on the focused list activates its selected row.
  w_.events.clear();
  w_.GetPaintManager().SetFocus(w_.FindControl("file_list"));
  w_.PressKey(kit::Key::Down);
  w_.PressKey(kit::Key::Enter);
  EXPECT_EQ(w_.events, (Events{"itemselect:file_list", "itemactivate:row_b"}));
}

TEST_F(NotifyTest, TypingIntoAnEditRaisesTextChanged) {
  auto* edit = w_.FindControl<kit::Edit>("path_edit");
  edit->SetText("");  // code changes raise nothing
  EXPECT_TRUE(w_.events.empty());
  ASSERT_TRUE(w_.TypeText("path_edit", "/srv/日本"));
  EXPECT_EQ(edit->GetText(), "/srv/日本");
  EXPECT_EQ(w_.events.size(), 7u);
  EXPECT_EQ(w_.events.front(), "textchanged:path_edit");
  w_.PressKey(kit::Key::Backspace);
  w_.PressKey(kit::Key::Home);
  w_.TypeText("path_edit", "x");
  EXPECT_EQ(edit->GetText(), "x/srv/日");
  // The length limit holds for typing and for code.
  edit->SetText(std::string(100, 'a'));
  EXPECT_EQ(edit->GetText().size(), 64u);
  EXPECT_FALSE(w_.TypeText("ok_btn", "x"));  // buttons take no text
}

TEST_F(NotifyTest, TabMovesFocusEnterAndSpaceClickEscapeClicksClose) {
  w_.GetPaintManager().SetFocus(w_.FindControl("ok_btn"));
  w_.PressKey(kit::Key::Enter);
  w_.PressKey(kit::Key::Tab);  // off_btn is disabled: skipped
  EXPECT_EQ(w_.GetPaintManager().GetFocus()->GetName(), "dot1");
  w_.PressKey(kit::Key::Tab);
  w_.PressKey(kit::Key::Space);
  w_.PressKey(kit::Key::Tab, /*shift=*/true);
  EXPECT_EQ(w_.GetPaintManager().GetFocus()->GetName(), "dot1");
  w_.PressKey(kit::Key::Escape);
  EXPECT_EQ(w_.events,
            (Events{"click:ok_btn", "click:dot2", "selectchanged:dot2", "click:closebtn"}));
}

TEST_F(NotifyTest, WheelScrollsRichTextAndScrollableContainers) {
  auto* rich = w_.FindControl<kit::RichEdit>("license_rich");
  auto* box = w_.FindControl<kit::Container>("license_scroll");
  cairo_surface_destroy(w_.Render());
  ASSERT_GT(box->GetScrollRange(), 0);
  ASSERT_TRUE(w_.Scroll("license_text", 2));
  EXPECT_EQ(box->GetScrollPos(), std::min(80, box->GetScrollRange()));
  ASSERT_TRUE(w_.Scroll("license_text", 100));
  EXPECT_EQ(box->GetScrollPos(), box->GetScrollRange());
  ASSERT_TRUE(w_.Scroll("license_text", -100));
  EXPECT_EQ(box->GetScrollPos(), 0);
  // The rich text scrolls when its text is taller than the box.
  rich->SetText(std::string(40, 'x') + std::string(30, '\n') + "end");
  ASSERT_TRUE(w_.Scroll("license_rich", 1));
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
    ASSERT_TRUE(w_.CreateDefault());
    w_.ShowWindow();
    w_.GetPaintManager().LayoutIfNeeded();
  }
  std::string Focus() {
    kit::Control* f = w_.GetPaintManager().GetFocus();
    return f != nullptr ? f->GetName() : "";
  }
  kit_test::RecordingWindow w_{"keys.xml"};
};

TEST_F(KeysTest, FirstTabStopIsThePrimaryControl) {
  EXPECT_EQ(w_.GetPaintManager().DefaultButton(), w_.FindControl("go_btn"));
  w_.PressKey(kit::Key::Tab);
  EXPECT_EQ(Focus(), "go_btn") << "not the caption button above it";
  w_.PressKey(kit::Key::Tab);
  EXPECT_EQ(Focus(), "terms");
  // From nowhere, Shift+Tab goes to the stop before the primary control.
  w_.GetPaintManager().SetFocus(nullptr);
  w_.PressKey(kit::Key::Tab, /*shift=*/true);
  EXPECT_EQ(Focus(), "minbtn");
  // Without a default button the first stop in visual order comes first.
  w_.FindControl("go_btn")->SetEnabled(false);
  EXPECT_EQ(w_.GetPaintManager().DefaultButton(), nullptr);
  w_.GetPaintManager().SetFocus(nullptr);
  w_.PressKey(kit::Key::Tab);
  EXPECT_EQ(Focus(), "minbtn");
}

TEST_F(KeysTest, EnterIsThePrimaryActionUnlessTheFocusedControlTakesIt) {
  w_.PressKey(kit::Key::Enter);  // nothing focused
  ASSERT_TRUE(w_.TypeText("name_edit", "y"));
  w_.PressKey(kit::Key::Enter);  // in the edit
  w_.GetPaintManager().SetFocus(w_.FindControl("terms"));
  w_.PressKey(kit::Key::Enter);  // the link follows itself
  w_.GetPaintManager().SetFocus(w_.FindControl("more_btn"));
  w_.PressKey(kit::Key::Enter);  // a focused button clicks itself
  EXPECT_EQ(w_.events, (Events{"click:go_btn", "textchanged:name_edit", "click:go_btn",
                               "link:terms", "click:more_btn"}));
  // A disabled primary button: Enter does nothing.
  w_.events.clear();
  w_.FindControl("go_btn")->SetEnabled(false);
  w_.GetPaintManager().SetFocus(w_.FindControl("name_edit"));
  w_.PressKey(kit::Key::Enter);
  EXPECT_EQ(w_.events, Events{});
}

TEST_F(KeysTest, SpaceFollowsTheFocusedLinkAndPressesButtons) {
  w_.GetPaintManager().SetFocus(w_.FindControl("terms"));
  w_.PressKey(kit::Key::Space);
  w_.GetPaintManager().SetFocus(w_.FindControl("more_btn"));
  w_.PressKey(kit::Key::Space);
  EXPECT_EQ(w_.events, (Events{"link:terms", "click:more_btn"}));
}

TEST_F(KeysTest, FocusRingFollowsTheShapeAndWhatIsShown) {
  // A button that is only its text and arrow: the ring goes round those, not round the
  // control's empty width.
  auto* more = w_.FindControl("more_btn");
  cairo_surface_destroy(w_.Render());
  const kit::Rect ring = more->FocusRingRect();
  const kit::Rect pos = more->GetPos();
  EXPECT_LT(ring.Width(), pos.Width() / 2) << "round the text and the arrow only";
  EXPECT_EQ(ring.right, pos.right) << "the arrow ends at the control's end";
  EXPECT_GT(ring.left, pos.left + 60);
  // Drawn: the ring's colour at the middle of its top edge, not at its round corner, nothing at
  // the control's own left end.
  w_.GetPaintManager().SetFocus(nullptr);
  w_.PressKey(kit::Key::Tab);
  w_.PressKey(kit::Key::Tab);
  w_.PressKey(kit::Key::Tab);
  ASSERT_EQ(Focus(), "more_btn");
  cairo_surface_t* s = w_.Render();
  EXPECT_EQ(kit_test::Pixel(s, (ring.left + ring.right) / 2, ring.top), 0xFFFF0000u);
  EXPECT_NE(kit_test::Pixel(s, ring.left, ring.top), 0xFFFF0000u) << "round corner";
  EXPECT_EQ(
      kit_test::CountDifferent(s, kit::Rect{pos.left, pos.top, ring.left, pos.bottom}, 0xFFFFFFFF),
      0);
  cairo_surface_destroy(s);
  // A button with a face: the ring lies inside it with the round corners asked for.
  w_.GetPaintManager().SetFocus(nullptr);
  w_.PressKey(kit::Key::Tab);
  ASSERT_EQ(Focus(), "go_btn");
  auto* go = w_.FindControl("go_btn");
  EXPECT_EQ(go->FocusRingRect(), go->GetPos());
  EXPECT_EQ(go->FocusRingRound(), 8);
  s = w_.Render();
  const kit::Rect g = go->GetPos();
  EXPECT_EQ(kit_test::Pixel(s, (g.left + g.right) / 2, g.top), 0xFFFF0000u);
  EXPECT_NE(kit_test::Pixel(s, g.left, g.top), 0xFFFF0000u);
  cairo_surface_destroy(s);
}
