// Edit: a one-line text box. Offscreen it takes typed text itself (caret at the end, Backspace,
// Delete, Home/End, Left/Right); the window host places a native text entry over it and keeps the
// two texts equal. Typing raises "textchanged"; SetText from code raises nothing.
#pragma once

#include "kit/Label.h"

namespace kit {

class Edit : public Label {
 public:
  Edit();
  std::string_view GetClass() const override { return "Edit"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  bool IsFocusable() const override { return true; }
  bool AcceptsText() const override { return !readonly_ && enabled_; }
  bool IsInteractive() const override { return true; }
  void DoEvent(const InputEvent& ev) override;
  void SetText(std::string text) override;
  // Text typed by the user (through the host): clipped to the length limit, raises "textchanged".
  void SetTextFromUser(std::string text);
  bool IsReadOnly() const { return readonly_; }
  bool IsPassword() const { return password_; }
  int GetMaxChar() const { return maxchar_; }
  // Set while a native entry shows the text (the control then draws only its frame).
  void SetNativeShown(bool shown) {
    native_ = shown;
    Invalidate();
  }

 protected:
  void PaintText(cairo_t* cr) override;
  void PaintStatusImage(cairo_t* cr) override;
  std::string normal_, hot_img_, focused_img_, disabled_img_;
  bool readonly_ = false;
  bool password_ = false;
  int maxchar_ = 255;
  size_t caret_ = 0;  // byte offset
  bool native_ = false;
};

}  // namespace kit
