#include "ui/MessageBoxWnd.h"

#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>

#include "kit/MessageLoop.h"
#include "kit/Resources.h"
#include "logging/Logging.h"
#include "settings/LocalSettings.h"
#include "ui/LanguageFile.h"
#include "ui/PageShots.h"
#include "ui/ProductName.h"
#include "settings/Languages.h"
#include "ui/UiLanguage.h"

namespace {

// Guards g_options; both accessors copy the whole struct under it, so no caller holds a reference
// into the shared value.
std::mutex g_optionsMutex;
MessageBoxOptions g_options;

constexpr char kHelpIcon[] = "skin\\message_help.png";
constexpr char kExclamationIcon[] = "skin\\message_exclamation.png";

// What a kind of box shows. A null icon keeps the layout's; a null key leaves the text empty
// ("" is set); the keys are keys of the "message_page" section.
struct BoxRow {
  const char* icon;
  const char* describe;
  const char* question;
  const char* yes;
  const char* no;
  // False hides btn_no; true leaves the visibility the layout gave it and does not force it on.
  bool showNo;
};

// Indexed by EnumMsgType; MSG_NET_FRAMEWORK (5) keeps its layout and is never looked up.
constexpr BoxRow kBoxRows[] = {
    {kHelpIcon, "ReplaceDesText", "ReplaceQueText", "ReplaceText", "CancelText", true},
    {nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {kHelpIcon, "CancelDesText", "CancelQueText", "YesText", "NoText", true},
    {kHelpIcon, "AppExistDesText", "AppExistQueText", "OkButtonText", "NoText", false},
    {kExclamationIcon, "PathErrorDesText", nullptr, "OkButtonText", nullptr, false},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
    {kExclamationIcon, "InstallRunTimeOutDesText", "InstallRunTimeOutQueText", "ConfirmText",
     "CancelText", false},
    {kExclamationIcon, "MD5FailDesText", "MD5FailQueText", "ConfirmText", "CancelText", false},
    {kExclamationIcon, "UrlFailDexText", "UrlFailQueText", "ConfirmText", "CancelText", false},
    {kExclamationIcon, "InternetFailDesText", "InternetFailQueText", "ConfirmText", "CancelText",
     false},
    {kExclamationIcon, "InternetTimeoutDesText", "InternetTimeoutQueText", "ConfirmText",
     "CancelText", false},
    {kExclamationIcon, "NoEnoughSpaceDesText", nullptr, "OkButtonText", nullptr, false},
    {kExclamationIcon, "ClickShortcutToLaunchText", nullptr, "ConfirmText", nullptr, false},
    {kExclamationIcon, "NotSupportSystemDesText", nullptr, "OkButtonText", nullptr, false},
};
// Ties the table's length to the last type: value 13 needs 14 rows. Only the count is checked, so
// a row in the wrong place still compiles and shows another type's texts.
static_assert(std::size(kBoxRows) == MSG_NOT_SUPPORT_SYSTEM + 1);

// No bounds check here: the constructor has already forced m_nType into the table's range.
const BoxRow& RowOf(EnumMsgType type) { return kBoxRows[type]; }

// The first match in file order wins. A key present with an empty text returns "", which is then
// set, while nullopt keeps the layout's text.
std::optional<std::string> Find(const ui::LanguageTexts& texts, std::string_view key) {
  for (const auto& [name, text] : texts)
    if (name == key) return text;
  return std::nullopt;
}

}  // namespace

MessageBoxOptions GetMessageBoxOptions() {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  return g_options;
}

void SetMessageBoxOptions(const MessageBoxOptions& options) {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  g_options = options;
}

// An out-of-range type is replaced before anything indexes kBoxRows with it: 14 or -1 becomes
// MSG_FINISH.
MessageBoxWnd::MessageBoxWnd(EnumMsgType type, int language)
    : m_nType(type >= MSG_REPLACE && type <= MSG_NOT_SUPPORT_SYSTEM ? type : MSG_FINISH),
      m_nLanguage(language) {
  BindNotify("click", [this](kit::Notification& msg) { OnClick(msg); });
  BindNotify("headerclick", [this](kit::Notification& msg) { OnHeaderClick(msg); });
}

std::string MessageBoxWnd::GetSkinFile() {
  return m_nType == MSG_NET_FRAMEWORK ? "MessageBox_down.xml" : "MessageBox.xml";
}

void MessageBoxWnd::InitWindow() {
  m_pCloseBtn = FindControl("closebtn");
  m_pMinBtn = FindControl("minbtn");
  m_pYesBtn = FindControl("btn_yes");
  m_pNoBtn = FindControl("btn_no");
  m_pDescribe = FindControl("msg_describe");
  m_pQuestion = FindControl("msg_question");
  m_pIcon = FindControl("iconimage");
  if (kit::Control* title = FindControl("msg_title_text"))
    title->SetText(ui::EmbeddedProductName(GetResourceID()));

  if (m_nType != MSG_NET_FRAMEWORK) ApplyLanguage();

  if (IsAutoRun() && (m_pNoBtn == nullptr || !m_pNoBtn->IsVisible()))
    SetTimer(TIMER_AUTO_CONFIRM, GetMessageBoxOptions().autoConfirmMs);
  ui::RequestPageShot(*this, ui::kShotMessage);
}

void MessageBoxWnd::ApplyLanguage() {
  const ui::LanguageTexts texts = ui::LoadLanguageSection(kit::Resources::Zip(GetResourceID()),
                                                          ui::kMessagePageSection, m_nLanguage);
  // No section (or no file for the language): the layout's icon, texts and buttons stay.
  if (texts.empty()) return;
  GetPaintManager().SetRightToLeft(settings::IsRightToLeftLanguage(m_nLanguage));
  const BoxRow& row = RowOf(m_nType);
  if (row.icon != nullptr && m_pIcon != nullptr) m_pIcon->SetBkImage(row.icon);
  if (!row.showNo && m_pNoBtn != nullptr) m_pNoBtn->SetVisible(false);
  // A key the file lacks leaves the layout's text.
  auto set = [&texts](kit::Control* control, const char* key) {
    if (control == nullptr) return;
    if (key == nullptr) {
      control->SetText("");
      return;
    }
    if (std::optional<std::string> text = Find(texts, key)) control->SetText(*text);
  };
  set(m_pYesBtn, row.yes);
  set(m_pNoBtn, row.no);
  set(m_pDescribe, row.describe);
  set(m_pQuestion, row.question);
  // The title bar's buttons say what they do in the box's language, as the main window's do.
  const std::shared_ptr<const kit::SkinArchive> skin = kit::Resources::Zip(GetResourceID());
  for (kit::Control* button : {m_pCloseBtn, m_pMinBtn}) {
    if (button == nullptr) continue;
    const std::string tip =
        ui::LoadLanguageString(skin, ui::kInstallPageSection,
                               button->GetName() + std::string(ui::kTooltipKeySuffix), m_nLanguage);
    if (!tip.empty()) button->SetToolTip(tip);
  }
}

int64_t MessageBoxWnd::HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (msg == kit::WM_TIMER && wparam == TIMER_AUTO_CONFIRM && IsAutoRun()) {
    // The timer would fire again after each interval, so it is stopped before the click is
    // handled.
    KillTimer(TIMER_AUTO_CONFIRM);
    // The timer takes the same path as a real click, so the extra steps of btn_yes run too, such
    // as discarding the package for types 6 and 7.
    kit::Notification click;
    click.type = "click";
    click.sender = m_pYesBtn;
    click.synthesised = true;
    OnClick(click);
  }
  if (msg == ui::UM_PAGE_SHOT)
    ui::SavePageShot(*this, ui::kShotMessage, {"btn_yes", "btn_no", "closebtn"});
  return WindowImplBase::HandleMessage(msg, wparam, lparam);
}

