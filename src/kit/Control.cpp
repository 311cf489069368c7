/*
 * Holds the state common to controls and turns changes to it into requests to the paint manager:
 * setters that affect looks end in Invalidate, those that affect size or place in NeedLayout. Both
 * do nothing before SetManager attaches the control, so attributes may be set on a detached tree.
 * DoPaint then runs the paint hooks from the background up. Mirroring is worked out from the
 * manager and the ancestors whenever a drawing helper needs it.
 */
#include "kit/Control.h"

#include <cairo.h>

#include <algorithm>

#include "kit/Attributes.h"
#include "kit/Containers.h"
#include "kit/PaintManager.h"

namespace kit {

Control::Control() = default;

// The manager hands out raw pointers such as the focus, so an attached control reports itself
// before its memory goes. The manager must therefore outlive the controls attached to it.
Control::~Control() {
  if (manager_ != nullptr) manager_->ForgetControl(this);
}

void Control::SetManager(PaintManager* m, Container* parent) {
  manager_ = m;
  parent_ = parent;
}

// Matches names without regard to case, while values keep theirs. An unknown name returns false
// before the repaint at the end. A background or text colour without a value becomes 0, which the
// painting code reads as unset.
bool Control::SetAttribute(std::string_view n, std::string_view v) {
  std::string name = attr::ToLower(n);
  std::string val(v);
  if (name == "name") name_ = val;
  else if (name == "text") SetText(val);
  else if (name == "tooltip") tooltip_ = val;
  else if (name == "userdata") userdata_ = val;
  else if (name == "accessiblename") accessible_name_ = val;
  else if (name == "labelledby") labelled_by_ = val;
  else if (name == "accessibledescription") accessible_description_ = val;
  else if (name == "focusring") focus_ring_ = attr::ToBool(v, true);
  else if (name == "focusringround") focus_ring_round_ = std::max(0, attr::ToInt(v));
  else if (name == "pos") {
    float_pos_ = attr::ToRect(v);
    // The rectangle supplies a size only where none is set yet: left 10 and right 110 give width
    // 100. A width set earlier is kept, and one set later replaces this. The float flag is not
    // touched here.
    if (fixed_.cx == 0 && float_pos_.right > float_pos_.left) fixed_.cx = float_pos_.Width();
    if (fixed_.cy == 0 && float_pos_.bottom > float_pos_.top) fixed_.cy = float_pos_.Height();
    NeedLayout();
  } else if (name == "float") {
    float_ = attr::ToBool(v);
    NeedLayout();
  } else if (name == "padding") SetPadding(attr::ToRect(v));
  else if (name == "width") SetFixedWidth(attr::ToInt(v));
  else if (name == "height") SetFixedHeight(attr::ToInt(v));
  else if (name == "visible") SetVisible(attr::ToBool(v, true));
  else if (name == "enabled") SetEnabled(attr::ToBool(v, true));
  else if (name == "mouse") mouse_ = attr::ToBool(v, true);
  else if (name == "bkcolor") bkcolor_ = attr::ToColor(v).value_or(0);
  else if (name == "bkcolor2") bkcolor2_ = attr::ToColor(v).value_or(0);
  else if (name == "bkimage") bkimage_ = val;
  else if (name == "bordercolor") bordercolor_ = attr::ToColor(v).value_or(0);
  else if (name == "bordersize") bordersize_ = attr::ToInt(v);
  else if (name == "borderround") borderround_ = attr::ToInt(v);
  else if (name == "textcolor") textcolor_ = attr::ToColor(v).value_or(0);
  else if (name == "disabledtextcolor") disabledtextcolor_ = attr::ToColor(v).value_or(0);
  else if (name == "font") font_ = attr::ToInt(v, -1);
  else if (name == "align") {
    std::string a = attr::ToLower(v);
    // Substring search lets one value set both axes: "right top" gives Right and Top. The
    // horizontal side falls back to Left, while the vertical one keeps its value unless top or
    // bottom is named.
    if (a.find("center") != std::string::npos) halign_ = HAlign::Center;
    else if (a.find("right") != std::string::npos) halign_ = HAlign::Right;
    else halign_ = HAlign::Left;
    if (a.find("top") != std::string::npos) valign_ = VAlign::Top;
    if (a.find("bottom") != std::string::npos) valign_ = VAlign::Bottom;
  } else if (name == "valign") {
    std::string a = attr::ToLower(v);
    valign_ = a == "top" ? VAlign::Top : a == "bottom" ? VAlign::Bottom : VAlign::Center;
  } else if (name == "textpadding") textpadding_ = attr::ToRect(v);
  else if (name == "showhtml") markup_ = attr::ToBool(v);
  else if (name == "multiline" || name == "wordbreak") wrap_ = attr::ToBool(v);
  else if (name == "endellipsis") ellipsis_ = attr::ToBool(v);
  else if (name == "nomirror") {
    nomirror_ = attr::ToBool(v);
    NeedLayout();
  } else return false;
  Invalidate();
  return true;
}

void Control::SetText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  Invalidate();
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // Hiding reports the control to the manager just as destruction does, though it stays in the
  // tree.
  if (!visible && manager_ != nullptr) manager_->ForgetControl(this);
  NeedLayout();
}

