/*
 * Places, scrolls, mirrors, paints and hit-tests the children of a box. SetPos stores the
 * rectangle and calls the virtual LayoutChildren, which gives each child it places a rectangle
 * through the child's own SetPos, so layout runs down the tree. Layout also records content_h_,
 * from which the scroll range, the thumb and dragging are derived. Children are first placed left
 * to right and mirrored afterwards, so a new layout of a mirrored box has to be followed by
 * another mirroring. The tab variant limits the shared loops to its current page through
 * IsChildShown.
 */
#include "kit/Containers.h"

#include <cairo.h>

#include "kit/Attributes.h"
#include "kit/PaintManager.h"

namespace kit {

// Attributes handled here ask for a new layout, even those that are accepted without being stored.
// An unreadable scroll bar colour keeps the present one.
bool Container::SetAttribute(std::string_view n, std::string_view v) {
  std::string name = attr::ToLower(n);
  if (name == "inset") inset_ = attr::ToRect(v);
  else if (name == "childpadding") child_padding_ = attr::ToInt(v);
  else if (name == "vscrollbar") vscroll_ = attr::ToBool(v);
  else if (name == "scrollbarcolor") scrollbar_color_ = attr::ToColor(v).value_or(scrollbar_color_);
  else if (name == "autoheight") autoheight_ = attr::ToBool(v);
  else if (name == "hscrollbar" || name == "vscrollbarstyle" ||
           name == "hscrollbarstyle") { /* drawn by the kit */
  } else return Control::SetAttribute(n, v);
  NeedLayout();
  return true;
}

bool Container::Add(std::unique_ptr<Control> child) {
  if (!child) return false;
  // The child learns its manager and parent before it joins items_, which owns it from then on.
  child->SetManager(manager_, this);
  items_.push_back(std::move(child));
  NeedLayout();
  return true;
}

Control* Container::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

int Container::GetItemIndex(const Control* c) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == c) return static_cast<int>(i);
  return -1;
}

// Asked in addition to the visible flag. A plain container shows all its children; TabLayout
// overrides this so that only the current page counts.
bool Container::IsChildShown(const Control* child) const {
  (void)child;
  return true;
}

void Container::SetManager(PaintManager* m, Container* parent) {
  Control::SetManager(m, parent);
  // Each child gets this container as its parent, not the parent passed in, and hands the manager
  // on to its own children.
  for (auto& c : items_) c->SetManager(m, this);
}

Rect Container::Inner() const {
  return Rect{pos_.left + inset_.left, pos_.top + inset_.top, pos_.right - inset_.right,
              pos_.bottom - inset_.bottom};
}

int Container::GetScrollRange() const {
  Rect in = Inner();
  // Content of 500 in an inner height of 300 can scroll by 200; content that fits gives 0.
  return std::max(0, content_h_ - in.Height());
}

void Container::SetScrollPos(int y) {
  int clamped = std::clamp(y, 0, GetScrollRange());
  if (clamped == scroll_y_) return;
  scroll_y_ = clamped;
  // The scroll offset is part of the children's rectangles, so they have to be placed again, not
  // just repainted.
  LayoutChildren(Inner());
  if (IsMirrored()) {
    // The children were placed left to right inside this (already mirrored) box.
    const int axis = pos_.left + pos_.right;
    // The axis is the sum of both edges, twice the centre: 400 for a box from 100 to 300. Children
    // that are not shown were skipped when the box was mirrored, and are skipped here too.
    for (auto& c : items_)
      if (c->IsVisible() && IsChildShown(c.get())) c->MirrorPos(axis);
  }
  Invalidate();
}

void Container::SetPos(const Rect& r) {
  Control::SetPos(r);
  LayoutChildren(Inner());
  // The range is known only after the first layout has set content_h_. If content of 500 gets an
  // inner height of 400 instead of 200, the range falls from 300 to 100, so a scroll position of
  // 250 becomes 100 and the children are placed a second time.
  if (vscroll_ && scroll_y_ > GetScrollRange()) {
    scroll_y_ = GetScrollRange();
    LayoutChildren(Inner());
  }
}

