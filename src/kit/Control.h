// The base of every control: name, position, visibility, enabled state, background colour and
// image, border, text with font and colour, and the attributes a layout sets. Containers hold
// children; the paint manager lays the tree out, paints it and routes input. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/Geometry.h"
#include "kit/ImageCache.h"
#include "kit/Notification.h"
#include "kit/Painter.h"

typedef struct _cairo cairo_t;

namespace kit {

class PaintManager;
class Container;

class Control {
 public:
  Control();
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The element name of the class in layouts ("Button", "VerticalLayout"...).
  virtual std::string_view GetClass() const { return "Control"; }
  // Sets one layout attribute; returns false when the name is not known to the class.
  virtual bool SetAttribute(std::string_view name, std::string_view value);

  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& GetToolTip() const { return tooltip_; }
  void SetToolTip(std::string t) { tooltip_ = std::move(t); }
  const std::string& GetUserData() const { return userdata_; }
  void SetUserData(std::string d) { userdata_ = std::move(d); }
  // What assistive technologies call the control (accessiblename="..."), and the control whose
  // text names it (labelledby="..."), for pictures and boxes without a text of their own.
  const std::string& GetAccessibleName() const { return accessible_name_; }
  void SetAccessibleName(std::string n) { accessible_name_ = std::move(n); }
  const std::string& GetLabelledBy() const { return labelled_by_; }
  // What assistive technologies read after the name (accessibledescription="...": a hint, such
  // as why a button is disabled).
  const std::string& GetAccessibleDescription() const { return accessible_description_; }
  void SetAccessibleDescription(std::string d) { accessible_description_ = std::move(d); }

  virtual std::string GetText() const { return text_; }
  virtual void SetText(std::string text);

  bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool visible);
  // Visible and every ancestor visible (and, inside a tab layout, on the selected page).
  bool IsShown() const;
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  bool IsFocused() const;
  void SetFocus();

  // Position in window pixels, set by the parent's layout.
  const Rect& GetPos() const { return pos_; }
  virtual void SetPos(const Rect& r);
  int GetFixedWidth() const { return fixed_.cx; }
  int GetFixedHeight() const { return fixed_.cy; }
  void SetFixedWidth(int w);
  void SetFixedHeight(int h);
  bool IsFloat() const { return float_; }
  const Rect& GetFloatPos() const { return float_pos_; }
  void SetFloatPos(const Rect& r);
  const Rect& GetPadding() const { return padding_; }
  void SetPadding(const Rect& r);
  // Preferred size for a box of `available` size; 0 means "take what the layout gives".
  virtual Size EstimateSize(Size available);

  // Right to left: a control is mirrored when its window is right-to-left and neither it nor an
  // ancestor is marked nomirror="true". A mirrored control sits at the mirror image of its
  // left-to-right place, swaps left and right alignment and padding of its text and draws its
  // pictures flipped; a control marked nomirror moves with its parent's mirrored layout but keeps
  // its pictures and everything inside it as in left to right.
  bool IsMirrored() const;
  bool IsNoMirror() const { return nomirror_; }
  // Moves the control to its mirror image about the vertical line x = axis / 2, with what it
  // holds (the layout's mirroring pass; no relayout).
  virtual void MirrorPos(int axis);
  // Moves the control and what it holds sideways by dx (no relayout).
  virtual void ShiftPos(int dx);

  uint32_t GetBkColor() const { return bkcolor_; }
  void SetBkColor(uint32_t argb);
  const std::string& GetBkImage() const { return bkimage_; }
  void SetBkImage(std::string image);
  uint32_t GetTextColor() const { return textcolor_; }
  void SetTextColor(uint32_t argb);
  int GetFont() const { return font_; }
  void SetFont(int id);

  Container* GetParent() const { return parent_; }
  PaintManager* GetManager() const { return manager_; }
  virtual void SetManager(PaintManager* m, Container* parent);

