/*
 * Shows text taller than its box by drawing the whole block shifted up by scroll_y_ and clipped to
 * the box. Wheel and arrow keys go through SetScrollPos, which clamps against the measured text
 * height; typed characters go through SetText.
 */
#include "kit/RichEdit.h"

#include <cairo.h>

#include "kit/Attributes.h"
#include "kit/PaintManager.h"

namespace kit {

RichEdit::RichEdit() {
  wrap_ = true;
  valign_ = VAlign::Top;
}

bool RichEdit::SetAttribute(std::string_view n, std::string_view v) {
  std::string name = attr::ToLower(n);
  if (name == "readonly") readonly_ = attr::ToBool(v, true);
  else if (name == "vscrollbar" || name == "autovscroll" || name == "rich" ||
           name == "wantreturn" || name == "wantctrlreturn" || name == "transparent") {
  } else return Label::SetAttribute(n, v);
  return true;
}

void RichEdit::SetText(std::string text) {
  Label::SetText(std::move(text));
  // An offset from the old text could lie beyond the end of a shorter one.
  scroll_y_ = 0;
}

// Text 400 high in a box of 100 can scroll by 300; text that fits gives 0.
int RichEdit::GetScrollRange() {
  Rect box = TextBox();
  Size s = MeasureText();
  return std::max(0, s.cy - box.Height());
}

void RichEdit::SetScrollPos(int y) {
  int v = std::clamp(y, 0, GetScrollRange());
  if (v == scroll_y_) return;
  scroll_y_ = v;
  Invalidate();
}

void RichEdit::DoEvent(const InputEvent& ev) {
  using T = InputEvent::Type;
  if (ev.type == T::Scroll) {
    // One wheel unit moves 40 pixels; when nothing can scroll, the base class gets the event
    // instead.
    if (GetScrollRange() > 0) SetScrollPos(scroll_y_ + ev.scroll * 40);
    else Label::DoEvent(ev);
    return;
  }
  if (ev.type == T::KeyDown && (ev.key == Key::Down || ev.key == Key::Up)) {
    SetScrollPos(scroll_y_ + (ev.key == Key::Down ? 20 : -20));
    return;
  }
  // Typing appends at the end, as there is no caret position here.
  if (ev.type == T::Char && !readonly_ && enabled_) {
    SetText(text_ + ev.text);
    if (manager_ != nullptr) manager_->SendNotify(this, "textchanged");
    return;
  }
  Label::DoEvent(ev);
}

void RichEdit::PaintText(cairo_t* cr) {
  if (text_.empty() || manager_ == nullptr) return;
  Rect box = TextBox();
  if (box.Width() <= 0) return;
  Size s = MeasureText();
  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, box.Width(), box.Height());
  cairo_clip(cr);
  Rect shifted{box.left, box.top - scroll_y_, box.right, box.top - scroll_y_ + s.cy};
  block_.Draw(cr, shifted);
  cairo_restore(cr);
  int range = std::max(0, s.cy - box.Height());
  if (range > 0) {
    // The thumb's share of the track equals the visible share of the text, but at least 20 pixels.
    // With box 100, text 400 and offset 150, it is 25 high and starts 37 below the top.
    int track = box.Height();
    int thumb = std::max(20, track * track / std::max(1, s.cy));
    int top = box.top + (track - thumb) * scroll_y_ / range;
    paint::FillRect(cr, Rect{pos_.right - 6, top, pos_.right - 2, top + thumb}, 0x80808080, 2);
  }
}

}  // namespace kit
