// The desktop's folder chooser. With the GTK host it is GTK's own dialog in folder mode, modal
// for the owner and transient for it (centred on it, a size that suits a small installer
// window), with the caller's title and button labels; with the offscreen host (tests, headless
// runs) a handler installed by the program or the test answers, and without one the choice is
// cancelled.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kit {

class WindowImplBase;

// What the chooser says: its title (what the folder is for) and its two buttons; empty labels
// keep GTK's own ("Select", "Cancel").
struct FolderPickerTexts {
  std::string title;
  std::string accept;
  std::string cancel;
};

// Asks for a folder; nullopt when the user cancels (or nothing can ask). Main thread.
std::optional<std::string> PickFolder(WindowImplBase* owner, const FolderPickerTexts& texts,
                                      const std::string& initial_folder);

// The chooser's size at most (layout pixels); smaller on a smaller screen.
inline constexpr int kFolderPickerWidth = 760;
inline constexpr int kFolderPickerHeight = 520;

// Answers PickFolder with the offscreen host (null removes it). Main thread.
using FolderPickerHandler = std::function<std::optional<std::string>(const std::string& initial)>;
void SetFolderPickerHandler(FolderPickerHandler handler);

}  // namespace kit
