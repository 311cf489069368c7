// The system's own message box: no owner, an empty caption, the text and one OK button. It
// blocks its caller until the user confirms it. With the GTK host it is a GtkMessageDialog; the
// calling thread may be the main thread (a nested loop runs meanwhile, so windows, timers and
// posted messages go on) or any other thread (the dialog is shown by the main loop, which must
// keep running, and the caller waits for the answer). With the offscreen host the text is only
// logged and the call returns at once.
#pragma once

#include <functional>
#include <string>

namespace kit {

// Shows `text` (UTF-8, shown as it is, never as markup or a format) and returns once it is
// confirmed. Every text is logged as " System message: " and the text.
void ShowSystemMessage(const std::string& text);

// Sees every text ShowSystemMessage is given, on the calling thread, before it is shown (tests
// count and read them). Must be safe to call from any thread. An empty function removes it.
using SystemMessageObserver = std::function<void(const std::string& text)>;
void SetSystemMessageObserver(SystemMessageObserver observer);

}  // namespace kit
