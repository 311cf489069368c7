// The installer's message boxes on the product skin, in the offscreen host: what each kind shows
// (layout, icon, texts of the language file, buttons), what each way of answering returns and
// posts to the owner, AutoRun's self-confirming boxes, the owner coming back from the task bar,
// and a box in another language.
#include "ui/MessageBoxWnd.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "BoxTestSupport.h"
#include "kit/Host.h"
#include "kit/LayoutBuilder.h"
#include "kit/MessageLoop.h"
#include "tests/support/ScopedOverride.h"
#include "tests/support/TelemetrySandbox.h"
#include "ui/LanguageFile.h"
#include "ui/UiLanguage.h"

namespace {

using ui_test::OwnerWindow;
using ui_test::ProductSkin;
using Box = ui_test::Scripted<MessageBoxWnd>;

class MessageBoxWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vqtest::TheSandbox();
    ASSERT_TRUE(kit::UseHost(kit::HostKind::Offscreen));
    ASSERT_TRUE(ProductSkin());
  }

  // Shows a box of the type and language for owner (may be null); action runs inside its modal
  // loop. Returns the result once the box has deleted itself.
  static int Run(EnumMsgType type, int language, OwnerWindow* owner,
                 std::function<void(Box&)> action) {
    bool deleted = false;
    auto* box = new Box(std::move(action), &deleted, type, language);
    const int result = box->Show(owner);
    EXPECT_TRUE(kit::PumpUntil([&deleted] { return deleted; }, 10000)) << "box never deleted";
    return result;
  }

  static std::string English(const char* key) {
    return ui::LoadLanguageString(ProductSkin(), ui::kMessagePageSection, key, ui::UILANG_ENGLISH);
  }
};

// What a box shows while its modal loop runs.
struct Seen {
  std::string skinFile;
  int width = 0;
  int height = 0;
  std::string icon;
  std::string describe;
  std::string question;
  std::string yes;
  std::string no;
  bool noShown = false;
  bool autoConfirm = false;
};

Seen Look(Box& box) {
  Seen s;
  s.skinFile = box.GetSkinFile();
  s.width = box.GetWindowRect().Width();
  s.height = box.GetWindowRect().Height();
  s.icon = box.FindControl("iconimage")->GetBkImage();
  s.describe = box.FindControl("msg_describe")->GetText();
  s.question = box.FindControl("msg_question")->GetText();
  s.yes = box.FindControl("btn_yes")->GetText();
  s.no = box.FindControl("btn_no")->GetText();
  s.noShown = box.FindControl("btn_no")->IsVisible();
  s.autoConfirm = box.HasTimer(MessageBoxWnd::TIMER_AUTO_CONFIRM);
  return s;
}

