// Handing things to the desktop.
#pragma once

#include <string>

namespace platform {

// Opens an http(s) URL in the user's browser (xdg-open, else gio open). Any other scheme is
// refused. True when the opener started. $VQ_URL_OPENER names another opener program (tests).
bool OpenUrl(const std::string& url);

// Shows a file selected in the desktop file manager (FileManager1.ShowItems), else opens its
// folder. True when something was started.
bool ShowInFileManager(const std::string& path);

}  // namespace platform
