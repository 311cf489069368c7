// What assistive technologies see of a window: a tree of accessible nodes built from the shown
// controls, each with a role, a name, states, actions and its rectangle. This part knows no
// toolkit; the GTK host hands the tree to ATK (AccessibleAtk.cpp), and tests read it directly.
//
// Which controls appear: every shown control with a role (buttons, options, check boxes, combos
// and their visible items, edits, labels with text, texts and their links, rich edits, progress
// bars, tab layouts and their selected page, pictures that have an accessible name). Containers
// without a role pass their children up to the nearest node. Names come from the attribute
// accessiblename, then the text of the control named by labelledby, then the control's own text,
// then its tooltip.
#pragma once

#include <string>
#include <vector>

#include "kit/Geometry.h"

namespace kit {

class Control;
class PaintManager;
class WindowImplBase;

enum class AccessibleRole {
  Window,
  Dialog,
  PushButton,
  RadioButton,
  CheckBox,
  ComboBox,
  MenuItem,
  Entry,
  Label,
  Link,
  Text,
  ProgressBar,
  PageTabList,
  PageTab,
  Image,
  List,
  ListItem,
};

// The role's name as AT-SPI spells it ("push button", "check box"...).
const char* AccessibleRoleName(AccessibleRole role);

struct AccessibleStates {
  bool enabled = true;
  bool visible = true;
  bool showing = true;  // inside the window's area
  bool focusable = false;
  bool focused = false;
  bool checkable = false;
  bool checked = false;
  bool selectable = false;
  bool selected = false;
  bool editable = false;
  bool multi_line = false;
  bool expandable = false;  // a button that opens a panel
  bool expanded = false;
  bool operator==(const AccessibleStates&) const = default;
};

// A node identifies itself by its control and, for a link, the link's index in the text.
struct AccessibleKey {
  const Control* control = nullptr;
  int part = -1;  // link or item index; -1 for the control itself
  bool operator==(const AccessibleKey&) const = default;
  bool operator<(const AccessibleKey& o) const {
    return control != o.control ? control < o.control : part < o.part;
  }
};

// What a node says of itself; its children are not part of it.
struct AccessibleFacts {
  AccessibleKey key;
  AccessibleRole role = AccessibleRole::Label;
  std::string name;
  std::string description;  // the control's accessibledescription
  std::string text;         // the full text of labels, texts and edits
  AccessibleStates states;
  std::vector<std::string> actions;  // "press", "toggle", "click"
  Rect rect;                         // window pixels
  bool has_value = false;            // progress bars
  double value = 0, minimum = 0, maximum = 0;
};

struct AccessibleNode : AccessibleFacts {
  std::vector<AccessibleNode> children;
};

struct AccessibleOptions {
  // Edits a host shows as native entries are left to the native entry's own accessible object.
  bool skip_edits = false;
  // Whether the window itself is enabled (a window under a modal box is not).
  bool window_enabled = true;
};

// The accessible nodes of a window's content (the window node's children), in visual order.
std::vector<AccessibleNode> DescribeContent(PaintManager& pm,
                                            const AccessibleOptions& options = {});
// The name assistive technologies read for a control (see the rules above).
std::string AccessibleName(Control* c);
// Looks a node up by key in a described tree; null when it is not there.
const AccessibleNode* FindAccessibleNode(const std::vector<AccessibleNode>& nodes,
                                         const AccessibleKey& key);
// Runs action `index` of the node `key` as the user's input would: a press clicks a button, a
// toggle flips a check box, a click on a combo item selects it and on a link follows it. False
// when the node is gone, hidden, disabled or has no such action, or the window is disabled.
bool DoAccessibleAction(WindowImplBase& window, const AccessibleKey& key, int index);

}  // namespace kit