void Container::MirrorPos(int axis) {
  // Taken before the base call moves the box; the difference is how far the children travel when
  // nomirror_ is set.
  const int old_left = pos_.left;
  Control::MirrorPos(axis);
  // Pages a tab does not show and hidden children are placed when they show.
  for (auto& c : items_) {
    if (!c->IsVisible() || !IsChildShown(c.get())) continue;
    // With nomirror_ the box itself moves to its mirrored place, but its content keeps its
    // left-to-right order and only shifts along.
    if (nomirror_) c->ShiftPos(pos_.left - old_left);
    else c->MirrorPos(axis);
  }
}

void Container::ShiftPos(int dx) {
  Control::ShiftPos(dx);
  for (auto& c : items_)
    if (c->IsVisible() && IsChildShown(c.get())) c->ShiftPos(dx);
}

// A float is placed relative to the outer rectangle, so neither inset nor scrolling moves it. A
// fixed width or height wins over the size of the float rectangle, and negative sizes become 0.
Rect Container::PlaceFloat(Control* c) const {
  const Rect& f = c->GetFloatPos();
  int w = c->GetFixedWidth() > 0 ? c->GetFixedWidth() : f.Width();
  int h = c->GetFixedHeight() > 0 ? c->GetFixedHeight() : f.Height();
  Rect r{pos_.left + f.left, pos_.top + f.top, 0, 0};
  r.right = r.left + std::max(0, w);
  r.bottom = r.top + std::max(0, h);
  return r;
}

// Children do not stack here: each one gets the whole inner area less its padding, so they may
// overlap. A positive estimated size replaces the filled one, separately for width and height.
void Container::LayoutChildren(const Rect& inner) {
  content_h_ = 0;
  for (auto& c : items_) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      c->SetPos(PlaceFloat(c.get()));
      continue;
    }
    const Rect& p = c->GetPadding();
    Rect box{inner.left + p.left, inner.top + p.top - scroll_y_, inner.right - p.right,
             inner.bottom - p.bottom - scroll_y_};
    Size sz = c->EstimateSize(Size{box.Width(), box.Height()});
    if (sz.cx > 0) box.right = box.left + sz.cx;
    if (sz.cy > 0) box.bottom = box.top + sz.cy;
    c->SetPos(box);
    // Adding scroll_y_ back makes the height independent of the scroll position. With inner.top
    // 10, scroll 30 and a child 100 high without padding, the bottom is 80, and 80 + 30 - 10 gives
    // 100.
    content_h_ = std::max(content_h_, box.bottom + p.bottom + scroll_y_ - inner.top);
  }
}

Control* Container::FindSubControl(std::string_view name) {
  // This container is tested first, then its children depth first; the first match wins, whether
  // or not it is shown.
  if (name_ == name) return this;
  for (auto& c : items_)
    if (Control* f = c->FindSubControl(name)) return f;
  return nullptr;
}

Control* Container::FindControlAt(Point p) {
  if (!visible_ || !pos_.Contains(p)) return nullptr;
  if (mouse_ && ScrollBarRect().Contains(p)) return this;  // the bar lies over the content
  // Backwards, because later children are painted over earlier ones and must be hit first.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (!IsChildShown(it->get())) continue;
    if (Control* f = (*it)->FindControlAt(p)) return f;
  }
  // With mouse_ off only the children can be hit; elsewhere null lets the parent's search go on to
  // what lies beneath.
  return mouse_ ? this : nullptr;
}

void Container::ForEach(const std::function<void(Control*)>& fn) {
  fn(this);
  for (auto& c : items_) c->ForEach(fn);
}

void Container::DoPaint(cairo_t* cr, const Rect& dirty) {
  Rect clip = pos_.Intersect(dirty);
  if (clip.Empty()) return;
  cairo_save(cr);
  cairo_rectangle(cr, clip.left, clip.top, clip.Width(), clip.Height());
  cairo_clip(cr);
  Control::DoPaint(cr, dirty);
  for (auto& c : items_) {
    // Children get the clipped rectangle, so one that lies wholly outside the box can skip
    // painting.
    if (c->IsVisible() && IsChildShown(c.get())) c->DoPaint(cr, clip);
  }
  if (vscroll_ && GetScrollRange() > 0) {
    // A slim thumb that widens under the mouse and while it is dragged; the colour's own
    // opacity deepens the same way.
    Rect thumb = ScrollThumbRect();
    // The drag counts as well, so the thumb stays wide when the pointer slips off the bar.
    const bool active = hot_ || drag_from_ >= 0;
    if (!active) {
      // Slimmer at rest, against the window's edge side.
      if (IsMirrored()) thumb.right -= 2;
      else thumb.left += 2;
    }
    uint32_t color = scrollbar_color_;
    if (active) {
      // Doubled and capped: an alpha of 96 becomes 192, and 144 becomes 255 instead of overflowing
      // into the colour bits.
      const uint32_t alpha = std::min<uint32_t>(255, (color >> 24) * 2);
      color = (alpha << 24) | (color & 0xFFFFFF);
    }
    paint::FillRect(cr, thumb, color, (thumb.Width() + 1) / 2);
  }
  cairo_restore(cr);
}