bool Control::IsShown() const {
  if (!visible_) return false;
  const Control* c = this;
  // c trails p by one level, so each container is asked about its own direct child. For a label on
  // a tab page, the page is asked about the label, then the tab layout about the page.
  for (Container* p = parent_; p != nullptr; c = p, p = p->GetParent()) {
    if (!p->IsVisible() || !p->IsChildShown(c)) return false;
  }
  return true;
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!enabled) {
    // The flags are cleared directly, since the Invalidate below covers them along with the
    // enabled state.
    hot_ = pushed_ = false;
    if (manager_ != nullptr && manager_->GetFocus() == this) manager_->SetFocus(nullptr);
  }
  Invalidate();
}

bool Control::IsFocused() const { return manager_ != nullptr && manager_->GetFocus() == this; }

void Control::SetFocus() {
  if (manager_ != nullptr) manager_->SetFocus(this);
}

// Invalidates before and after the move because Invalidate uses the current pos_: the first call
// covers the area left behind, the second the new one.
void Control::SetPos(const Rect& r) {
  if (r == pos_) return;
  Invalidate();
  pos_ = r;
  Invalidate();
}

bool Control::IsMirrored() const {
  if (manager_ == nullptr || !manager_->IsRightToLeft()) return false;
  for (const Control* c = this; c != nullptr; c = c->parent_)
    if (c->nomirror_) return false;
  return true;
}

// Each x becomes axis - x, and the edges trade roles so left stays below right. With axis 400, a
// control from 10 to 110 lands at 290 to 390, and a second call brings it back.
void Control::MirrorPos(int axis) {
  pos_ = Rect{axis - pos_.right, pos_.top, axis - pos_.left, pos_.bottom};
}

void Control::ShiftPos(int dx) { pos_ = pos_.Offset(dx, 0); }

Rect Control::TextPadding() const {
  if (!IsMirrored()) return textpadding_;
  return Rect{textpadding_.right, textpadding_.top, textpadding_.left, textpadding_.bottom};
}

// Negative widths are ignored; 0 is accepted and hands the width back to the layout.
void Control::SetFixedWidth(int w) {
  if (w < 0 || w == fixed_.cx) return;
  fixed_.cx = w;
  NeedLayout();
}

void Control::SetFixedHeight(int h) {
  if (h < 0 || h == fixed_.cy) return;
  fixed_.cy = h;
  NeedLayout();
}

// Unlike the pos attribute, this turns floating on and leaves the fixed size alone.
void Control::SetFloatPos(const Rect& r) {
  float_ = true;
  float_pos_ = r;
  NeedLayout();
}

void Control::SetPadding(const Rect& r) {
  padding_ = r;
  NeedLayout();
}

Size Control::EstimateSize(Size available) {
  (void)available;
  return fixed_;
}

void Control::SetBkColor(uint32_t argb) {
  bkcolor_ = argb;
  Invalidate();
}

void Control::SetBkImage(std::string image) {
  if (image == bkimage_) return;
  bkimage_ = std::move(image);
  Invalidate();
}

void Control::SetTextColor(uint32_t argb) {
  textcolor_ = argb;
  Invalidate();
}

void Control::SetFont(int id) {
  font_ = id;
  Invalidate();
}

Control* Control::FindSubControl(std::string_view name) { return name_ == name ? this : nullptr; }

// Tests only its own visible flag, not the ancestors'. With mouse="false" it answers null, so a
// caller can go on to what lies behind. A disabled control is still found.
Control* Control::FindControlAt(Point p) {
  if (!visible_ || !pos_.Contains(p)) return nullptr;
  return mouse_ ? this : nullptr;
}

void Control::ForEach(const std::function<void(Control*)>& fn) { fn(this); }

void Control::DoEvent(const InputEvent& ev) {
  // Plain controls pass wheel scrolling on to the nearest scrolling ancestor.
  if (ev.type == InputEvent::Type::Scroll && parent_ != nullptr) parent_->DoEvent(ev);
}

// The base performs no action and only tells whether one is allowed now.
bool Control::Activate() { return IsShown() && enabled_; }

void Control::SetHot(bool hot) {
  if (hot_ == hot) return;
  hot_ = hot;
  Invalidate();
}

