// The main window's manifest: every control the program finds by name in the main layout, the
// kit class it needs, the window member that keeps it, whether a skin must have it, and the page
// it lives on; and the pages of the window's three tabs by name. The window looks its controls up
// from this table and the skin check holds a skin to the same table, so the two cannot drift.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kit {
class Control;
}

namespace ui {

class InstallUIMainWnd;

// A page of one of the main window's tabs: the tab's control name and the page's index.
struct WindowPage {
  std::string_view tab;
  int index;
};

// main_tablayout: the setting page (setup form or finish form above, licence or settings panel
// below), the running page, and the hidden data page (licence texts, embedded configuration).
inline constexpr WindowPage kSettingPage = {"main_tablayout", 0};
inline constexpr WindowPage kRunningPage = {"main_tablayout", 1};
inline constexpr WindowPage kDataPage = {"main_tablayout", 2};
// page_layout, on the setting page: the setup form (Install) or the finish form (start, retry).
inline constexpr WindowPage kSetupForm = {"page_layout", 0};
inline constexpr WindowPage kFinishForm = {"page_layout", 1};
// set_layout, below the form: the licence panel and the settings panel.
inline constexpr WindowPage kLicencePanel = {"set_layout", 0};
inline constexpr WindowPage kSettingsPanel = {"set_layout", 1};
// No particular page.
inline constexpr WindowPage kAnyPage = {"", -1};

enum class Need : bool { kOptional = false, kRequired = true };

struct WindowControl {
  std::string name;
  std::string_view kitClass;  // the class the program needs; "" when any class does
  Need need;                  // a skin without a required control fails the skin check
  WindowPage page;            // where the control must be; kAnyPage when anywhere
  // Stores the control in the window's member, or null when the control is not of the member's
  // class (then false); null for a control the program finds by name where it uses it.
  bool (*keep)(InstallUIMainWnd& window, kit::Control* control) = nullptr;
};

// The rows, in look-up order: the fixed ones, then the licence control of every language of the
// registry (settings/Languages.h).
std::vector<WindowControl> MainWindowManifest();

}  // namespace ui
