/*
 * Builds the accessible tree of a window from its controls and runs the actions that assistive
 * technologies ask for. DescribeContent settles the layout and lets a Describer walk the control
 * tree, turning controls into nodes, passing through containers without a role and sorting
 * siblings into reading order. The result is a snapshot that holds copied facts plus control
 * pointers as keys. DoAccessibleAction therefore describes the window again and looks the key up
 * there before it touches the control.
 */
#include "kit/Accessible.h"

#include <algorithm>

#include "kit/Button.h"
#include "kit/Combo.h"
#include "kit/Containers.h"
#include "kit/Edit.h"
#include "kit/Label.h"
#include "kit/Markup.h"
#include "kit/PaintManager.h"
#include "kit/Progress.h"
#include "kit/RichEdit.h"
#include "kit/WindowImplBase.h"

namespace kit {
namespace {

// Blank text comes back empty, which lets callers test for empty and fall through to the next
// source of a name.
std::string Trim(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The text a control shows, markup removed.
std::string ShownText(Control* c) {
  if (auto* l = dynamic_cast<Label*>(c)) return l->GetPlainText();
  return c->GetText();
}

class Describer {
 public:
  // The window area is read once here, so the layout must be settled before a Describer is made.
  Describer(PaintManager& pm, const AccessibleOptions& options)
      : pm_(pm), options_(options), area_{0, 0, pm.GetSize().cx, pm.GetSize().cy} {}

  // Appends the nodes of c (or of its children when c has no role) to out.
  void Add(Control* c, std::vector<AccessibleNode>& out) {
    // A hidden control drops out with its whole subtree, since its children are not visited.
    if (c == nullptr || !c->IsVisible()) return;
    if (auto* tabs = dynamic_cast<TabLayout*>(c)) return AddTabs(tabs, out);
    if (auto* combo = dynamic_cast<Combo*>(c)) return AddCombo(combo, out);
    // A List converts to Container, so it must be tested before the Container branch, which would
    // pass the items up and lose the list node itself.
    if (auto* list = dynamic_cast<List*>(c)) {
      AccessibleNode n = Node(c, AccessibleRole::List);
      n.states.focusable = true;
      AddChildren(list, n.children);
      return out.push_back(std::move(n));
    }
    // No node is made for a plain container: its children, already sorted among themselves, go
    // straight into the caller's list.
    if (auto* box = dynamic_cast<Container*>(c)) return AddChildren(box, out);
    if (auto* p = dynamic_cast<Progress*>(c)) {
      AccessibleNode n = Node(c, AccessibleRole::ProgressBar);
      n.has_value = true;
      n.value = p->GetValue();
      n.minimum = p->GetMinValue();
      n.maximum = p->GetMaxValue();
      return out.push_back(std::move(n));
    }
    if (auto* check = dynamic_cast<CheckBox*>(c)) {
      AccessibleNode n = Node(c, AccessibleRole::CheckBox);
      n.states.checkable = true;
      n.states.checked = check->IsChecked();
      n.actions = {"toggle"};
      return out.push_back(std::move(n));
    }
    if (auto* option = dynamic_cast<Option*>(c)) {
      AccessibleNode n = Node(c, AccessibleRole::RadioButton);
      n.states.checkable = true;
      n.states.checked = option->IsSelected();
      n.actions = {"toggle"};
      return out.push_back(std::move(n));
    }
    if (auto* button = dynamic_cast<Button*>(c)) {
      AccessibleNode n = Node(c, AccessibleRole::PushButton);
      n.actions = {"press"};
      n.states.expandable = button->IsExpandable();
      // IsOpen counts only for a button that can expand, so expanded is not reported without
      // expandable.
      n.states.expanded = button->IsExpandable() && button->IsOpen();
      return out.push_back(std::move(n));
    }
    if (auto* edit = dynamic_cast<Edit*>(c)) {
      // Leaves before a node is made, so a host with native entries does not present the same edit
      // twice.
      if (options_.skip_edits) return;
      AccessibleNode n = Node(c, AccessibleRole::Entry);
      // A password edit gives empty text, so its content does not reach the accessible tree.
      n.text = edit->IsPassword() ? std::string() : edit->GetText();
      n.states.editable = !edit->IsReadOnly();
      return out.push_back(std::move(n));
    }
    if (auto* rich = dynamic_cast<RichEdit*>(c)) {
      AccessibleNode n = Node(c, AccessibleRole::Text);
      n.text = rich->GetPlainText();
      n.states.multi_line = true;
      n.states.editable = rich->AcceptsText();
      return out.push_back(std::move(n));
    }
    if (auto* text = dynamic_cast<Text*>(c)) return AddText(text, out);
    if (auto* item = dynamic_cast<ListLabelElement*>(c)) {
      AccessibleNode n = Node(c, AccessibleRole::ListItem);
      n.states.selectable = true;
      n.states.selected = item->IsSelected();
      return out.push_back(std::move(n));
    }
    if (auto* label = dynamic_cast<Label*>(c)) {
      AccessibleNode n = Node(c, AccessibleRole::Label);
      n.text = label->GetPlainText();
      // A blank label is mere spacing and is left out, unless the skin gave it an accessible name.
      if (Trim(n.text).empty() && c->GetAccessibleName().empty()) return;
      return out.push_back(std::move(n));
    }
    // A plain control is a picture; it counts only when the skin names it.
    if (!c->GetAccessibleName().empty()) out.push_back(Node(c, AccessibleRole::Image));
  }

  void AddChildren(Container* box, std::vector<AccessibleNode>& out) {
    // Collected apart from out, so that sorting moves this container's children only and leaves
    // nodes already added by the caller in place.
    std::vector<AccessibleNode> kids;
    for (int i = 0; i < box->GetCount(); ++i) {
      Control* child = box->GetItemAt(i);
      // The container has its own say through IsChildShown, in addition to the child's visible
      // flag that Add tests.
      if (child != nullptr && box->IsChildShown(child)) Add(child, kids);
    }
    SortVisually(kids, pm_.IsRightToLeft());
    for (auto& k : kids) out.push_back(std::move(k));
  }

 private:
  AccessibleNode Node(Control* c, AccessibleRole role) {
    AccessibleNode n;
    // Part -1 stands for the control itself; links and combo items use their index from 0, so the
    // keys under one control stay distinct.
    n.key = AccessibleKey{c, -1};
    n.role = role;
    n.name = AccessibleName(c);
    n.description = c->GetAccessibleDescription();
    n.rect = c->GetPos();
    // A node is enabled only if the window, the control and its whole parent chain are. An enabled
    // button in a disabled panel is thus reported as disabled, and DoAccessibleAction refuses it.
    bool enabled = options_.window_enabled;
    for (Control* p = c; p != nullptr; p = p->GetParent()) enabled = enabled && p->IsEnabled();
    n.states.enabled = enabled;
    n.states.visible = true;
    // Touching the window area is enough: in a window 600 wide, a control from x 590 to 700 at a
    // visible height still counts as showing.
    n.states.showing = !n.rect.Intersect(area_).Empty();
    n.states.focusable = c->IsFocusable();
    n.states.focused = c->IsFocusable() && pm_.GetFocus() == c;
    return n;
  }

  void AddTabs(TabLayout* tabs, std::vector<AccessibleNode>& out) {
    AccessibleNode list = Node(tabs, AccessibleRole::PageTabList);
    // Only the current page is described. With no current page, or a hidden one, the tab list is
    // added without children.
    Control* page = tabs->GetItemAt(tabs->GetCurSel());
    if (page != nullptr && page->IsVisible()) {
      AccessibleNode tab = Node(page, AccessibleRole::PageTab);
      tab.states.selectable = true;
      tab.states.selected = true;
      // The tab node already stands for the page, so a container page contributes its children
      // directly.
      if (auto* box = dynamic_cast<Container*>(page)) AddChildren(box, tab.children);
      else Add(page, tab.children);
      list.children.push_back(std::move(tab));
    }
    out.push_back(std::move(list));
  }

  void AddCombo(Combo* combo, std::vector<AccessibleNode>& out) {
    AccessibleNode n = Node(combo, AccessibleRole::ComboBox);
    n.text = Trim(combo->GetText());
    n.actions = {"press"};
    for (int i = 0; i < combo->GetCount(); ++i) {
      ListLabelElement* item = combo->GetItem(i);
      if (item == nullptr || !item->IsVisible()) continue;
      AccessibleNode it;
      // The key is the combo plus the item's own index, not its place among the children: with
      // item 1 of three hidden, the parts are 0 and 2. SelectComboItem later receives this part as
      // the item to choose.
      it.key = AccessibleKey{combo, i};
      it.role = AccessibleRole::MenuItem;
      // An item's tooltip wins over its text when it has one.
      it.name = Trim(item->GetToolTip().empty() ? item->GetText() : item->GetToolTip());
      it.states.enabled = n.states.enabled;
      // Items are listed while the combo is closed too, but they count as showing only when it is
      // dropped.
      it.states.showing = combo->IsDropped();
      it.states.selectable = true;
      it.states.selected = i == combo->GetCurSel();
      it.actions = {"click"};
      // Items carry the combo's own rectangle. It is the same for all of them, so they are left in
      // index order and not sorted.
      it.rect = combo->GetPos();
      n.children.push_back(std::move(it));
    }
    out.push_back(std::move(n));
  }

  void AddText(Text* text, std::vector<AccessibleNode>& out) {
    AccessibleNode n = Node(text, AccessibleRole::Label);
    n.text = text->GetPlainText();
    // Focus inside a text belongs to a link. The text node gives up its focused and focusable
    // states, and the link that GetFocusLink names carries the focus instead.
    n.states.focused = false;
    int links = text->LinkCount();
    for (int i = 0; i < links; ++i) {
      AccessibleNode l;
      l.key = AccessibleKey{text, i};
      l.role = AccessibleRole::Link;
      l.name = Trim(text->LinkText(i));
      l.states.enabled = n.states.enabled;
      l.states.showing = n.states.showing;
      l.states.focusable = true;
      l.states.focused = pm_.GetFocus() == text && text->GetFocusLink() == i;
      l.actions = {"click"};
      Rect box = text->LinkBox(i);
      // A link without a box of its own falls back to the rectangle of the whole text.
      l.rect = box.Empty() ? text->GetPos() : box;
      n.children.push_back(std::move(l));
    }
    n.states.focusable = false;
    if (Trim(n.text).empty() && n.name.empty()) return;
    out.push_back(std::move(n));
  }

  // Rows top to bottom, in reading order within a row (right to left in a mirrored window), as
  // the Tab order goes: a row takes the nodes that start above the middle of its first node.
  static void SortVisually(std::vector<AccessibleNode>& nodes, bool rtl) {
    // Sorting by top edge first puts the rows in order; stable sorting keeps the child order among
    // equals.
    std::stable_sort(
        nodes.begin(), nodes.end(),
        [](const AccessibleNode& a, const AccessibleNode& b) { return a.rect.top < b.rect.top; });
    // Splits the sorted nodes into rows. If the first node spans 100 to 120, its middle is 110:
    // nodes starting at 100 to 109 join its row, and one starting at 110 opens the next. The first
    // node itself is always taken, so the loop advances even for an empty rectangle.
    for (size_t i = 0; i < nodes.size();) {
      int middle = nodes[i].rect.Center().y;
      size_t j = i + 1;
      while (j < nodes.size() && nodes[j].rect.top < middle) ++j;
      std::stable_sort(nodes.begin() + static_cast<std::ptrdiff_t>(i),
                       nodes.begin() + static_cast<std::ptrdiff_t>(j),
                       [rtl](const AccessibleNode& a, const AccessibleNode& b) {
                         // A mirrored window reads from the right, so the right edges are compared
                         // there, largest first.
                         return rtl ? a.rect.right > b.rect.right : a.rect.left < b.rect.left;
                       });
      i = j;
    }
  }

  PaintManager& pm_;
  AccessibleOptions options_;
  Rect area_;
};

}  // namespace

const char* AccessibleRoleName(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::Window: return "frame";
    case AccessibleRole::Dialog: return "dialog";
    case AccessibleRole::PushButton: return "push button";
    case AccessibleRole::RadioButton: return "radio button";
    case AccessibleRole::CheckBox: return "check box";
    case AccessibleRole::ComboBox: return "combo box";
    case AccessibleRole::MenuItem: return "menu item";
    case AccessibleRole::Entry: return "entry";
    case AccessibleRole::Label: return "label";
    case AccessibleRole::Link: return "link";
    case AccessibleRole::Text: return "text";
    case AccessibleRole::ProgressBar: return "progress bar";
    case AccessibleRole::PageTabList: return "page tab list";
    case AccessibleRole::PageTab: return "page tab";
    case AccessibleRole::Image: return "image";
    case AccessibleRole::List: return "list";
    case AccessibleRole::ListItem: return "list item";
  }
  return "unknown";
}

// Tries the sources from most to least explicit and returns the first that gives text; an empty
// result means that the control has no name.
std::string AccessibleName(Control* c) {
  if (c == nullptr) return {};
  if (!c->GetAccessibleName().empty()) return c->GetAccessibleName();
  // The manager is needed to look up the label. A label that is missing, blank or the control
  // itself is passed over and the search goes on.
  if (!c->GetLabelledBy().empty() && c->GetManager() != nullptr) {
    Control* label = c->GetManager()->FindControl(c->GetLabelledBy());
    if (label != nullptr && label != c) {
      std::string t = Trim(ShownText(label));
      if (!t.empty()) return t;
    }
  }
  // Containers (tab pages) have no text of their own worth reading.
  if (dynamic_cast<Container*>(c) != nullptr && dynamic_cast<Combo*>(c) == nullptr)
    return Trim(c->GetToolTip());
  // What a box holds (an edit's text, a combo's choice) is its value, not its name.
  bool holds_value = dynamic_cast<Combo*>(c) != nullptr || dynamic_cast<Edit*>(c) != nullptr ||
                     dynamic_cast<RichEdit*>(c) != nullptr || dynamic_cast<Progress*>(c) != nullptr;
  // A box that holds a value skips its own text, so an edit containing "abc" is not named "abc";
  // its tooltip is used instead.
  std::string t = holds_value ? std::string() : Trim(ShownText(c));
  if (!t.empty()) return t;
  return Trim(c->GetToolTip());
}

std::vector<AccessibleNode> DescribeContent(PaintManager& pm, const AccessibleOptions& options) {
  std::vector<AccessibleNode> out;
  // Must come before the Describer is made: it reads the window size, and the nodes copy control
  // rectangles that would otherwise be out of date.
  pm.LayoutIfNeeded();
  Control* root = pm.Root();
  if (root == nullptr || !root->IsVisible()) return out;
  Describer d(pm, options);
  d.Add(root, out);
  return out;
}

const AccessibleNode* FindAccessibleNode(const std::vector<AccessibleNode>& nodes,
                                         const AccessibleKey& key) {
  // Searches depth first. The result points into the given vectors and is valid only while they
  // live unchanged.
  for (const AccessibleNode& n : nodes) {
    if (n.key == key) return &n;
    if (const AccessibleNode* found = FindAccessibleNode(n.children, key)) return found;
  }
  return nullptr;
}

bool DoAccessibleAction(WindowImplBase& window, const AccessibleKey& key, int index) {
  if (!window.IsWindow() || !window.IsWindowEnabled()) return false;
  // The caller's key may hold a pointer to a control that no longer exists, so it is only compared
  // with the keys of a fresh description and not followed. The default options include edits and
  // assume an enabled window, which was tested just above.
  std::vector<AccessibleNode> nodes = DescribeContent(window.GetPaintManager());
  const AccessibleNode* node = FindAccessibleNode(nodes, key);
  if (node == nullptr || index < 0 || static_cast<size_t>(index) >= node->actions.size() ||
      !node->states.enabled)
    return false;
  // The key's control is alive: the description above found it in the window's tree.
  auto* c = const_cast<Control*>(key.control);
  switch (node->role) {
    // For combo items and links the key's control is the owning combo or text, and the part
    // selects the item or link in it.
    case AccessibleRole::MenuItem: return window.SelectComboItem(dynamic_cast<Combo*>(c), key.part);
    case AccessibleRole::Link: {
      auto* t = dynamic_cast<Text*>(c);
      return t != nullptr && window.RunInWindow([t, &key] { return t->ClickLink(key.part); });
    }
    // Nodes that stand for a whole control share one path, so press and toggle both end in
    // Activate.
    default: return window.RunInWindow([c] { return c->Activate(); });
  }
}

}  // namespace kit
