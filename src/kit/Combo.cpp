/*
 * Lets the user pick one item, either from a closed box that shows only the current choice or from
 * a list whose rows stay in view. In both, cur_ holds the chosen index, -1 for none, and
 * SelectItem moves the mark from the old item to the new one before it sends "itemselect". Keys,
 * wheel steps and typed letters on the box end in SelectItem, while a completed click goes to
 * Activate, which asks the manager's delegate to open the drop-down. Rows of a list take their own
 * mouse events and call back into the parent list, which numbers rows without counting its other
 * children.
 */
#include "kit/Combo.h"

#include <cairo.h>
#include <glib.h>

#include <algorithm>
#include <cstring>

#include "kit/Attributes.h"
#include "kit/PaintManager.h"

namespace kit {

bool ListLabelElement::SetAttribute(std::string_view n, std::string_view v) {
  if (attr::EqualsNoCase(n, "selected")) {
    selected_ = attr::ToBool(v);
    return true;
  }
  return Label::SetAttribute(n, v);
}

// The selected colour is tested first, so a chosen row keeps it under the mouse. The skin's own
// background shows only on a row that is neither chosen nor hot.
void ListLabelElement::PaintBkColor(cairo_t* cr) {
  if (selected_) paint::FillRect(cr, pos_, 0xFFCCE4F7);
  else if (hot_) paint::FillRect(cr, pos_, 0xFFE5F3FB);
  else Label::PaintBkColor(cr);
}

void ListLabelElement::DoEvent(const InputEvent& ev) {
  using T = InputEvent::Type;
  // Null when the parent is not a List, for example for an item of a Combo; presses and double
  // clicks then do nothing.
  auto* list = dynamic_cast<List*>(parent_);
  switch (ev.type) {
    case T::MouseEnter: SetHot(true); break;
    case T::MouseLeave: SetHot(false); break;
    case T::ButtonDown:
      if (list != nullptr && enabled_) list->SelectItem(list->RowIndex(this));
      break;
    case T::DoubleClick:
      if (list != nullptr && enabled_ && manager_ != nullptr)
        manager_->SendNotify(this, "itemactivate");
      break;
    default: Label::DoEvent(ev);
  }
}

bool Combo::SetAttribute(std::string_view n, std::string_view v) {
  std::string name = attr::ToLower(n);
  std::string val(v);
  if (name == "normalimage") normal_ = val;
  else if (name == "hotimage") hot_img_ = val;
  else if (name == "pushedimage") pushed_img_ = val;
  else if (name == "disabledimage") disabled_img_ = val;
  else if (name == "arrowimage") arrow_img_ = val;
  else if (name == "itemtextpadding") item_textpadding_ = attr::ToRect(v);
  else if (name == "selectedid" || name == "cursel") {
    // Stored without a range check and without "itemselect". While no item has this index, GetItem
    // returns null and GetText gives an empty string.
    cur_ = attr::ToInt(v, -1);
  } else if (name == "itembkcolor") list_style_.background = attr::ToColor(v).value_or(0);
  else if (name == "itembordercolor") list_style_.border = attr::ToColor(v).value_or(0);
  else if (name == "itemtextcolor") list_style_.text = attr::ToColor(v).value_or(0);
  else if (name == "itemhotbkcolor") list_style_.hot_background = attr::ToColor(v).value_or(0);
  else if (name == "itemselectedbkcolor")
    list_style_.current_background = attr::ToColor(v).value_or(0);
  else if (name == "itemselectedtextcolor") list_style_.current_text = attr::ToColor(v).value_or(0);
  else if (name == "itemfont") list_style_.font = attr::ToInt(v, -1);
  else if (name == "dropboxsize" || name == "itemalign" || name == "dropbox") {
    // the drop-down's size and alignment are the host's (items follow the window's direction)
  } else return Container::SetAttribute(n, v);
  Invalidate();
  return true;
}

ListLabelElement* Combo::GetItem(int index) const {
  // Null for an index out of range as well as for a child of another type, so callers can pass
  // cur_ even when it is -1.
  return dynamic_cast<ListLabelElement*>(GetItemAt(index));
}

std::string Combo::GetText() const {
  ListLabelElement* it = GetItem(cur_);
  return it != nullptr ? it->GetText() : std::string();
}

bool Combo::SelectItem(int index, bool notify) {
  // -1 is let through because it clears the selection. With 3 items, -1 to 2 are accepted and 3 is
  // refused.
  if (index < -1 || index >= GetCount()) return false;
  if (index == cur_) return true;
  int old = cur_;
  if (auto* o = GetItem(old)) o->SetSelectedState(false);
  cur_ = index;
  if (auto* n = GetItem(cur_)) n->SetSelectedState(true);
  Invalidate();
  // Sent last, so that a receiver asking for the selection already gets the new one. An index of
  // -1 travels as an unsigned value and has to be cast back to a signed type.
  if (notify && manager_ != nullptr)
    manager_->SendNotify(this, "itemselect", static_cast<uintptr_t>(index),
                         static_cast<intptr_t>(old));
  return true;
}

bool Combo::Activate() {
  if (!Control::Activate() || manager_ == nullptr) return false;
  // Opening is left to the delegate, and dropped_ does not change here: the host reports it
  // through SetDropped. Without a delegate the call still counts as handled.
  if (manager_->Delegate() != nullptr) manager_->Delegate()->OnComboDropDown(this);
  return true;
}

void Combo::DoEvent(const InputEvent& ev) {
  using T = InputEvent::Type;
  if (!enabled_) return;
  switch (ev.type) {
    case T::MouseEnter: SetHot(true); break;
    case T::MouseLeave: SetHot(false); break;
    case T::ButtonDown: SetPushed(true); break;
    case T::ButtonUp: {
      // Read before SetPushed clears it. Only a press that began on the box and ends inside it
      // opens the drop-down.
      bool was = pushed_;
      SetPushed(false);
      if (was && pos_.Contains(ev.point)) Activate();
      break;
    }
    case T::Char: TypeAhead(ev.text); break;
    case T::KeyDown:
      if (ev.key == Key::Home || ev.key == Key::End) {
        bool first = ev.key == Key::Home;
        for (int k = 0; k < GetCount(); ++k) {
          // End walks the same loop backwards: with 5 items it tries 4, 3, 2 and so on, and stops
          // at the first visible one.
          int i = first ? k : GetCount() - 1 - k;
          if (GetItemAt(i)->IsVisible()) {
            SelectItem(i);
            break;
          }
        }
        break;
      }
      [[fallthrough]];
    case T::Scroll: {
      int step = ev.type == T::Scroll  ? (ev.scroll > 0 ? 1 : -1)
                 : ev.key == Key::Down ? 1
                 : ev.key == Key::Up   ? -1
                                       : 0;
      // Keys other than Up and Down end here. With a step of 0 the loop below would never leave a
      // hidden item.
      if (step == 0) break;
      // Hidden items are passed over and there is no wrapping at the ends. With nothing selected,
      // Down starts at 0, while Up starts at -2 and selects nothing.
      for (int i = cur_ + step; i >= 0 && i < GetCount(); i += step) {
        if (GetItemAt(i)->IsVisible()) {
          SelectItem(i);
          break;
        }
      }
      break;
    }
    default: break;
  }
}

void Combo::TypeAhead(const std::string& typed) {
  if (typed.empty() || GetCount() == 0) return;
  int64_t now = g_get_monotonic_time();
  // The clock counts microseconds, so a pause of more than one second starts a new prefix.
  if (now - typed_at_us_ > 1000000) typed_.clear();
  typed_at_us_ = now;
  // Typing the same letter again steps through the items with that letter; a letter that makes
  // the prefix match nothing starts a new prefix.
  if (typed_ == typed) {
    SelectByPrefix(typed, cur_ + 1);
    return;
  }
  bool fresh = typed_.empty();
  typed_ += typed;
  // A first letter searches from the item after the current one; a longer prefix starts at the
  // current item, which may still match. After "s" has selected "Spanish", "sp" stays there and
  // "sw" moves on to "Swedish". A first letter that fails is not tried again.
  if (SelectByPrefix(typed_, fresh ? cur_ + 1 : std::max(cur_, 0)) || fresh) return;
  typed_ = typed;
  SelectByPrefix(typed_, cur_ + 1);
}

// Both sides are case-folded, so the comparison ignores case. The search visits each item once and
// ends with the one before start; if only the current item matches, the result is true and nothing
// is sent.
bool Combo::SelectByPrefix(const std::string& text, int start) {
  gchar* prefix = g_utf8_casefold(text.c_str(), -1);
  size_t prefix_len = strlen(prefix);
  int n = GetCount();
  int found = -1;
  for (int k = 0; k < n && found < 0; ++k) {
    // Adding n keeps the index in range for a negative start too: with n = 5, a start of 5 gives 0
    // and a start of -1 gives 4. An empty combo never enters the loop, so there is no division by
    // zero.
    int i = ((start + k) % n + n) % n;
    Control* item = GetItemAt(i);
    if (item == nullptr || !item->IsVisible()) continue;
    // Items may start with blanks (" English"): they do not count.
    std::string t = item->GetText();
    size_t skip = t.find_first_not_of(' ');
    if (skip == std::string::npos) continue;
    gchar* folded = g_utf8_casefold(t.c_str() + skip, -1);
    if (strncmp(folded, prefix, prefix_len) == 0) found = i;
    g_free(folded);
  }
  g_free(prefix);
  if (found < 0) return false;
  SelectItem(found);
  return true;
}

Control* Combo::FindControlAt(Point p) {
  if (!visible_ || !pos_.Contains(p)) return nullptr;
  return mouse_ ? this : nullptr;  // items live in the drop-down, not in the box
}

void Combo::MirrorPos(int axis) {
  Control::MirrorPos(axis);  // items are not laid out inside the box
}

void Combo::LayoutChildren(const Rect& inner) {
  (void)inner;  // items are not laid out inside the box
  content_h_ = 0;
}

void Combo::DoPaint(cairo_t* cr, const Rect& dirty) {
  if (pos_.Intersect(dirty).Empty()) return;
  Control::PaintBkColor(cr);
  Control::PaintBkImage(cr);
  bool drawn = false;
  if (!enabled_) drawn = DrawImage(cr, disabled_img_);
  else if (pushed_ || dropped_) drawn = DrawImage(cr, pushed_img_);
  else if (hot_) drawn = DrawImage(cr, hot_img_);
  // The normal picture stands in when the state's own picture was not drawn.
  if (!drawn) DrawImage(cr, normal_);
  const Rect pad = TextPadding();
  Rect box{pos_.left + pad.left, pos_.top + pad.top, pos_.right - pad.right,
           pos_.bottom - pad.bottom};
  // An item's text may start with blanks (" English"): the box shows the words at its padding.
  std::string text = GetText();
  text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size()
                                                                 : text.find_first_not_of(' '));
  if (!text.empty() && manager_ != nullptr && box.Width() > 0) {
    TextStyle st = BaseTextStyle();
    st.ellipsis = true;
    block_.Layout(text, st, manager_->Fonts(), box.Width());
    cairo_save(cr);
    // The clip is as wide as the padded box but as high as the whole control, so tall glyphs are
    // not cut by the vertical padding.
    cairo_rectangle(cr, box.left, pos_.top, box.Width(), pos_.Height());
    cairo_clip(cr);
    block_.Draw(cr, box);
    cairo_restore(cr);
  }
  // The arrow sits at the end of the box: on the left when mirrored.
  Rect arrow = IsMirrored() ? Rect{pos_.left, pos_.top, pos_.left + 20, pos_.bottom}
                            : Rect{pos_.right - 20, pos_.top, pos_.right, pos_.bottom};
  // Without a picture a small triangle is drawn in the text colour. For a box ending at 200 the
  // arrow area is 180 to 200, so the triangle is centred on 190 and runs from 186 to 194.
  if (!DrawImage(cr, arrow_img_, arrow)) {
    cairo_save(cr);
    paint::SetColor(cr, BaseTextStyle().color);
    double cx = arrow.left + 10, cy = arrow.top + arrow.Height() / 2.0;
    cairo_move_to(cr, cx - 4, cy - 2);
    cairo_line_to(cr, cx + 4, cy - 2);
    cairo_line_to(cr, cx, cy + 3);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  Control::PaintBorder(cr);
  PaintFocusRing(cr);
}

// Counts rows only. With a header as the first child and two rows after it, the rows are 0 and 1,
// not 1 and 2. GetRow is the inverse, and cur_ uses the same numbering.
int List::RowIndex(const Control* c) const {
  int row = 0;
  for (const auto& item : items_) {
    if (dynamic_cast<const ListLabelElement*>(item.get()) == nullptr) continue;
    if (item.get() == c) return row;
    ++row;
  }
  return -1;
}

ListLabelElement* List::GetRow(int index) const {
  int row = 0;
  for (const auto& item : items_) {
    auto* e = dynamic_cast<ListLabelElement*>(item.get());
    if (e == nullptr) continue;
    if (row++ == index) return e;
  }
  return nullptr;
}

int List::RowCount() const {
  int n = 0;
  for (const auto& item : items_) n += dynamic_cast<ListLabelElement*>(item.get()) != nullptr;
  return n;
}

bool List::SelectItem(int index, bool notify) {
  if (index < -1 || index >= RowCount()) return false;
  if (index == cur_) return true;
  int old = cur_;
  // No Invalidate is needed for the list itself, since SetSelectedState repaints the two rows
  // concerned.
  if (auto* o = GetRow(old)) o->SetSelectedState(false);
  cur_ = index;
  if (auto* n = GetRow(cur_)) n->SetSelectedState(true);
  if (notify && manager_ != nullptr)
    manager_->SendNotify(this, "itemselect", static_cast<uintptr_t>(index),
                         static_cast<intptr_t>(old));
  return true;
}

void List::DoEvent(const InputEvent& ev) {
  if (ev.type == InputEvent::Type::KeyDown) {
    // Down on the last row picks that row again, which SelectItem ignores. In an empty list the
    // minimum is -1, equal to an unset cur_, so nothing happens either.
    if (ev.key == Key::Down) SelectItem(std::min(cur_ + 1, RowCount() - 1));
    else if (ev.key == Key::Up && cur_ > 0) SelectItem(cur_ - 1);
    return;
  }
  VerticalLayout::DoEvent(ev);
}

bool List::Activate() {
  if (!Control::Activate() || manager_ == nullptr) return false;
  // The row is the sender, as with a double click on it. With no row selected nothing is sent, yet
  // the key counts as handled.
  if (ListLabelElement* row = GetRow(cur_)) manager_->SendNotify(row, "itemactivate");
  return true;
}

void ListHeaderItem::DoEvent(const InputEvent& ev) {
  using T = InputEvent::Type;
  switch (ev.type) {
    case T::MouseEnter: SetHot(true); break;
    case T::MouseLeave: SetHot(false); break;
    case T::ButtonDown: SetPushed(true); break;
    case T::ButtonUp: {
      bool was = pushed_;
      SetPushed(false);
      // The pushed state is cleared above in every case; being disabled only holds back the
      // notification.
      if (was && enabled_ && pos_.Contains(ev.point) && manager_ != nullptr)
        manager_->SendNotify(this, "headerclick");
      break;
    }
    default: Label::DoEvent(ev);
  }
}

}  // namespace kit
