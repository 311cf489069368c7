// Containers: Container (children fill it, or float at given positions), VerticalLayout and
// HorizontalLayout (children stacked; fixed sizes kept, the rest shared), TabLayout (one selected
// page shows). A vertical container with vscrollbar="true" scrolls content taller than itself.
#pragma once

#include <memory>
#include <vector>

#include "kit/Control.h"

namespace kit {

class Container : public Control {
 public:
  std::string_view GetClass() const override { return "Container"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;

  bool Add(std::unique_ptr<Control> child);
  int GetCount() const { return static_cast<int>(items_.size()); }
  Control* GetItemAt(int index) const;
  int GetItemIndex(const Control* c) const;
  // False for children a page switch hides.
  virtual bool IsChildShown(const Control* child) const;

  void SetManager(PaintManager* m, Container* parent) override;
  void SetPos(const Rect& r) override;
  void MirrorPos(int axis) override;
  void ShiftPos(int dx) override;
  Control* FindSubControl(std::string_view name) override;
  Control* FindControlAt(Point p) override;
  void ForEach(const std::function<void(Control*)>& fn) override;
  void DoPaint(cairo_t* cr, const Rect& dirty) override;
  void DoEvent(const InputEvent& ev) override;

  const Rect& GetInset() const { return inset_; }
  // Scrolling (vertical). The bar the kit draws along the right edge can be grabbed: dragging
  // its thumb scrolls with the mouse, a press beside the thumb scrolls by a page.
  bool IsScrollable() const { return vscroll_; }
  int GetScrollPos() const { return scroll_y_; }
  int GetScrollRange() const;  // content height beyond the visible height
  void SetScrollPos(int y);
  int GetContentHeight() const { return content_h_; }
  // Where the bar takes the mouse and where its thumb is (empty while nothing scrolls).
  Rect ScrollBarRect() const;
  Rect ScrollThumbRect() const;
  bool IsInteractive() const override { return vscroll_ && GetScrollRange() > 0; }

 protected:
  // Lays the children out inside `inner` (the position minus the inset).
  virtual void LayoutChildren(const Rect& inner);
  Rect PlaceFloat(Control* c) const;
  // Stacks the visible, non-floating children along one axis (top to bottom or left to right):
  // fixed sizes first, the rest shared evenly by the children without a size, each child within
  // its padding and child_padding_ between two. Floating children are placed by PlaceFloat.
  struct FlowExtent {
    int main_end = 0;   // position after the last child along the stack, child padding included
    int cross_max = 0;  // largest extent across the stack, paddings included
  };
  FlowExtent FlowChildren(const Rect& inner, bool vertical, int scroll);
  Rect Inner() const;
  std::vector<std::unique_ptr<Control>> items_;
  Rect inset_;
  int child_padding_ = 0;
  bool vscroll_ = false;
  int scroll_y_ = 0;
  int content_h_ = 0;
  uint32_t scrollbar_color_ = 0x80808080;
  int drag_from_ = -1;  // while the thumb is dragged: the press's offset into the thumb
  // autoheight="true" (vertical layouts): the height follows the content, the stacked children's
  // heights for the width the layout gives, with paddings and the inset; a height set as well is
  // ignored.
  bool autoheight_ = false;
};

class VerticalLayout : public Container {
 public:
  std::string_view GetClass() const override { return "VerticalLayout"; }
  Size EstimateSize(Size available) override;

 protected:
  void LayoutChildren(const Rect& inner) override;
};

class HorizontalLayout : public Container {
 public:
  std::string_view GetClass() const override { return "HorizontalLayout"; }

 protected:
  void LayoutChildren(const Rect& inner) override;
};

class TabLayout : public Container {
 public:
  std::string_view GetClass() const override { return "TabLayout"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  int GetCurSel() const { return cur_; }
  // Shows page `index`; false when there is no such page.
  bool SelectItem(int index);
  bool IsChildShown(const Control* child) const override;
  Control* FindControlAt(Point p) override;
  void DoPaint(cairo_t* cr, const Rect& dirty) override;

 protected:
  void LayoutChildren(const Rect& inner) override;
  int cur_ = 0;
};

}  // namespace kit
