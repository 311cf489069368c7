// Label: one text in a box (markup when showhtml="true"). Text: a label whose links are live:
// hovering a link highlights it and clicking it raises "link" with the link's index and target.
// autoheight="true" makes the height follow the wrapped text, autowidth="true" the width follow
// the text on one line (a label in a horizontal row that leaves the rest to its neighbours).
#pragma once

#include "kit/Control.h"
#include "kit/Painter.h"

namespace kit {

class Label : public Control {
 public:
  std::string_view GetClass() const override { return "Label"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  Size EstimateSize(Size available) override;
  // A label whose height follows its text asks for a new layout when the text changes.
  void SetText(std::string text) override;
  // The plain text as drawn (markup removed).
  std::string GetPlainText();
  // Size of the laid-out text for the current position.
  Size MeasureText();

 protected:
  void PaintText(cairo_t* cr) override;
  Rect TextBox() const;
  TextBlock block_;
  bool autoheight_ = false;
  bool autowidth_ = false;  // autowidth="true": as wide as its text on one line
  int hover_link_ = -1;
};

class Text : public Label {
 public:
  Text();
  std::string_view GetClass() const override { return "Text"; }
  void DoEvent(const InputEvent& ev) override;
  bool IsInteractive() const override { return !block_.Parsed().links.empty(); }
  // Raises "link" for link `index` as a click on it would.
  bool ClickLink(int index);
  int LinkCount();
  // Window point of the middle of link `index` (for synthesised clicks), after painting.
  bool LinkPoint(int index, Point* out);
  // The box around link `index` as last drawn (laid out now if it never was); empty if none.
  Rect LinkBox(int index);
  // The link's text (markup removed).
  std::string LinkText(int index);

  // Keyboard focus walks the links one by one: Tab enters at the first link (Shift+Tab at the
  // last), moves to the next one, and leaves after the last; Enter follows the focused link.
  bool IsFocusable() const override;
  int GetFocusLink() const { return focus_link_; }
  void StartFocusLink(bool backwards);
  // Moves to the next (previous) link; false when there is none left in that direction.
  bool MoveFocusLink(bool backwards);
  bool Activate() override;
  Rect FocusRingRect() override;

 private:
  int focus_link_ = 0;
};

}  // namespace kit