  // Search by name (case-sensitive) in this control and below it.
  virtual Control* FindSubControl(std::string_view name);
  // The topmost shown control under a window point that takes the mouse, or null.
  virtual Control* FindControlAt(Point p);
  // Visits this control and every descendant.
  virtual void ForEach(const std::function<void(Control*)>& fn);

  // Input and activation.
  virtual bool IsMouseEnabled() const { return mouse_; }
  virtual bool IsFocusable() const { return false; }
  // Edits and writable rich texts take typed characters.
  virtual bool AcceptsText() const { return false; }
  // Buttons, options, edits... are interactive: a press on them never drags the window.
  virtual bool IsInteractive() const { return false; }
  virtual void DoEvent(const InputEvent& ev);
  // What a click (or Enter/Space on the focused control) does. Returns false when inactive.
  virtual bool Activate();
  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }
  void SetHot(bool hot);
  void SetPushed(bool pushed);

  // Painting: background colour, background image, state image, text, border, focus ring.
  virtual void DoPaint(cairo_t* cr, const Rect& dirty);
  // focusring="false" keeps the window's focus ring off this control.
  bool HasFocusRing() const { return focus_ring_; }
  // Where the focus ring goes: the control's rectangle (a text: its focused link; a button
  // without a face of its own: its text and fore picture).
  virtual Rect FocusRingRect() { return pos_; }
  // Radius of the ring's corners: focusringround, else borderround.
  int FocusRingRound() const { return focus_ring_round_ >= 0 ? focus_ring_round_ : borderround_; }
  void Invalidate();
  // Asks the window to lay the tree out again (size or visibility changed).
  void NeedLayout();

 protected:
  virtual void PaintBkColor(cairo_t* cr);
  virtual void PaintBkImage(cairo_t* cr);
  virtual void PaintStatusImage(cairo_t* cr) { (void)cr; }
  virtual void PaintText(cairo_t* cr) { (void)cr; }
  virtual void PaintBorder(cairo_t* cr);
  // Draws the window's focus ring when keyboard focus is on this control.
  void PaintFocusRing(cairo_t* cr);
  bool DrawImage(cairo_t* cr, const std::string& image, const Rect& box);
  bool DrawImage(cairo_t* cr, const std::string& image) { return DrawImage(cr, image, pos_); }
  // The style text is drawn with (font, colours, alignment; swapped sides when mirrored).
  TextStyle BaseTextStyle() const;
  // textpadding with its left and right sides swapped when the control is mirrored.
  Rect TextPadding() const;

 public:
  // Where the control's text goes: its rectangle less its text padding (mirrored as drawn).
  Rect TextArea() const {
    const Rect p = TextPadding();
    return Rect{pos_.left + p.left, pos_.top + p.top, pos_.right - p.right, pos_.bottom - p.bottom};
  }

 protected:
  PaintManager* manager_ = nullptr;
  Container* parent_ = nullptr;
  std::string name_;
  std::string text_;
  std::string tooltip_;
  std::string userdata_;
  std::string accessible_name_;
  std::string labelled_by_;
  std::string accessible_description_;
  bool focus_ring_ = true;
  int focus_ring_round_ = -1;
  Rect pos_;
  Size fixed_;
  Rect padding_;
  bool float_ = false;
  Rect float_pos_;
  bool visible_ = true;
  bool enabled_ = true;
  bool mouse_ = true;
  bool hot_ = false;
  bool pushed_ = false;
  uint32_t bkcolor_ = 0;
  uint32_t bkcolor2_ = 0;  // gradient end (top to bottom) when set
  std::string bkimage_;
  uint32_t bordercolor_ = 0;
  int bordersize_ = 0;
  int borderround_ = 0;
  uint32_t textcolor_ = 0;  // 0: the window's default
  uint32_t disabledtextcolor_ = 0;
  int font_ = -1;
  HAlign halign_ = HAlign::Left;
  VAlign valign_ = VAlign::Center;
  Rect textpadding_;
  bool markup_ = false;
  bool wrap_ = false;
  bool ellipsis_ = false;
  bool nomirror_ = false;
};

}  // namespace kit
