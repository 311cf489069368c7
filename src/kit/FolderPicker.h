// The desktop's folder chooser. With the GTK host it is GTK's own dialog in folder mode, modal
// for the owner; with the offscreen host (tests, headless runs) a handler installed by the
// program or the test answers, and without one the choice is cancelled.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kit {

class WindowImplBase;

// Asks for a folder; nullopt when the user cancels (or nothing can ask). Main thread.
std::optional<std::string> PickFolder(WindowImplBase* owner, const std::string& title,
                                      const std::string& initial_folder);

// Answers PickFolder with the offscreen host (null removes it). Main thread.
using FolderPickerHandler = std::function<std::optional<std::string>(const std::string& initial)>;
void SetFolderPickerHandler(FolderPickerHandler handler);

}  // namespace kit
