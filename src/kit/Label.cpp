/*
 * Measures and draws a control's text through a TextBlock, and on top of that makes the links in
 * the text work with mouse and keyboard. During layout, EstimateSize derives a width or height
 * from the text when the matching auto flag is set and no fixed size is given. Painting and the
 * link queries lay block_ out again for the control's current box, so link indexes refer to the
 * current text. A link followed by click, by key or by code ends in the same "link" notification
 * to the manager.
 */
#include "kit/Label.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>

#include "kit/Attributes.h"
#include "kit/PaintManager.h"

namespace kit {

bool Label::SetAttribute(std::string_view n, std::string_view v) {
  if (attr::EqualsNoCase(n, "autoheight")) {
    autoheight_ = attr::ToBool(v);
    NeedLayout();
    return true;
  }
  if (attr::EqualsNoCase(n, "autowidth")) {
    autowidth_ = attr::ToBool(v);
    NeedLayout();
    return true;
  }
  return Control::SetAttribute(n, v);
}

// Unchanged text returns early and so causes no new layout. Only the auto flags make the control's
// size depend on its text, hence the condition on NeedLayout.
void Label::SetText(std::string text) {
  if (text == text_) return;
  Control::SetText(std::move(text));
  if (autoheight_ || autowidth_) NeedLayout();
}

Rect Label::TextBox() const {
  const Rect p = TextPadding();
  return Rect{pos_.left + p.left, pos_.top + p.top, pos_.right - p.right, pos_.bottom - p.bottom};
}

// A fixed size other than 0 wins over the auto flags. The width is settled first because the
// height depends on where lines wrap.
Size Label::EstimateSize(Size available) {
  Size s = fixed_;
  if (autowidth_ && manager_ != nullptr && s.cx == 0) {
    TextStyle st = BaseTextStyle();
    st.wrap = false;
    st.ellipsis = false;
    // A separate block keeps this one-line measurement from replacing the layout held in block_.
    TextBlock probe;
    // An empty label keeps a pixel: a width of 0 would share out the row's rest to it.
    s.cx = text_.empty() ? 1
                         : probe.Layout(text_, st, manager_->Fonts(), -1).cx + textpadding_.left +
                               textpadding_.right + 1;
  }
  if (autoheight_ && manager_ != nullptr && s.cy == 0) {
    // The wrap width is the label's own width if known, else what the parent offers: 200 available
    // with padding of 10 on each side wraps at 180. The padding is added back to the height below.
    int w = (s.cx > 0 ? s.cx : available.cx) - textpadding_.left - textpadding_.right;
    TextStyle st = BaseTextStyle();
    st.wrap = true;
    Size t = block_.Layout(text_, st, manager_->Fonts(), std::max(1, w));
    s.cy = t.cy + textpadding_.top + textpadding_.bottom;
  }
  return s;
}

// Refreshes block_ as a side effect, which the link methods rely on. Without a manager there are
// no fonts, so block_ stays as it was.
Size Label::MeasureText() {
  if (manager_ == nullptr) return {};
  TextStyle st = BaseTextStyle();
  if (autoheight_) st.wrap = true;
  return block_.Layout(text_, st, manager_->Fonts(), TextBox().Width());
}

std::string Label::GetPlainText() { return markup_ ? StripMarkup(text_) : text_; }

void Label::PaintText(cairo_t* cr) {
  if (text_.empty() || manager_ == nullptr) return;
  Rect box = TextBox();
  if (box.Width() <= 0) return;
  TextStyle st = BaseTextStyle();
  if (autoheight_) st.wrap = true;
  // What the user types (a folder path) is one left-to-right value even in a mirrored window:
  // it keeps its own reading order and only aligns to the right.
  if (AcceptsText()) st.rtl = false;
  block_.Layout(text_, st, manager_->Fonts(), box.Width());
  // Clip sideways only: scripts whose fallback fonts make lines taller than the box stay whole.
  cairo_save(cr);
  // The clip reaches 16 pixels past the control above and below: a control from 100 to 120 may
  // draw from 84 to 136.
  cairo_rectangle(cr, box.left, pos_.top - 16, box.Width(), pos_.Height() + 32);
  cairo_clip(cr);
  block_.Draw(cr, box, hover_link_);
  cairo_restore(cr);
}

// Markup is on from the start, so links are parsed without showhtml being set.
Text::Text() { markup_ = true; }

int Text::LinkCount() {
  MeasureText();
  return static_cast<int>(block_.Parsed().links.size());
}

bool Text::ClickLink(int index) {
  if (manager_ == nullptr || !IsShown() || !enabled_) return false;
  // Lays the text out first, so that the index is checked against the links of the current text.
  MeasureText();
  const auto& links = block_.Parsed().links;
  if (index < 0 || static_cast<size_t>(index) >= links.size()) return false;
  manager_->SendNotify(this, "link", static_cast<uintptr_t>(index), 0,
                       links[static_cast<size_t>(index)].target);
  return true;
}

bool Text::LinkPoint(int index, Point* out) {
  MeasureText();
  const auto& links = block_.Parsed().links;
  if (index < 0 || static_cast<size_t>(index) >= links.size()) return false;
  // Scan the text box for a point that hits the link (layouts are small).
  Rect box = TextBox();
  // Walks every second pixel, row by row, and reports the first hit moved one pixel right and
  // down, which is near the link's start.
  for (int y = box.top; y < box.bottom; y += 2)
    for (int x = box.left; x < box.right; x += 2)
      if (block_.LinkAt(Point{x, y}) == index) {
        *out = Point{x + 1, y + 1};
        return true;
      }
  return false;
}

Rect Text::LinkBox(int index) {
  MeasureText();
  Rect r = block_.LinkBox(index);
  if (r.Empty()) return {};
  // A little air around the glyphs, inside the control.
  return Rect{r.left - 2, r.top - 1, r.right + 2, r.bottom + 1}.Intersect(pos_);
}

std::string Text::LinkText(int index) {
  MeasureText();
  const MarkupText& m = block_.Parsed();
  if (index < 0 || static_cast<size_t>(index) >= m.links.size()) return {};
  const MarkupLink& l = m.links[static_cast<size_t>(index)];
  // Guards substr, which throws when the start lies beyond the end of the text.
  if (l.end > m.text.size() || l.start > l.end) return {};
  return m.text.substr(l.start, l.end - l.start);
}

bool Text::IsFocusable() const {
  // The quick search spares plain texts the parse. Parsing text_ itself gives the right answer
  // even before the first layout.
  return text_.find("{a") != std::string::npos && !ParseMarkup(text_).links.empty();
}

void Text::StartFocusLink(bool backwards) {
  int n = LinkCount();
  // With three links, going backwards starts at 2. With none, max keeps the index at 0.
  focus_link_ = backwards ? std::max(0, n - 1) : 0;
  Invalidate();
}

bool Text::MoveFocusLink(bool backwards) {
  int n = LinkCount();
  int next = focus_link_ + (backwards ? -1 : 1);
  // At either end the index stays put and false tells the caller that no link is left: with three
  // links, moving on from 2 gives 3 and is refused.
  if (next < 0 || next >= n) return false;
  focus_link_ = next;
  Invalidate();
  return true;
}

bool Text::Activate() {
  if (!Control::Activate()) return false;
  return ClickLink(focus_link_);
}

Rect Text::FocusRingRect() {
  Rect r = LinkBox(focus_link_);
  // Without a link box the ring goes around the whole control.
  return r.Empty() ? pos_ : r;
}

void Text::DoEvent(const InputEvent& ev) {
  using T = InputEvent::Type;
  switch (ev.type) {
    case T::MouseMove: {
      int l = block_.LinkAt(ev.point);
      // Repaints only when the hovered link changes, not on each mouse movement.
      if (l != hover_link_) {
        hover_link_ = l;
        Invalidate();
      }
      break;
    }
    case T::MouseLeave:
      if (hover_link_ != -1) {
        hover_link_ = -1;
        Invalidate();
      }
      break;
    case T::ButtonUp: {
      if (!enabled_) break;
      int l = block_.LinkAt(ev.point);
      if (l >= 0 && pos_.Contains(ev.point) && manager_ != nullptr) {
        // Keyboard focus follows the click, so moving on by key continues from this link.
        focus_link_ = l;
        const auto& link = block_.Parsed().links[static_cast<size_t>(l)];
        manager_->SendNotify(this, "link", static_cast<uintptr_t>(l), 0, link.target);
      }
      break;
    }
    default: Label::DoEvent(ev);
  }
}

}  // namespace kit
