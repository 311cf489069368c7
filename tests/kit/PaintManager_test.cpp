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
