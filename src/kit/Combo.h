// Combo: a closed box showing the selected item and a drop-down list of items. Items are
// ListLabelElement children (text, tooltip, visible flag). Choosing another item raises
// "itemselect" (wparam: new index, lparam: previous index). The window host shows the real
// drop-down; Up/Down on the focused combo step through the visible items, Home/End go to the
// first/last one, and typed letters select the next visible item whose text starts with them
// (letters typed within a second of each other add up to one prefix).
// The drop-down list takes the skin's colours (itembkcolor, itemtextcolor, ...), whatever the
// desktop's theme, and marks the chosen item.
// ListLabelElement: an item of a Combo or a List.
#pragma once

#include <cstdint>
#include <string>

#include "kit/Containers.h"
#include "kit/Label.h"

namespace kit {

class ListLabelElement : public Label {
 public:
  std::string_view GetClass() const override { return "ListLabelElement"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  bool IsSelected() const { return selected_; }
  void SetSelectedState(bool s) {
    selected_ = s;
    Invalidate();
  }
  void DoEvent(const InputEvent& ev) override;
  bool IsInteractive() const override { return true; }

 protected:
  void PaintBkColor(cairo_t* cr) override;
  bool selected_ = false;
};

class Combo : public Container {
 public:
  std::string_view GetClass() const override { return "Combo"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  bool IsFocusable() const override { return true; }
  bool IsInteractive() const override { return true; }
  int GetCurSel() const { return cur_; }
  // Selects item `index` (-1 clears). Raises "itemselect" when the selection changed and notify
  // is set. False for an index that is not an item.
  bool SelectItem(int index, bool notify = true);
  std::string GetText() const override;
  // Items in order (the Container children).
  ListLabelElement* GetItem(int index) const;
  bool Activate() override;
  void DoEvent(const InputEvent& ev) override;
  Control* FindControlAt(Point p) override;
  void DoPaint(cairo_t* cr, const Rect& dirty) override;
  void MirrorPos(int axis) override;
  bool IsDropped() const { return dropped_; }
  void SetDropped(bool d) {
    dropped_ = d;
    Invalidate();
  }

  // How the window host draws the drop-down list, from the skin: 0 means the host's own choice.
  struct ListStyle {
    uint32_t background = 0;          // itembkcolor
    uint32_t border = 0;              // itembordercolor
    uint32_t text = 0;                // itemtextcolor
    uint32_t hot_background = 0;      // itemhotbkcolor: the item under the mouse
    uint32_t current_background = 0;  // itemselectedbkcolor: the chosen item
    uint32_t current_text = 0;        // itemselectedtextcolor
    int font = -1;                    // itemfont (the combo's font when -1)
  };
  const ListStyle& GetListStyle() const { return list_style_; }

 protected:
  void LayoutChildren(const Rect& inner) override;
  // Type-ahead: selects the next visible item starting with the typed text.
  void TypeAhead(const std::string& typed);
  // Selects the first visible item from `start` on (wrapping) whose text starts with `text`.
  bool SelectByPrefix(const std::string& text, int start);
  int cur_ = -1;
  bool dropped_ = false;
  std::string typed_;
  int64_t typed_at_us_ = 0;
  std::string normal_, hot_img_, pushed_img_, disabled_img_, arrow_img_;
  Rect item_textpadding_;
  ListStyle list_style_;
  TextBlock block_;
};

// List: a header row of ListHeaderItem buttons ("headerclick") over ListLabelElement rows.
// A click on a row selects it ("itemselect" from the list); a double click or Enter raises
// "itemactivate" from the row.
class List : public VerticalLayout {
 public:
  std::string_view GetClass() const override { return "List"; }
  bool IsFocusable() const override { return true; }
  int GetCurSel() const { return cur_; }
  bool SelectItem(int index, bool notify = true);
  // Index among the rows (ListLabelElement children), -1 for other controls.
  int RowIndex(const Control* c) const;
  ListLabelElement* GetRow(int index) const;
  int RowCount() const;
  void DoEvent(const InputEvent& ev) override;
  // Enter on the focused list: "itemactivate" from the selected row.
  bool Activate() override;

 protected:
  int cur_ = -1;
};

class ListHeaderItem : public Label {
 public:
  std::string_view GetClass() const override { return "ListHeaderItem"; }
  bool IsInteractive() const override { return true; }
  void DoEvent(const InputEvent& ev) override;
};

}  // namespace kit
