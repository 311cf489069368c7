// RichEdit: a multi-line text that wraps and scrolls (mouse wheel, Up/Down, PageUp via wheel);
// read-only unless readonly="false" (then typing appends like an edit). Licence texts use it.
#pragma once

#include "kit/Label.h"

namespace kit {

class RichEdit : public Label {
 public:
  RichEdit();
  std::string_view GetClass() const override { return "RichEdit"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  bool IsFocusable() const override { return true; }
  bool AcceptsText() const override { return !readonly_ && enabled_; }
  bool IsInteractive() const override { return true; }
  void DoEvent(const InputEvent& ev) override;
  void SetText(std::string text) override;
  int GetScrollPos() const { return scroll_y_; }
  int GetScrollRange();
  void SetScrollPos(int y);

 protected:
  void PaintText(cairo_t* cr) override;
  int scroll_y_ = 0;
  bool readonly_ = true;
};

}  // namespace kit
