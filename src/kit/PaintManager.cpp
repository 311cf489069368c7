#include "kit/PaintManager.h"

#include <cairo.h>

#include <algorithm>

#include "kit/Attributes.h"
#include "kit/Button.h"
#include "kit/Combo.h"
#include "kit/Edit.h"
#include "kit/Label.h"
#include "kit/SkinArchive.h"

namespace kit {

// Starts with a cache that has no archive, because Images() dereferences images_ and may be called
// before SetSkin.
PaintManager::PaintManager() : images_(std::make_unique<ImageCache>(nullptr, std::string())) {}

PaintManager::~PaintManager() {
  // Controls forget their manager first so their destructors do not call back into it.
  if (root_) root_->ForEach([](Control* c) { c->SetManager(nullptr, c->GetParent()); });
  root_.reset();
}

// The image cache is replaced, not refilled: a reference taken from Images() earlier is dangling
// after this call.
void PaintManager::SetSkin(std::shared_ptr<const SkinArchive> archive, std::string skin_folder) {
  archive_ = std::move(archive);
  folder_ = SkinArchive::NormalizeName(skin_folder);
  images_ = std::make_unique<ImageCache>(archive_, folder_);
}

void PaintManager::SetDefaultAttributes(std::string_view cls, AttributeList value) {
  defaults_[attr::ToLower(cls)] = std::move(value);
}

// Class names are lower-cased here and in SetDefaultAttributes, so "Button" and "button" share one
// entry. The pointer refers into the map, and a later SetDefaultAttributes for the same class
// changes what it points to.
const AttributeList* PaintManager::DefaultAttributes(std::string_view cls) const {
  auto it = defaults_.find(attr::ToLower(cls));
  return it == defaults_.end() ? nullptr : &it->second;
}

void PaintManager::AttachRoot(std::unique_ptr<Control> root) {
  // The state pointers refer into the old tree, so they are cleared before it is destroyed. No
  // KillFocus or MouseLeave is sent. A null root is accepted and leaves the window empty.
  focus_ = hot_ = capture_ = nullptr;
  if (root_) root_->ForEach([](Control* c) { c->SetManager(nullptr, c->GetParent()); });
  root_ = std::move(root);
  if (root_) root_->SetManager(this, nullptr);
  NeedLayout();
}

Control* PaintManager::FindControl(std::string_view name) const {
  if (!root_ || name.empty()) return nullptr;
  return root_->FindSubControl(name);
}

Control* PaintManager::FindControlAt(Point p) const {
  if (!root_) return nullptr;
  return root_->FindControlAt(p);
}

void PaintManager::SetSize(Size s) {
  if (s.cx == size_.cx && s.cy == size_.cy) return;
  size_ = s;
  NeedLayout();
}

void PaintManager::SetRightToLeft(bool rtl) {
  if (rtl == rtl_) return;
  rtl_ = rtl;
  NeedLayout();
}

void PaintManager::NeedLayout() {
  need_layout_ = true;
  Invalidate();
}

void PaintManager::Invalidate(const Rect& r) {
  // With a size still at 0x0 the clipped area is empty and the delegate hears nothing, so
  // NeedLayout before the first SetSize just sets the flag.
  Rect clipped = r.Intersect(Rect{0, 0, size_.cx, size_.cy});
  if (clipped.Empty() || delegate_ == nullptr) return;
  delegate_->OnInvalidate(clipped);
}

void PaintManager::Invalidate() { Invalidate(Rect{0, 0, size_.cx, size_.cy}); }

void PaintManager::LayoutIfNeeded() {
  // Without a root the flag stays set, so a tree attached later is still laid out.
  if (!need_layout_ || !root_) return;
  need_layout_ = false;
  root_->SetPos(Rect{0, 0, size_.cx, size_.cy});  // containers place their children every time
  // Right to left: the tree is laid out left to right, then mirrored about the window's middle.
  if (rtl_) root_->MirrorPos(size_.cx);
  // Cleared a second time: a NeedLayout raised while the controls were being placed is cancelled
  // here and does not cause another layout. OnLayoutDone comes after this, so a request made there
  // is kept.
  need_layout_ = false;
  if (delegate_ != nullptr) delegate_->OnLayoutDone();
}

double PaintManager::CornerRadius() const {
  return window_.round_corner.cx > 0 && window_.round_corner.cy > 0 ? window_.round_corner.cx / 2.0
                                                                    : 0.0;
}

void PaintManager::Paint(cairo_t* cr, const Rect& dirty, bool clip_corners) {
  LayoutIfNeeded();
  const Rect whole{0, 0, size_.cx, size_.cy};
  const double radius = CornerRadius();
  cairo_save(cr);
  if (clip_corners && radius > 0) {
    paint::RoundedRectPath(cr, whole, radius);
    cairo_clip(cr);
  }
  if (window_.bk_color != 0) paint::FillRect(cr, dirty, window_.bk_color);
  if (root_ && root_->IsVisible()) root_->DoPaint(cr, dirty);
  cairo_restore(cr);
  // The edge follows the window's outline, so a light window stays apart from a light desktop.
  // A transparent window's outline is its picture's; the host draws its edge where needed.
  if (!window_.transparent && window_.border_size > 0 && (window_.border_color >> 24) != 0 &&
      !whole.Intersect(dirty).Empty())
    paint::DrawBorder(cr, whole, window_.border_size, window_.border_color,
                      static_cast<int>(radius));
}

bool PaintManager::IsCaptionPoint(Point p) const {
  // caption.right is an inset from the right edge and bottom is a height. In a window 400 wide,
  // {10,0,50,30} covers x 10 to 349 and y 0 to 29; mirrored, the insets swap and x runs from 50 to
  // 389.
  Rect c = window_.caption;
  if (c.bottom <= 0) return false;
  if (rtl_) std::swap(c.left, c.right);  // the caption band is mirrored with the layout
  if (p.x < c.left || p.x >= size_.cx - c.right || p.y < c.top || p.y >= c.bottom) return false;
  Control* hit = FindControlAt(p);
  return hit == nullptr || !hit->IsInteractive();
}

void PaintManager::ForgetControl(Control* c) {
  if (focus_ == c) focus_ = nullptr;
  if (hot_ == c) hot_ = nullptr;
  if (capture_ == c) capture_ = nullptr;
}

void PaintManager::SetFocus(Control* c) {
  if (c == focus_) return;
  Control* old = focus_;
  // Updated before the events go out, so a handler that asks for the focus already sees the new
  // control while the old one gets KillFocus.
  focus_ = c;
  if (old != nullptr) {
    InputEvent ev;
    ev.type = InputEvent::Type::KillFocus;
    old->DoEvent(ev);
    old->Invalidate();
  }
  if (c != nullptr) {
    InputEvent ev;
    ev.type = InputEvent::Type::SetFocus;
    c->DoEvent(ev);
    c->Invalidate();
  }
  if (delegate_ != nullptr) delegate_->OnFocusChanged(c);
}

std::vector<Control*> PaintManager::FocusOrder() const {
  std::vector<Control*> found;
  if (!root_) return found;
  // Controls outside the window's area (a panel below a collapsed window's edge) are no stops.
  const Rect window{0, 0, size_.cx, size_.cy};
  root_->ForEach([&](Control* c) {
    if (c->IsFocusable() && c->IsEnabled() && c->IsShown() && !c->GetPos().Empty() &&
        !c->GetPos().Intersect(window).Empty())
      found.push_back(c);
  });
  // Rows: controls sorted by top; a row takes every control that starts above the middle of
  // the row's first control; within a row, in reading order (right to left when mirrored).
  std::stable_sort(found.begin(), found.end(),
                   [](Control* a, Control* b) { return a->GetPos().top < b->GetPos().top; });
  std::vector<Control*> order;
  for (size_t i = 0; i < found.size();) {
    int middle = found[i]->GetPos().Center().y;
    size_t j = i + 1;
    while (j < found.size() && found[j]->GetPos().top < middle) ++j;
    std::stable_sort(
        found.begin() + static_cast<std::ptrdiff_t>(i),
        found.begin() + static_cast<std::ptrdiff_t>(j), [this](Control* a, Control* b) {
          return rtl_ ? a->GetPos().right > b->GetPos().right : a->GetPos().left < b->GetPos().left;
        });
    order.insert(order.end(), found.begin() + static_cast<std::ptrdiff_t>(i),
                 found.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
  return order;
}

void PaintManager::FocusNext(bool backwards) {
  if (!root_) return;
  LayoutIfNeeded();
  if (auto* t = dynamic_cast<Text*>(focus_); t != nullptr && t->IsShown()) {
    if (t->MoveFocusLink(backwards)) {
      if (delegate_ != nullptr) delegate_->OnFocusChanged(t);
      return;
    }
  }
  std::vector<Control*> order = FocusOrder();
  if (order.empty()) return;
  auto it = std::find(order.begin(), order.end(), focus_);
  size_t i;
  if (it == order.end()) {
    // Nothing focused yet: the page's primary control is the first stop.
    auto primary = std::find(order.begin(), order.end(), DefaultButton());
    if (primary != order.end()) {
      const size_t at = static_cast<size_t>(primary - order.begin());
      i = backwards ? (at + order.size() - 1) % order.size() : at;
    } else {
      i = backwards ? order.size() - 1 : 0;
    }
  } else {
    size_t cur = static_cast<size_t>(it - order.begin());
    i = backwards ? (cur + order.size() - 1) % order.size() : (cur + 1) % order.size();
  }
  if (auto* t = dynamic_cast<Text*>(order[i])) t->StartFocusLink(backwards);
  if (order[i] == focus_) {
    focus_->Invalidate();
    if (delegate_ != nullptr) delegate_->OnFocusChanged(focus_);
    return;
  }
  SetFocus(order[i]);
}

Control* PaintManager::DefaultButton() const {
  Control* found = nullptr;
  if (!root_) return nullptr;
  root_->ForEach([&found](Control* c) {
    auto* b = dynamic_cast<Button*>(c);
    if (found == nullptr && b != nullptr && b->IsDefault() && b->IsShown() && b->IsEnabled())
      found = c;
  });
  return found;
}

bool PaintManager::ShowsFocusRing(const Control* c) const {
  return focus_visible_ && c != nullptr && c == focus_ && c->HasFocusRing() &&
         window_.focus_ring_width > 0;
}

namespace {

// Controls that do something of their own with Enter and Space. Enter presses a push button,
// follows a link, opens a combo and activates a list row; on a check box or an option, as in an
// edit, it is the page's primary action (Space toggles those).
bool TakesEnter(const Control* c) {
  if (!c->IsFocusable() || dynamic_cast<const Option*>(c) != nullptr) return false;
  return dynamic_cast<const Button*>(c) != nullptr || dynamic_cast<const Text*>(c) != nullptr ||
         dynamic_cast<const Combo*>(c) != nullptr || dynamic_cast<const List*>(c) != nullptr;
}
bool TakesSpace(const Control* c) {
  return dynamic_cast<const Button*>(c) != nullptr || dynamic_cast<const Text*>(c) != nullptr;
}

}  // namespace

bool PaintManager::HandleInput(const InputEvent& ev) {
  using T = InputEvent::Type;
  LayoutIfNeeded();
  switch (ev.type) {
    case T::MouseMove: {
      if (capture_ != nullptr) {
        capture_->DoEvent(ev);
        return true;
      }
      Control* c = FindControlAt(ev.point);
      if (c != hot_) {
        Control* old = hot_;
        hot_ = c;
        if (old != nullptr) {
          InputEvent leave = ev;
          leave.type = T::MouseLeave;
          old->DoEvent(leave);
        }
        if (c != nullptr) {
          InputEvent enter = ev;
          enter.type = T::MouseEnter;
          c->DoEvent(enter);
        }
      }
      if (c != nullptr) c->DoEvent(ev);
      return c != nullptr;
    }
    case T::MouseLeave: {
      if (hot_ != nullptr && capture_ == nullptr) {
        Control* old = hot_;
        hot_ = nullptr;
        old->DoEvent(ev);
      }
      return false;
    }
    case T::ButtonDown:
    case T::DoubleClick: {
      if (focus_visible_) {
        focus_visible_ = false;
        if (focus_ != nullptr) focus_->Invalidate();
      }
      Control* c = FindControlAt(ev.point);
      if (c == nullptr) return false;
      if (c != hot_) {
        InputEvent move = ev;
        move.type = T::MouseMove;
        HandleInput(move);
      }
      if (c->IsEnabled() && c->IsFocusable()) SetFocus(c);
      capture_ = c;
      c->DoEvent(ev);
      return c->IsInteractive();
    }
    case T::ButtonUp: {
      Control* c = capture_;
      capture_ = nullptr;
      if (c == nullptr) return false;
      c->DoEvent(ev);
      // The control under the mouse may have changed meanwhile.
      InputEvent move = ev;
      move.type = T::MouseMove;
      HandleInput(move);
      return true;
    }
    case T::Scroll: {
      Control* c = FindControlAt(ev.point);
      if (c == nullptr) return false;
      c->DoEvent(ev);
      return true;
    }
    case T::KeyDown: {
      if (ev.key == Key::Tab) {
        focus_visible_ = true;
        FocusNext(ev.shift);
        return true;
      }
      if (ev.key == Key::Escape) {
        if (delegate_ != nullptr) delegate_->OnEscapeKey();
        return true;
      }
      Control* f = focus_;
      const bool usable = f != nullptr && f->IsEnabled() && f->IsShown();
      // Enter: the focused button, link, combo or list acts; anywhere else (an edit, a label,
      // nothing focused) the page's default button does.
      if (ev.key == Key::Enter && (!usable || !TakesEnter(f))) {
        Control* primary = DefaultButton();
        if (primary == nullptr) return false;
        primary->Activate();
        return true;
      }
      if (!usable) return false;
      // Space presses buttons, options and check boxes, and follows the focused link.
      if (ev.key == Key::Enter || (ev.key == Key::Space && TakesSpace(f))) {
        f->Activate();
        return true;
      }
      f->DoEvent(ev);
      return true;
    }
    case T::Char: {
      Control* f = focus_;
      if (f == nullptr || !f->IsEnabled()) return false;
      if (ev.text == " " && TakesSpace(f)) return true;  // Space activates on key down
      f->DoEvent(ev);
      return true;
    }
    default: return false;
  }
}

// Delivery is direct: OnNotify runs before this returns. Without a delegate the notification is
// dropped. The point field keeps its default, as no mouse position is passed in.
void PaintManager::SendNotify(Control* sender, std::string type, uintptr_t wparam, intptr_t lparam,
                              std::string value, bool synthesised) {
  if (delegate_ == nullptr) return;
  Notification msg;
  msg.type = std::move(type);
  msg.sender = sender;
  msg.wparam = wparam;
  msg.lparam = lparam;
  msg.value = std::move(value);
  msg.synthesised = synthesised;
  delegate_->OnNotify(msg);
}

}  // namespace kit