// The strip that takes the mouse is 14 wide, more than the thumb drawn in it, which makes the
// thumb easier to catch. It is empty when there is nothing to scroll.
Rect Container::ScrollBarRect() const {
  if (!vscroll_ || GetScrollRange() <= 0) return {};
  const Rect in = Inner();
  // Along the right edge; a mirrored container has it along the left one.
  if (IsMirrored()) return Rect{pos_.left, in.top, pos_.left + 14, in.bottom};
  return Rect{pos_.right - 14, in.top, pos_.right, in.bottom};
}

Rect Container::ScrollThumbRect() const {
  const int range = GetScrollRange();
  if (!vscroll_ || range <= 0) return {};
  const Rect in = Inner();
  const int track = in.Height();
  // The thumb is to the track as the visible part is to the content: a track of 200 over content
  // of 800 gives 50. It never gets shorter than 24.
  const int thumb = std::max(24, track * track / std::max(1, content_h_));
  // Scaled over the free part of the track, so the thumb touches its end at full scroll. With the
  // 50 above and a range of 600, a scroll of 300 puts it 75 below the top.
  const int top = in.top + (track - thumb) * scroll_y_ / range;
  if (IsMirrored()) return Rect{pos_.left + 3, top, pos_.left + 11, top + thumb};
  return Rect{pos_.right - 11, top, pos_.right - 3, top + thumb};
}

void Container::DoEvent(const InputEvent& ev) {
  using T = InputEvent::Type;
  const bool scrolls = vscroll_ && GetScrollRange() > 0;
  switch (ev.type) {
    case T::Scroll:
      // Without anything to scroll the event goes on to Control::DoEvent at the end.
      if (!scrolls) break;
      SetScrollPos(scroll_y_ + ev.scroll * 40);
      return;
    // The mouse reaches the container itself only on its bar (FindControlAt).
    case T::MouseEnter:
    case T::MouseLeave: SetHot(ev.type == T::MouseEnter); return;
    case T::ButtonDown:
    case T::DoubleClick: {
      if (!scrolls || !ScrollBarRect().Contains(ev.point)) break;
      const Rect thumb = ScrollThumbRect();
      if (ev.point.y >= thumb.top && ev.point.y < thumb.bottom) {
        // The distance from the thumb's top to the press, kept so that the thumb does not jump
        // under the pointer. It is 0 or more during a drag, and -1 means no drag.
        drag_from_ = ev.point.y - thumb.top;
        Invalidate();
      } else {
        // Beside the thumb: a page towards the press.
        const int page = std::max(1, Inner().Height() - 20);
        SetScrollPos(scroll_y_ + (ev.point.y < thumb.top ? -page : page));
      }
      return;
    }
    case T::MouseMove:
      if (drag_from_ >= 0 && scrolls) {
        const Rect in = Inner();
        // The reverse of ScrollThumbRect: with a travel of 150 and a range of 600, a thumb top of
        // 75 gives scroll 300. The product is formed in 64 bits, a travel of 0 is not divided by,
        // and SetScrollPos clamps drags beyond the ends.
        const int travel = in.Height() - ScrollThumbRect().Height();
        const int top = ev.point.y - drag_from_ - in.top;
        SetScrollPos(travel > 0
                         ? static_cast<int>(static_cast<int64_t>(top) * GetScrollRange() / travel)
                         : 0);
        return;
      }
      break;
    case T::ButtonUp:
      if (drag_from_ >= 0) {
        drag_from_ = -1;
        Invalidate();
        return;
      }
      break;
    default: break;
  }
  Control::DoEvent(ev);
}