int64_t MessageBoxWnd::OnClose(uint32_t msg, uintptr_t wparam, intptr_t lparam, bool& handled) {
  // The buttons close with their code; a close without one (the window manager, Alt+F4, the
  // system menu) counts as the title bar's close button.
  if (wparam == 0) {
    // Marks this close as dealt with, since CloseAsCancel starts one with code 2, which is not
    // zero and so is left to the base class.
    handled = true;
    CloseAsCancel();
    return 0;
  }
  return WindowImplBase::OnClose(msg, wparam, lparam, handled);
}

void MessageBoxWnd::OnFinalMessage() {
  WindowImplBase::OnFinalMessage();
  // Has to stay the last statement: no member may be touched after it.
  delete this;
}

void MessageBoxWnd::OnClick(kit::Notification& msg) {
  kit::Control* sender = msg.sender;
  if (sender == nullptr) return;
  if (sender == m_pCloseBtn) {
    CloseAsCancel();
  } else if (sender == m_pMinBtn) {
    SendMessage(kit::WM_SYSCOMMAND, kit::SC_MINIMIZE, 0);
  } else if (sender == m_pYesBtn) {
    if (m_nType == MSG_FINISH || m_nType == MSG_CANCEL) {
      // Box and owner are hidden before the box closes, so neither is on the screen while the
      // caller acts on the result.
      ShowWindow(false, false);
      if (kit::WindowImplBase* owner = kit::detail::LookupWindow(m_hOwner))
        owner->ShowWindow(false, false);
    } else if (m_nType == MSG_INSTALL_TIMEOUT || m_nType == MSG_MD5_FAIL) {
      PostToOwner(UM_DISCARD_PACKAGE);
    }
    Close(1);
  } else if (sender == m_pNoBtn) {
    // btn_no posts nothing, unlike closebtn: for types 6 and 7 only btn_yes and CloseAsCancel
    // discard the package.
    Close(2);
  }
}

void MessageBoxWnd::CloseAsCancel() {
  if (m_nType == MSG_INSTALL_TIMEOUT || m_nType == MSG_MD5_FAIL) PostToOwner(UM_DISCARD_PACKAGE);
  Close(2);
}

void MessageBoxWnd::PostToOwner(uint32_t msg) { kit::PostMessage(m_hOwner, msg, 0, 0); }

int MessageBoxWnd::Show(kit::WindowImplBase* owner) {
  m_hOwner = owner != nullptr ? owner->GetHWND() : 0;
  // A pop-up box; the layout replaces the first size with its own.
  if (!Create(m_hOwner, "MSGUIDemo", 0, 0, 0, 0, 452, 190)) {
    VQ_LOG << " MessageBox not created: " << static_cast<int>(m_nType);
    // No window exists on this path to end the box's life, so it is freed here; nothing after this
    // line may read a member.
    delete this;
    return -1;
  }
  if (owner != nullptr) owner->SendMessage(kit::WM_SYSCOMMAND, kit::SC_RESTORE, 0);
  CenterWindow();
  ShowWindow(true, true);
  return ShowModal();
}

int ShowMessageBoxWnd(EnumMsgType type, int language, kit::WindowImplBase* owner) {
  // Logs the type as passed in: 20 is logged as 20, though the box then runs as MSG_FINISH.
  VQ_LOG << " ShowMsgBox: " << static_cast<int>(type);
  auto* box = new MessageBoxWnd(type, language);
  return box->Show(owner);
}
