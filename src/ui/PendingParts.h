// Stand-ins until the message boxes, the start window, the slide animator and the log upload
// land in this folder.
#pragma once
#include <cstdlib>
#include <string>
#include "install/InstallMessages.h"
#include "kit/PaintManager.h"
#include "kit/WindowImplBase.h"
#include "logging/Logging.h"
namespace ui {
inline void RunStartWindow(int, const std::string&, const std::string&, const std::string&, int,
                           int) {}
inline void ShowSystemMessageText(const std::string& text) { VQ_LOG << " message: " << text; }
inline int ShowMessageBoxWnd(EnumMsgType type, int, kit::WindowImplBase*) {
  VQ_LOG << " ShowMsgBox: " << static_cast<int>(type);
  return 1;
}
inline void RunCrashTest() { std::abort(); }
}  // namespace ui