void Control::SetPushed(bool pushed) {
  if (pushed_ == pushed) return;
  pushed_ = pushed;
  Invalidate();
}

// An empty rectangle, as before the first layout, has nothing to repaint.
void Control::Invalidate() {
  if (manager_ != nullptr && !pos_.Empty()) manager_->Invalidate(pos_);
}

void Control::NeedLayout() {
  if (manager_ != nullptr) manager_->NeedLayout();
}

// Later hooks draw over earlier ones, so the focus ring comes last. The hooks are not given dirty:
// a control touched only in part runs them all.
void Control::DoPaint(cairo_t* cr, const Rect& dirty) {
  if (pos_.Intersect(dirty).Empty()) return;
  PaintBkColor(cr);
  PaintBkImage(cr);
  PaintStatusImage(cr);
  PaintText(cr);
  PaintBorder(cr);
  PaintFocusRing(cr);
}

void Control::PaintFocusRing(cairo_t* cr) {
  if (manager_ == nullptr || !manager_->ShowsFocusRing(this)) return;
  const WindowAttributes& w = manager_->Window();
  Rect r = FocusRingRect();
  if (r.Empty()) return;
  paint::DrawBorder(cr, r, w.focus_ring_width, w.focus_ring_color, FocusRingRound());
}

void Control::PaintBkColor(cairo_t* cr) {
  if (bkcolor_ == 0) return;
  if (bkcolor2_ != 0) {
    cairo_save(cr);
    // The gradient line uses the same coordinates as the rectangle, so the colours run exactly
    // from its top to its bottom.
    cairo_pattern_t* g = cairo_pattern_create_linear(0, pos_.top, 0, pos_.bottom);
    auto stop = [&](double at, uint32_t c) {
      // Colours are packed as ARGB while cairo takes red, green, blue, alpha as fractions:
      // 0x80FF0000 gives 1, 0, 0 and about 0.5.
      cairo_pattern_add_color_stop_rgba(g, at, ((c >> 16) & 0xFF) / 255.0,
                                        ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                        ((c >> 24) & 0xFF) / 255.0);
    };
    stop(0, bkcolor_);
    stop(1, bkcolor2_);
    cairo_set_source(cr, g);
    cairo_rectangle(cr, pos_.left, pos_.top, pos_.Width(), pos_.Height());
    cairo_fill(cr);
    // The context took its own reference in cairo_set_source, so this releases only ours.
    cairo_pattern_destroy(g);
    cairo_restore(cr);
    return;
  }
  paint::FillRect(cr, pos_, bkcolor_, borderround_);
}

void Control::PaintBkImage(cairo_t* cr) { DrawImage(cr, bkimage_, pos_); }

void Control::PaintBorder(cairo_t* cr) {
  paint::DrawBorder(cr, pos_, bordersize_, bordercolor_, borderround_);
}

bool Control::DrawImage(cairo_t* cr, const std::string& image, const Rect& box) {
  if (image.empty() || manager_ == nullptr) return false;
  if (!IsMirrored()) return paint::DrawImage(cr, manager_->Images(), box, ImageSpec::Parse(image));
  // The flip changes the context's matrix; without the save and restore, whatever is painted next
  // would be flipped too.
  cairo_save(cr);
  paint::MirrorAbout(cr, box);
  bool drawn = paint::DrawImage(cr, manager_->Images(), box, ImageSpec::Parse(image));
  cairo_restore(cr);
  return drawn;
}

TextStyle Control::BaseTextStyle() const {
  TextStyle s;
  s.font = font_;
  const WindowAttributes* w = manager_ != nullptr ? &manager_->Window() : nullptr;
  // The control's own colour wins, then the window's, then a built-in one. A detached control with
  // textcolor_ 0 gets opaque black.
  uint32_t normal = textcolor_ != 0 ? textcolor_ : (w ? w->default_text_color : 0xFF000000);
  uint32_t disabled =
      disabledtextcolor_ != 0 ? disabledtextcolor_ : (w ? w->disabled_text_color : 0xFFA7A6AA);
  s.color = enabled_ ? normal : disabled;
  if (w != nullptr) {
    s.link_color = w->link_color;
    s.link_hover_color = w->link_hover_color;
  }
  s.halign = halign_;
  // Only the style's copy is swapped. halign_ keeps the left-to-right value, and Center stays as
  // it is.
  if (IsMirrored()) {
    s.rtl = true;
    if (halign_ == HAlign::Left) s.halign = HAlign::Right;
    else if (halign_ == HAlign::Right) s.halign = HAlign::Left;
  }
  s.valign = valign_;
  s.markup = markup_;
  s.wrap = wrap_;
  s.ellipsis = ellipsis_;
  return s;
}

}  // namespace kit
