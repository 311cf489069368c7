// Button (normal/hot/pushed/disabled/focused images, "click" on release inside), Option (a
// button that stays selected; options sharing group="..." are exclusive; "selectchanged" when
// the selection changes) and CheckBox (an option without a group that toggles).
// Order of a click on an option or check box: "click" first, then the toggle and "selectchanged".
#pragma once

#include "kit/Label.h"

namespace kit {

class Button : public Label {
 public:
  std::string_view GetClass() const override { return "Button"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  bool IsFocusable() const override { return true; }
  bool IsInteractive() const override { return true; }
  void DoEvent(const InputEvent& ev) override;
  bool Activate() override;
  // default="true": the window's default button, which Enter clicks where the focused control
  // does not take Enter itself (PaintManager).
  bool IsDefault() const { return default_; }
  // A button that opens a panel: while the program says the panel is open, openforeimage is
  // drawn instead of foreimage (an arrow that turns), and screen readers hear "expanded".
  bool IsExpandable() const { return !open_fore_img_.empty(); }
  bool IsOpen() const { return open_; }
  void SetOpen(bool open) {
    if (open_ == open) return;
    open_ = open;
    Invalidate();
  }
  // A button without a face of its own (no picture, no background colour) is what it shows:
  // the ring goes round its text and fore picture.
  Rect FocusRingRect() override;

  void SetNormalImage(std::string s) {
    normal_ = std::move(s);
    Invalidate();
  }
  void SetHotImage(std::string s) {
    hot_img_ = std::move(s);
    Invalidate();
  }
  void SetPushedImage(std::string s) {
    pushed_img_ = std::move(s);
    Invalidate();
  }
  void SetDisabledImage(std::string s) {
    disabled_img_ = std::move(s);
    Invalidate();
  }

 protected:
  void PaintBkColor(cairo_t* cr) override;
  void PaintStatusImage(cairo_t* cr) override;
  void PaintText(cairo_t* cr) override;
  // The colour text is drawn in for the current state.
  uint32_t StateTextColor() const;
  std::string normal_, hot_img_, pushed_img_, disabled_img_, focused_img_, fore_img_;
  uint32_t hot_textcolor_ = 0, pushed_textcolor_ = 0, focused_textcolor_ = 0;
  uint32_t hot_bkcolor_ = 0, pushed_bkcolor_ = 0, disabled_bkcolor_ = 0;
  bool default_ = false;
  bool open_ = false;
  std::string open_fore_img_;
  // The fore picture for the button's state.
  const std::string& ForeImage() const {
    return open_ && !open_fore_img_.empty() ? open_fore_img_ : fore_img_;
  }
};

class Option : public Button {
 public:
  std::string_view GetClass() const override { return "Option"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  bool Activate() override;
  bool IsSelected() const { return selected_; }
  // Selects or clears the option. Selecting clears the others of its group. Raises
  // "selectchanged" when the state changed and notify is set; a repeated selection raises nothing.
  void Selected(bool selected, bool notify = true);
  const std::string& GetGroup() const { return group_; }

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  void PaintText(cairo_t* cr) override;
  bool selected_ = false;
  std::string group_;
  std::string selected_img_, selected_hot_img_, selected_fore_img_;
  uint32_t selected_textcolor_ = 0, selected_bkcolor_ = 0;
};

class CheckBox : public Option {
 public:
  std::string_view GetClass() const override { return "CheckBox"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  bool IsChecked() const { return selected_; }
  void SetCheck(bool check, bool notify = true) { Selected(check, notify); }
};

}  // namespace kit