// Layouts read a size of 0 or less as "fill the space". With autoheight the width is still
// fixed_.cx, so an unset width goes on stretching while the height follows the content.
Size VerticalLayout::EstimateSize(Size available) {
  if (!autoheight_) return fixed_;
  // The content's height at the width this container gets.
  const int width = (fixed_.cx > 0 ? fixed_.cx : available.cx) - inset_.left - inset_.right;
  int height = inset_.top + inset_.bottom;
  int shown = 0;
  for (auto& c : items_) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    const Rect& p = c->GetPadding();
    // Padding may use up the whole width, so at least 1 is offered. Children that report no height
    // add only their padding.
    const Size s = c->EstimateSize(Size{std::max(1, width - p.left - p.right), 0});
    height += p.top + p.bottom + std::max(0, s.cy);
    ++shown;
  }
  // Gaps lie between children only: three children of 20 with a child padding of 5 need 60 + 10 =
  // 70.
  if (shown > 1) height += child_padding_ * (shown - 1);
  return Size{fixed_.cx, height};
}

namespace {

// One of the two directions a box layout stacks its children in. "Main" runs along the stack,
// "cross" across it.
struct Axis {
  bool vertical;

  int Main(Size s) const { return vertical ? s.cy : s.cx; }
  int Cross(Size s) const { return vertical ? s.cx : s.cy; }
  int MainStart(const Rect& r) const { return vertical ? r.top : r.left; }
  int CrossStart(const Rect& r) const { return vertical ? r.left : r.top; }
  int MainLength(const Rect& r) const { return vertical ? r.Height() : r.Width(); }
  int CrossLength(const Rect& r) const { return vertical ? r.Width() : r.Height(); }
  int MainEnd(const Rect& r) const { return vertical ? r.bottom : r.right; }
  int CrossEnd(const Rect& r) const { return vertical ? r.right : r.bottom; }
  Size MakeSize(int main, int cross) const {
    return vertical ? Size{cross, main} : Size{main, cross};
  }
  // Turns a start and a length on each axis into edges. Vertical with main 10, cross 5, main
  // length 20 and cross length 100 gives left 5, top 10, right 105, bottom 30.
  Rect MakeRect(int main, int cross, int main_length, int cross_length) const {
    return vertical ? Rect{cross, main, cross + cross_length, main + main_length}
                    : Rect{main, cross, main + main_length, cross + cross_length};
  }
};

}  // namespace

// Works in two passes, since the space left for children without a main size is known only once
// the others are measured. In a length of 300 with one child of 100, two open ones and gaps of 5,
// 190 remain and each open child gets 95.
Container::FlowExtent Container::FlowChildren(const Rect& inner, bool vertical, int scroll) {
  const Axis axis{vertical};
  struct Entry {
    Control* c;
    Size sz;
  };
  std::vector<Entry> flow;
  int fixed_total = 0, autos = 0;
  for (auto& c : items_) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      // Floats are placed at once and take no part in the flow, so they use neither space nor a
      // gap.
      c->SetPos(PlaceFloat(c.get()));
      continue;
    }
    const Rect& p = c->GetPadding();
    // The padding's "rectangle" holds the four margins: its start/end sides along each axis.
    const int cross_margins = axis.CrossStart(p) + axis.CrossEnd(p);
    Size sz = c->EstimateSize(
        axis.MakeSize(axis.MainLength(inner), axis.CrossLength(inner) - cross_margins));
    fixed_total += axis.MainStart(p) + axis.MainEnd(p) + std::max(0, axis.Main(sz));
    if (axis.Main(sz) <= 0) ++autos;
    flow.push_back({c.get(), sz});
  }
  if (flow.size() > 1) fixed_total += child_padding_ * static_cast<int>(flow.size() - 1);
  // When the fixed sizes exceed the box, open children get 0 and the rest run past its end.
  const int remain = std::max(0, axis.MainLength(inner) - fixed_total);
  const int each = autos > 0 ? remain / autos : 0;
  int pos = axis.MainStart(inner) - scroll;
  int autos_left = autos;
  FlowExtent extent;
  for (auto& e : flow) {
    const Rect& p = e.c->GetPadding();
    int length = axis.Main(e.sz);
    // The last open child takes the rounding remainder: 100 among three gives 33, 33 and 34.
    if (length <= 0) length = --autos_left == 0 ? remain - each * (autos - 1) : each;
    int breadth = axis.CrossLength(inner) - axis.CrossStart(p) - axis.CrossEnd(p);
    if (axis.Cross(e.sz) > 0) breadth = std::min(axis.Cross(e.sz), std::max(0, breadth));
    const int cross = axis.CrossStart(inner) + axis.CrossStart(p);
    pos += axis.MainStart(p);
    e.c->SetPos(axis.MakeRect(pos, cross, length, breadth));
    // A gap follows the last child too, so main_end lies one child_padding_ too far for the
    // content; VerticalLayout takes it off again.
    pos += length + axis.MainEnd(p) + child_padding_;
    extent.cross_max = std::max(extent.cross_max, breadth + axis.CrossStart(p) + axis.CrossEnd(p));
  }
  extent.main_end = pos;
  return extent;
}