TEST_F(MessageBoxWndTest, EachKindShowsItsLayoutIconTextsAndButtons) {
  // The layouts' own values, for the cells that keep them.
  auto layout = [](const char* file) {
    std::unique_ptr<kit::Control> root = kit::LayoutBuilder::BuildDetached(ProductSkin(), file);
    Seen s;
    if (root == nullptr) return s;
    s.icon = root->FindSubControl("iconimage")->GetBkImage();
    s.describe = root->FindSubControl("msg_describe")->GetText();
    s.question = root->FindSubControl("msg_question")->GetText();
    s.yes = root->FindSubControl("btn_yes")->GetText();
    s.no = root->FindSubControl("btn_no")->GetText();
    s.noShown = root->FindSubControl("btn_no")->IsVisible();
    return s;
  };
  const Seen box = layout("MessageBox.xml");
  const Seen down = layout("MessageBox_down.xml");
  ASSERT_FALSE(box.describe.empty());
  ASSERT_FALSE(down.describe.empty());
  ASSERT_NE(box.describe, down.describe);

  const std::string help = "skin\\message_help.png";
  const std::string warn = "skin\\message_exclamation.png";
  // A key names the language file's text; "" is an empty text.
  struct Row {
    int type;
    std::string icon;
    std::string describe, question, yes, no;
    bool noShown;
  };
  const std::optional<Row> rows[] = {
      Row{0, help, "ReplaceDesText", "ReplaceQueText", "ReplaceText", "CancelText", true},
      Row{1, box.icon, "", "", "", "", true},
      Row{2, help, "CancelDesText", "CancelQueText", "YesText", "NoText", true},
      Row{3, help, "AppExistDesText", "AppExistQueText", "OkButtonText", "NoText", false},
      Row{4, warn, "PathErrorDesText", "", "OkButtonText", "", false},
      std::nullopt,  // 5: the framework notice, below
      Row{6, warn, "InstallRunTimeOutDesText", "InstallRunTimeOutQueText", "ConfirmText",
          "CancelText", false},
      Row{7, warn, "MD5FailDesText", "MD5FailQueText", "ConfirmText", "CancelText", false},
      Row{8, warn, "UrlFailDexText", "UrlFailQueText", "ConfirmText", "CancelText", false},
      Row{9, warn, "InternetFailDesText", "InternetFailQueText", "ConfirmText", "CancelText",
          false},
      Row{10, warn, "InternetTimeoutDesText", "InternetTimeoutQueText", "ConfirmText", "CancelText",
          false},
      Row{11, warn, "NoEnoughSpaceDesText", "", "OkButtonText", "", false},
      Row{12, warn, "ClickShortcutToLaunchText", "", "ConfirmText", "", false},
      Row{13, warn, "NotSupportSystemDesText", "", "OkButtonText", "", false},
      // Any other value is a MSG_FINISH box.
      Row{14, box.icon, "", "", "", "", true},
      Row{-1, box.icon, "", "", "", "", true},
  };
  auto text = [](const std::string& key) { return key.empty() ? key : English(key.c_str()); };
  for (const std::optional<Row>& row : rows) {
    if (!row) continue;
    SCOPED_TRACE("type " + std::to_string(row->type));
    Seen seen;
    EXPECT_EQ(Run(static_cast<EnumMsgType>(row->type), ui::UILANG_ENGLISH, nullptr,
                  [&seen](Box& b) {
                    seen = Look(b);
                    b.ClickControl("closebtn");
                  }),
              2);
    EXPECT_EQ(seen.skinFile, "MessageBox.xml");
    EXPECT_EQ(seen.width, 500);
    EXPECT_EQ(seen.height, 190);
    EXPECT_EQ(seen.icon, row->icon);
    EXPECT_EQ(seen.describe, text(row->describe));
    EXPECT_EQ(seen.question, text(row->question));
    EXPECT_EQ(seen.yes, text(row->yes));
    EXPECT_EQ(seen.no, text(row->no));
    EXPECT_EQ(seen.noShown, row->noShown);
    EXPECT_FALSE(seen.autoConfirm);
    // Every key the table names is in the file, so no text fell back to the layout's.
    if (!row->describe.empty()) {
      EXPECT_NE(seen.describe, box.describe);
    }
  }

  // The framework notice: its own layout, whose icon and texts stay; only OK shows.
  Seen seen;
  EXPECT_EQ(Run(MSG_NET_FRAMEWORK, ui::UILANG_JAPANESE, nullptr,
                [&seen](Box& b) {
                  seen = Look(b);
                  b.ClickControl("btn_yes");
                }),
            1);
  EXPECT_EQ(seen.skinFile, "MessageBox_down.xml");
  EXPECT_EQ(seen.width, 452);
  EXPECT_EQ(seen.height, 190);
  EXPECT_EQ(seen.icon, down.icon);
  EXPECT_EQ(seen.describe, down.describe);
  EXPECT_EQ(seen.question, down.question);
  EXPECT_EQ(seen.yes, down.yes);
  EXPECT_FALSE(seen.noShown);

  // No language file for the box's language: the layout's icon, texts and buttons stay.
  EXPECT_EQ(Run(MSG_INTERNET_FAIL, 20, nullptr,
                [&seen](Box& b) {
                  seen = Look(b);
                  b.ClickControl("btn_no");
                }),
            2);
  EXPECT_EQ(seen.icon, box.icon);
  EXPECT_EQ(seen.describe, box.describe);
  EXPECT_EQ(seen.yes, box.yes);
  EXPECT_EQ(seen.no, box.no);
  EXPECT_TRUE(seen.noShown);
}

