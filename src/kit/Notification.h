// A notification a control raises towards its window: "click", "link", "itemselect",
// "selectchanged", "headerclick", "itemactivate", "setfocus", "killfocus", "textchanged",
// "scroll", "windowinit".
#pragma once

#include <cstdint>
#include <string>

#include "kit/Geometry.h"

namespace kit {

class Control;

struct Notification {
  std::string type;
  Control* sender = nullptr;
  uintptr_t wparam = 0;  // "link": link index; "itemselect": new index
  intptr_t lparam = 0;   // "itemselect": previous index
  std::string value;     // "link": the link's target text
  Point point;           // mouse position when raised by the mouse
  bool synthesised = false;
};

// Input as the hosts deliver it to a window (window pixel coordinates).
enum class Key {
  None,
  Tab,
  Enter,
  Escape,
  Space,
  Backspace,
  Delete,
  Left,
  Right,
  Up,
  Down,
  Home,
  End
};

struct InputEvent {
  enum class Type {
    MouseMove,
    MouseLeave,
    ButtonDown,
    ButtonUp,
    DoubleClick,
    Scroll,
    KeyDown,
    Char,
    SetFocus,
    KillFocus,
    MouseEnter
  };
  Type type = Type::MouseMove;
  Point point;
  Key key = Key::None;
  bool shift = false;
  std::string text;  // Char: UTF-8 text typed
  int scroll = 0;    // Scroll: lines, positive is down
};

}  // namespace kit
