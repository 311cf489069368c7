// The installer's own modal message box, drawn from the skin. Its kind (EnumMsgType) chooses
// the layout, the icon, the texts of the "message_page" section of the box's language file and
// whether the second button shows. Results: 1 for btn_yes, 2 for btn_no and closebtn.
//
//   int answer = ShowMessageBoxWnd(MSG_CANCEL, m_nLanguage, this);  // main thread
//
// A box lives on the heap from construction to the end of its modal loop and deletes itself
// when its window is gone. It runs on the main thread; its owner may be any kit window, or none.
#pragma once

#include <cstdint>
#include <string>

#include "install/InstallMessages.h"
#include "kit/WindowImplBase.h"

// Waits of the message box. The default is the production value; tests shorten it.
struct MessageBoxOptions {
  unsigned autoConfirmMs = 1000;  // AutoRun: a single-button box confirms itself after this
};

MessageBoxOptions GetMessageBoxOptions();
void SetMessageBoxOptions(const MessageBoxOptions& options);

class MessageBoxWnd : public kit::WindowImplBase {
 public:
  static constexpr uintptr_t TIMER_AUTO_CONFIRM = 777;

  // type: any value; one outside 0-13 is taken as MSG_FINISH. language: a UiLanguage value.
  MessageBoxWnd(EnumMsgType type, int language);

  std::string GetWindowClassName() const override { return "MESSAGEBOX_UI_Frame"; }
  // Redraw on horizontal and vertical resize, double clicks, save bits.
  uint32_t GetClassStyle() const override { return 2059; }
  std::string GetSkinFolder() override { return "skin\\"; }
  // "MessageBox_down.xml" for MSG_NET_FRAMEWORK, "MessageBox.xml" for every other kind.
  std::string GetSkinFile() override;
  kit::ResourceType GetResourceType() const override { return kit::ResourceType::ZipResource; }
  int GetResourceID() const override { return 138; }

  int64_t HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
  int64_t OnClose(uint32_t msg, uintptr_t wparam, intptr_t lparam, bool& handled) override;
  // The kit's handling, then the box deletes itself.
  void OnFinalMessage() override;
  void InitWindow() override;
  void OnClick(kit::Notification& msg) override;

  // Creates the box for owner (may be null), restores the owner (a minimised main window comes
  // back), centres and shows the box and runs its modal loop. Returns the result code, or -1
  // when the window could not be created (the box is deleted then as well). The box may be gone
  // when this returns.
  int Show(kit::WindowImplBase* owner);

  EnumMsgType GetType() const { return m_nType; }
  int GetLanguage() const { return m_nLanguage; }

 private:
  void OnHeaderClick(kit::Notification&) {}
  // Sets icon, texts and the second button from the language file.
  void ApplyLanguage();
  // closebtn, or any other close that is not a button's: types 6 and 7 discard the package.
  void CloseAsCancel();
  void PostToOwner(uint32_t msg);

  EnumMsgType m_nType;
  int m_nLanguage;
  kit::WindowHandle m_hOwner = 0;
  kit::Control* m_pCloseBtn = nullptr;
  kit::Control* m_pMinBtn = nullptr;
  kit::Control* m_pYesBtn = nullptr;
  kit::Control* m_pNoBtn = nullptr;
  kit::Control* m_pDescribe = nullptr;
  kit::Control* m_pQuestion = nullptr;
  kit::Control* m_pIcon = nullptr;
};

// Logs " ShowMsgBox: " with the type number, creates a box of that type and language on the
// heap and shows it with owner (may be null). Returns the box's result code.
int ShowMessageBoxWnd(EnumMsgType type, int language, kit::WindowImplBase* owner);