TEST_F(MessageBoxWndTest, EveryWayOfAnsweringGivesItsCodeAndDiscardsForTimeoutAndMd5) {
  struct Case {
    EnumMsgType type;
    std::string how;  // a control to click, "escape" or "system close"
    int result;
    int discards;      // UM_DISCARD_PACKAGE posted to the owner
    bool ownerHidden;  // the owner was hidden by the box
  };
  const Case cases[] = {
      {MSG_CANCEL, "btn_yes", 1, 0, true},
      {MSG_CANCEL, "btn_no", 2, 0, false},
      {MSG_CANCEL, "closebtn", 2, 0, false},
      {MSG_FINISH, "btn_yes", 1, 0, true},
      {MSG_FINISH, "btn_no", 2, 0, false},
      {MSG_REPLACE, "btn_yes", 1, 0, false},
      {MSG_REPLACE, "btn_no", 2, 0, false},
      {MSG_APP_EXIST, "btn_yes", 1, 0, false},
      {MSG_INSTALL_TIMEOUT, "btn_yes", 1, 1, false},
      {MSG_INSTALL_TIMEOUT, "closebtn", 2, 1, false},
      {MSG_INSTALL_TIMEOUT, "escape", 2, 1, false},
      {MSG_MD5_FAIL, "btn_yes", 1, 1, false},
      {MSG_MD5_FAIL, "closebtn", 2, 1, false},
      {MSG_MD5_FAIL, "system close", 2, 1, false},
      {MSG_URL_FAIL, "btn_yes", 1, 0, false},
      {MSG_URL_FAIL, "closebtn", 2, 0, false},
      {MSG_INTERNET_TIMEOUT, "system close", 2, 0, false},
      {MSG_NO_ENOUGH_SPACE, "escape", 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", " + c.how);
    OwnerWindow owner;
    ASSERT_TRUE(owner.Open());
    bool ownerDisabled = false;
    bool acted = false;
    const int result = Run(c.type, ui::UILANG_ENGLISH, &owner, [&](Box& b) {
      ownerDisabled = !owner.IsWindowEnabled();
      if (c.how == "escape") acted = b.PressKey(kit::Key::Escape);
      else if (c.how == "system close") acted = (b.HostCloseRequest(), true);
      else acted = b.ClickControl(c.how);
    });
    EXPECT_TRUE(acted);
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(ownerDisabled) << "the owner takes no input while the box is open";
    EXPECT_TRUE(owner.IsWindowEnabled());
    kit::PumpPending();
    EXPECT_EQ(owner.Count(UM_DISCARD_PACKAGE), c.discards);
    EXPECT_EQ(owner.messages.size(), static_cast<size_t>(c.discards)) << "nothing else posted";
    EXPECT_EQ(owner.IsWindowVisible(), !c.ownerHidden);
  }

  // The hidden minimise button minimises the box.
  bool minimised = false;
  EXPECT_EQ(Run(MSG_CANCEL, ui::UILANG_ENGLISH, nullptr,
                [&minimised](Box& b) {
                  b.PerformClick("minbtn");
                  minimised = b.IsMinimized();
                  b.PerformClick("btn_no");
                }),
            2);
  EXPECT_TRUE(minimised);
}

TEST_F(MessageBoxWndTest, AutoRunConfirmsSingleButtonBoxesAndLeavesQuestionsWaiting) {
  vqtest::ScopedOverride<MessageBoxOptions> options{GetMessageBoxOptions, SetMessageBoxOptions,
                                                    MessageBoxOptions{.autoConfirmMs = 20}};
  // Without AutoRun no box confirms itself.
  bool timer = true;
  EXPECT_EQ(Run(MSG_NO_ENOUGH_SPACE, ui::UILANG_ENGLISH, nullptr,
                [&timer](Box& b) {
                  timer = b.HasTimer(MessageBoxWnd::TIMER_AUTO_CONFIRM);
                  b.ClickControl("closebtn");
                }),
            2);
  EXPECT_FALSE(timer);

  ui_test::AutoRunOn autoRun;
  for (int type = 0; type <= MSG_NOT_SUPPORT_SYSTEM; ++type) {
    SCOPED_TRACE("type " + std::to_string(type));
    OwnerWindow owner;
    ASSERT_TRUE(owner.Open());
    const bool twoButtons = type == MSG_REPLACE || type == MSG_FINISH || type == MSG_CANCEL;
    if (twoButtons) {
      // Waits for the user: no confirmation is pending.
      bool pending = true;
      EXPECT_EQ(Run(static_cast<EnumMsgType>(type), ui::UILANG_ENGLISH, &owner,
                    [&pending](Box& b) {
                      pending = b.HasTimer(MessageBoxWnd::TIMER_AUTO_CONFIRM);
                      b.ClickControl("btn_no");
                    }),
                2);
      EXPECT_FALSE(pending);
      continue;
    }
    // Nobody clicks: the box answers Yes by itself.
    EXPECT_EQ(Run(static_cast<EnumMsgType>(type), ui::UILANG_ENGLISH, &owner, nullptr), 1);
    kit::PumpPending();
    const bool discards = type == MSG_INSTALL_TIMEOUT || type == MSG_MD5_FAIL;
    EXPECT_EQ(owner.Count(UM_DISCARD_PACKAGE), discards ? 1 : 0);
  }

  // The main window's way in: logged with the type, answered by AutoRun.
  EXPECT_EQ(ShowMessageBoxWnd(MSG_NO_ENOUGH_SPACE, ui::UILANG_ENGLISH, nullptr), 1);
  EXPECT_EQ(ShowMessageBoxWnd(static_cast<EnumMsgType>(12), ui::UILANG_ENGLISH, nullptr), 1);
  const auto lines = vqtest::TheSandbox().LogMessages(" ShowMsgBox: ");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], " ShowMsgBox: 11");
  EXPECT_EQ(lines.back(), " ShowMsgBox: 12");
  kit::PumpPending();
}

