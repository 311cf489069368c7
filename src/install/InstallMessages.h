// The messages the install flow posts to the main window and the kinds of message box the window
// shows. The values are fixed: other processes' tools and logs know them by number.
#pragma once

#include <cstdint>

// Window messages (WM_USER + 1919 ... WM_USER + 1927). wParam as noted; lParam is always 0.
enum InstallWindowMessage : uint32_t {
  UM_DISCARD_PACKAGE = 2943,     // from the message box: delete the stale package
  UM_DOWNLOAD_FAILED = 2944,     // wParam: the download result, or kNoUsableDownloadUrl
  UM_DOWNLOAD_ONLY_DONE = 2945,  // a package that is not an installer was downloaded
  UM_VERIFY_STARTED = 2946,      // the download finished, verification starts
  UM_INSTALLER_STARTED = 2947,   // the installer process was created
  UM_INSTALL_FAILED = 2948,      // the installer did not end in time
  UM_INSTALL_DONE = 2949,        // the installer finished
  UM_MD5_FAILED = 2950,          // the package signature was rejected
  UM_NO_SPACE = 2951,            // the disk of the package is full
};

// wParam of UM_DOWNLOAD_FAILED when no download ran because the configuration gave no usable
// package address (flow error DL023). The engine never produces this value, so the window
// treats it like any result without a message box of its own (MSG_URL_FAIL).
inline constexpr uintptr_t kNoUsableDownloadUrl = 14;

// Message box kinds, 0 to 13.
enum EnumMsgType : int {
  MSG_REPLACE = 0,
  MSG_FINISH = 1,
  MSG_CANCEL = 2,
  MSG_APP_EXIST = 3,
  MSG_PATH_ERROR = 4,
  MSG_NET_FRAMEWORK = 5,
  MSG_INSTALL_TIMEOUT = 6,
  MSG_MD5_FAIL = 7,
  MSG_URL_FAIL = 8,
  MSG_INTERNET_FAIL = 9,
  MSG_INTERNET_TIMEOUT = 10,
  MSG_NO_ENOUGH_SPACE = 11,
  MSG_CLICK_SHORTCUT = 12,
  MSG_NOT_SUPPORT_SYSTEM = 13,
};
