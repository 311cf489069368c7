// Handing things to the desktop.
#pragma once

#include <string>

namespace platform {

// True for the URLs OpenUrl hands on: "http://" or "https://" (any case) followed by a host,
// without blanks or control characters. Everything else (file:, javascript:, ftp:, data:,
// relative paths ...) is refused.
bool IsOpenableUrl(const std::string& url);

// Opens an http(s) URL in the user's browser (xdg-open, else gio open). Any other scheme is
// refused. True when the opener started. $VQ_URL_OPENER names another opener program (tests).
// The URL is the opener's one argument (no shell). As root on behalf of a desktop user
// (PKEXEC_UID/SUDO_UID) the opener runs as that user. The opener is not waited for.
bool OpenUrl(const std::string& url);

// Shows a file selected in the desktop file manager (FileManager1.ShowItems), else opens its
// folder (or the folder itself) with the same opener as OpenUrl. True when something was started.
bool ShowInFileManager(const std::string& path);

}  // namespace platform