TEST_F(MessageBoxWndTest, AMinimisedOwnerComesBackAndTheBoxCentresOnIt) {
  OwnerWindow owner;
  ASSERT_TRUE(owner.Open());
  owner.MoveWindow(100, 50, 650, 560);
  owner.Minimize();
  ASSERT_TRUE(owner.IsMinimized());
  bool ownerMinimised = true;
  kit::Rect boxRect;
  EXPECT_EQ(Run(MSG_CANCEL, ui::UILANG_ENGLISH, &owner,
                [&](Box& b) {
                  ownerMinimised = owner.IsMinimized();
                  boxRect = b.GetWindowRect();
                  b.ClickControl("btn_no");
                }),
            2);
  EXPECT_FALSE(ownerMinimised);
  const kit::Rect o = owner.GetWindowRect();
  EXPECT_EQ(boxRect.left, o.left + (o.Width() - 500) / 2);
  EXPECT_EQ(boxRect.top, o.top + (o.Height() - 190) / 2);
  EXPECT_TRUE(owner.IsWindowVisible());
}

TEST_F(MessageBoxWndTest, ABoxInJapaneseShowsJapaneseTexts) {
  Seen seen;
  std::string closeTip;
  EXPECT_EQ(Run(MSG_CANCEL, ui::UILANG_JAPANESE, nullptr,
                [&seen, &closeTip](Box& b) {
                  seen = Look(b);
                  closeTip = b.FindControl("closebtn")->GetToolTip();
                  b.ClickControl("btn_no");
                }),
            2);
  // The close button's tooltip (and so its accessible name) in the box's language.
  EXPECT_EQ(closeTip, ui::LoadLanguageString(ProductSkin(), ui::kInstallPageSection,
                                             "closebtn_tooltip", ui::UILANG_JAPANESE));
  EXPECT_EQ(closeTip, "閉じる");
  auto japanese = [](const char* key) {
    return ui::LoadLanguageString(ProductSkin(), ui::kMessagePageSection, key, ui::UILANG_JAPANESE);
  };
  EXPECT_EQ(seen.describe, japanese("CancelDesText"));
  EXPECT_EQ(seen.yes, japanese("YesText"));
  EXPECT_EQ(seen.no, japanese("NoText"));
  EXPECT_NE(seen.describe, English("CancelDesText"));
  EXPECT_NE(seen.yes, English("YesText"));
  // Japanese script, not a fallback text.
  EXPECT_NE(seen.describe.find("\xE3"), std::string::npos) << seen.describe;
}

// An Arabic box is mirrored: the close button on the left, Yes to the right of No; the buttons
// still answer where they are drawn. An English box keeps the left-to-right order.
TEST_F(MessageBoxWndTest, AnArabicBoxIsMirrored) {
  for (int language : {ui::UILANG_ENGLISH, ui::UILANG_ARABIC}) {
    SCOPED_TRACE(language);
    const bool rtl = language == ui::UILANG_ARABIC;
    kit::Rect yes, no, close;
    bool mirrored = !rtl;
    EXPECT_EQ(Run(MSG_CANCEL, language, nullptr,
                  [&](Box& b) {
                    mirrored = b.GetPaintManager().IsRightToLeft();
                    b.GetPaintManager().LayoutIfNeeded();
                    yes = b.FindControl("btn_yes")->GetPos();
                    no = b.FindControl("btn_no")->GetPos();
                    close = b.FindControl("closebtn")->GetPos();
                    b.ClickControl("btn_yes");
                  }),
              1);
    EXPECT_EQ(mirrored, rtl);
    EXPECT_EQ(yes.left > no.left, rtl);
    EXPECT_EQ(close.left < 100, rtl);
  }
}

}  // namespace
