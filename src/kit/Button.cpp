/*
 * Turns mouse input into hot and pushed states and a "click" notification, and picks background,
 * images and text colour from those states when painting. Option puts a lasting selected state on
 * top of the click path, exclusive within a named group, and CheckBox reuses it without groups.
 * Option::Activate runs Button::Activate first, so "click" goes out before "selectchanged". State
 * colours use 0 for "not set", which makes painting fall back to a less specific choice.
 */
#include "kit/Button.h"

#include <cairo.h>

#include <algorithm>

#include "kit/Attributes.h"
#include "kit/PaintManager.h"

namespace kit {

// Names match in any letter case, and names not handled here go on to Label, whose result is
// returned. A malformed colour is stored as 0 and so counts as not set.
bool Button::SetAttribute(std::string_view n, std::string_view v) {
  std::string name = attr::ToLower(n);
  std::string val(v);
  if (name == "normalimage") normal_ = val;
  else if (name == "hotimage") hot_img_ = val;
  else if (name == "pushedimage") pushed_img_ = val;
  else if (name == "disabledimage") disabled_img_ = val;
  else if (name == "focusedimage") focused_img_ = val;
  else if (name == "foreimage") fore_img_ = val;
  else if (name == "openforeimage") open_fore_img_ = val;
  else if (name == "hottextcolor") hot_textcolor_ = attr::ToColor(v).value_or(0);
  else if (name == "pushedtextcolor") pushed_textcolor_ = attr::ToColor(v).value_or(0);
  else if (name == "focusedtextcolor") focused_textcolor_ = attr::ToColor(v).value_or(0);
  else if (name == "hotbkcolor") hot_bkcolor_ = attr::ToColor(v).value_or(0);
  else if (name == "pushedbkcolor") pushed_bkcolor_ = attr::ToColor(v).value_or(0);
  else if (name == "disabledbkcolor") disabled_bkcolor_ = attr::ToColor(v).value_or(0);
  else if (name == "default") default_ = attr::ToBool(v);
  else return Label::SetAttribute(n, v);
  Invalidate();
  return true;
}

void Button::DoEvent(const InputEvent& ev) {
  using T = InputEvent::Type;
  switch (ev.type) {
    case T::MouseEnter:
      if (enabled_) SetHot(true);
      break;
    case T::MouseLeave: SetHot(false); break;
    case T::ButtonDown:
    // The second press of a quick pair arrives as DoubleClick, so it has to push the button too or
    // its release would not click.
    case T::DoubleClick:
      if (enabled_) SetPushed(true);
      break;
    case T::MouseMove:
      // While the button is held, it looks pushed only with the mouse over it.
      if (manager_ != nullptr && enabled_ && manager_->GetCapture() == this &&
          pushed_ != pos_.Contains(ev.point))
        SetPushed(pos_.Contains(ev.point));
      break;
    case T::ButtonUp: {
      // Read before SetPushed clears it. Dragging off the button has already reset pushed_ in
      // MouseMove, so a release outside does not click.
      bool was = pushed_;
      SetPushed(false);
      if (was && enabled_ && pos_.Contains(ev.point)) Activate();
      break;
    }
    default: Label::DoEvent(ev);
  }
}

// False means nothing was sent; Option::Activate relies on this to leave its selection alone.
bool Button::Activate() {
  if (!Control::Activate() || manager_ == nullptr) return false;
  manager_->SendNotify(this, "click");
  return true;
}

// A button with a background or state image gets the ring around its whole rectangle. Otherwise
// the ring hugs the text and foreground picture: text drawn at 20,10,60,24 in a control at
// 0,0,100,30 gives 14,7,66,27.
Rect Button::FocusRingRect() {
  const bool face = !normal_.empty() || !hot_img_.empty() || !pushed_img_.empty() ||
                    !disabled_img_.empty() || !focused_img_.empty() || bkcolor_ != 0 ||
                    !bkimage_.empty();
  if (face || manager_ == nullptr) return pos_;
  Rect shown;
  auto add = [&shown](const Rect& r) {
    if (r.Empty()) return;
    shown = shown.Empty() ? r
                          : Rect{std::min(shown.left, r.left), std::min(shown.top, r.top),
                                 std::max(shown.right, r.right), std::max(shown.bottom, r.bottom)};
  };
  if (!text_.empty()) add(block_.DrawnBox());  // as the last paint drew it
  const ImageSpec fore = ImageSpec::Parse(ForeImage());
  if (!fore.Empty() && fore.dest) {
    // The picture's place is relative to the control's corner. Mirroring swaps its distances to
    // the two sides: in a control spanning 100 to 200, a picture at 110 to 130 moves to 170 to
    // 190.
    Rect d = fore.dest->Offset(pos_.left, pos_.top);
    // A mirrored control draws its pictures flipped inside its rectangle.
    if (IsMirrored())
      d = Rect{pos_.left + pos_.right - d.right, d.top, pos_.left + pos_.right - d.left, d.bottom};
    add(d);
  }
  if (shown.Empty()) return pos_;
  // Some air around what is shown, inside the control.
  return Rect{shown.left - 6, shown.top - 3, shown.right + 6, shown.bottom + 3}.Intersect(pos_);
}

// Falls through state by state: a pushed button without a pushed colour tries the hot one, then
// the focused one. 0 leaves the choice to Label.
uint32_t Button::StateTextColor() const {
  if (!enabled_) return 0;
  if (pushed_ && pushed_textcolor_ != 0) return pushed_textcolor_;
  if (hot_ && hot_textcolor_ != 0) return hot_textcolor_;
  if (IsFocused() && focused_textcolor_ != 0) return focused_textcolor_;
  return 0;
}

// Unlike the text colour, this does not fall through: a pushed button without a pushed colour gets
// the plain background, even if a hot colour is set.
void Button::PaintBkColor(cairo_t* cr) {
  uint32_t c = 0;
  if (!enabled_) c = disabled_bkcolor_;
  else if (pushed_) c = pushed_bkcolor_;
  else if (hot_) c = hot_bkcolor_;
  if (c != 0) paint::FillRect(cr, pos_, c, borderround_);
  else Control::PaintBkColor(cr);
}

void Button::PaintStatusImage(cairo_t* cr) {
  bool drawn = false;
  if (!enabled_) drawn = DrawImage(cr, disabled_img_);
  else if (pushed_) drawn = DrawImage(cr, pushed_img_) || DrawImage(cr, hot_img_);
  else if (hot_) drawn = DrawImage(cr, hot_img_);
  // Stands in for any state whose own image was not drawn; the focus and foreground images then go
  // on top.
  if (!drawn) DrawImage(cr, normal_);
  if (enabled_ && IsFocused()) DrawImage(cr, focused_img_);
  DrawImage(cr, ForeImage());
}

void Button::PaintText(cairo_t* cr) {
  uint32_t c = StateTextColor();
  if (c == 0) {
    Label::PaintText(cr);
    return;
  }
  // Label::PaintText takes its colour from textcolor_, so the state colour is swapped in for this
  // one call and the configured one put back.
  uint32_t saved = textcolor_;
  textcolor_ = c;
  Label::PaintText(cr);
  textcolor_ = saved;
}

bool Option::SetAttribute(std::string_view n, std::string_view v) {
  std::string name = attr::ToLower(n);
  std::string val(v);
  if (name == "group") group_ = val;
  else if (name == "selected") Selected(attr::ToBool(v), false);
  else if (name == "selectedimage") selected_img_ = val;
  else if (name == "selectedhotimage") selected_hot_img_ = val;
  else if (name == "selectedforeimage") selected_fore_img_ = val;
  else if (name == "selectedtextcolor") selected_textcolor_ = attr::ToColor(v).value_or(0);
  else if (name == "selectedbkcolor") selected_bkcolor_ = attr::ToColor(v).value_or(0);
  else return Button::SetAttribute(n, v);
  Invalidate();
  return true;
}

// Setting the current state again does nothing, so it sends no notification. Group members are
// searched for under the whole root, and only when group_ and the manager are already set.
void Option::Selected(bool selected, bool notify) {
  if (selected_ == selected) return;
  selected_ = selected;
  Invalidate();
  if (selected_ && !group_.empty() && manager_ != nullptr && manager_->Root() != nullptr) {
    manager_->Root()->ForEach([this](Control* c) {
      auto* o = dynamic_cast<Option*>(c);
      if (o != nullptr && o != this && o->selected_ && o->group_ == group_) {
        // Cleared directly rather than through Selected(false), so the option losing its selection
        // sends no "selectchanged"; only the newly selected one does, once the group is settled.
        o->selected_ = false;
        o->Invalidate();
      }
    });
  }
  if (notify && manager_ != nullptr) manager_->SendNotify(this, "selectchanged");
}

bool Option::Activate() {
  if (!Button::Activate()) return false;
  // Clicking the selected member of a group keeps it selected and sends only "click"; without a
  // group each click toggles.
  if (!group_.empty()) Selected(true);
  else Selected(!selected_);
  return true;
}

void Option::PaintStatusImage(cairo_t* cr) {
  if (selected_) {
    if (selected_bkcolor_ != 0) paint::FillRect(cr, pos_, selected_bkcolor_, borderround_);
    bool drawn = false;
    if (hot_ && enabled_) drawn = DrawImage(cr, selected_hot_img_);
    if (!drawn) drawn = DrawImage(cr, selected_img_);
    // Without a drawn selected image, the ordinary state images appear, including the foreground
    // image, which is otherwise skipped.
    if (!drawn) Button::PaintStatusImage(cr);
    DrawImage(cr, selected_fore_img_);
    return;
  }
  Button::PaintStatusImage(cr);
}

void Option::PaintText(cairo_t* cr) {
  // The selected colour wins over the pushed, hot and focused ones by going straight to Label.
  if (selected_ && selected_textcolor_ != 0 && enabled_) {
    uint32_t saved = textcolor_;
    textcolor_ = selected_textcolor_;
    Label::PaintText(cr);
    textcolor_ = saved;
    return;
  }
  Button::PaintText(cr);
}

bool CheckBox::SetAttribute(std::string_view n, std::string_view v) {
  if (attr::EqualsNoCase(n, "checked")) {
    Selected(attr::ToBool(v), false);
    return true;
  }
  // Swallowing the name keeps group_ empty, which is what sends Option::Activate down its toggle
  // branch.
  if (attr::EqualsNoCase(n, "group")) return true;  // check boxes toggle on their own
  return Option::SetAttribute(n, v);
}

}  // namespace kit