void VerticalLayout::LayoutChildren(const Rect& inner) {
  const FlowExtent extent = FlowChildren(inner, /*vertical=*/true, scroll_y_);
  // Removes the trailing gap and undoes the scroll offset. Two children of 50 with a gap of 5,
  // inner.top 10 and scroll 30 end at 90, and 90 - 5 + 30 - 10 gives 105.
  content_h_ = extent.main_end - child_padding_ + scroll_y_ - inner.top;
}

void HorizontalLayout::LayoutChildren(const Rect& inner) {
  content_h_ = FlowChildren(inner, /*vertical=*/false, 0).cross_max;
}

bool TabLayout::SetAttribute(std::string_view n, std::string_view v) {
  if (attr::EqualsNoCase(n, "selectedid")) {
    // Only negative values are corrected. An index beyond the last page is kept, and no page is
    // shown while GetItemAt finds none there.
    cur_ = std::max(0, attr::ToInt(v));
    NeedLayout();
    return true;
  }
  return Container::SetAttribute(n, v);
}

bool TabLayout::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  if (index == cur_) return true;
  // Changed before the focus check below, so that IsShown is asked with the new page in place.
  cur_ = index;
  if (manager_ != nullptr) {
    // The old page's controls lose hover, press and focus.
    Control* f = manager_->GetFocus();
    if (f != nullptr && !f->IsShown()) manager_->SetFocus(nullptr);
  }
  NeedLayout();
  Invalidate();
  return true;
}

bool TabLayout::IsChildShown(const Control* child) const {
  int idx = GetItemIndex(child);
  // A control that is not a direct child counts as shown, because this container has no page to
  // hide it with.
  return idx < 0 || idx == cur_;
}

void TabLayout::LayoutChildren(const Rect& inner) {
  // Only the current page is placed. The others keep their old rectangles until they are selected,
  // which is why SelectItem asks for a new layout.
  Control* page = GetItemAt(cur_);
  content_h_ = 0;
  if (page == nullptr || !page->IsVisible()) return;
  if (page->IsFloat()) {
    page->SetPos(PlaceFloat(page));
    return;
  }
  const Rect& p = page->GetPadding();
  Rect box{inner.left + p.left, inner.top + p.top, inner.right - p.right, inner.bottom - p.bottom};
  Size sz = page->EstimateSize(Size{box.Width(), box.Height()});
  if (sz.cx > 0) box.right = box.left + sz.cx;
  if (sz.cy > 0) box.bottom = box.top + sz.cy;
  page->SetPos(box);
  content_h_ = box.Height();
}

Control* TabLayout::FindControlAt(Point p) {
  if (!visible_ || !pos_.Contains(p)) return nullptr;
  Control* page = GetItemAt(cur_);
  if (page != nullptr)
    if (Control* f = page->FindControlAt(p)) return f;
  return mouse_ ? this : nullptr;
}

void TabLayout::DoPaint(cairo_t* cr, const Rect& dirty) {
  Rect clip = pos_.Intersect(dirty);
  if (clip.Empty()) return;
  cairo_save(cr);
  cairo_rectangle(cr, clip.left, clip.top, clip.Width(), clip.Height());
  cairo_clip(cr);
  Control::DoPaint(cr, dirty);
  Control* page = GetItemAt(cur_);
  if (page != nullptr && page->IsVisible()) page->DoPaint(cr, clip);
  cairo_restore(cr);
}

}  // namespace kit
