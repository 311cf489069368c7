// The heart of one window's content: owns the control tree, the font table, the image cache and
// the per-class default attributes; lays the tree out, paints it, and turns host input into
// control states (hot, pushed, focus) and notifications. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/Control.h"
#include "kit/ImageCache.h"
#include "kit/Painter.h"

namespace kit {

class SkinArchive;
class Combo;
using AttributeList = std::vector<std::pair<std::string, std::string>>;
class Edit;

// What the manager needs from its window and host.
class PaintManagerDelegate {
 public:
  virtual ~PaintManagerDelegate() = default;
  virtual void OnNotify(Notification& msg) = 0;
  virtual void OnInvalidate(const Rect& r) = 0;
  // Escape pressed with no control taking it.
  virtual void OnEscapeKey() {}
  // A combo asks for its drop-down list.
  virtual void OnComboDropDown(Combo* combo) { (void)combo; }
  // The tree was laid out again (native widgets follow their controls).
  virtual void OnLayoutDone() {}
  // An edit's text changed from code (native entries mirror it).
  virtual void OnEditTextSet(Edit* edit) { (void)edit; }
  virtual void OnFocusChanged(Control* now) { (void)now; }
};

// Window-level values a layout sets on its root element.
struct WindowAttributes {
  Size size;          // initial client size
  Rect caption;       // caption area: left, top, right (from the right edge), bottom (height)
  Size round_corner;  // corner ellipse of the window shape
  Size min_size;
  Size max_size;
  bool resizable = false;
  uint32_t default_text_color = 0xFF000000;
  uint32_t disabled_text_color = 0xFFA7A6AA;
  uint32_t link_color = 0xFF0066CC;
  uint32_t link_hover_color = 0xFF0099FF;
  uint32_t bk_color = 0;  // window background behind the root
  bool transparent = false;
  std::string title;
  // The ring around the control that has keyboard focus (focusringcolor, focusringwidth; a
  // width of 0 draws none). It shows once the keyboard moved the focus, until the next click.
  uint32_t focus_ring_color = 0xFF1A73E8;
  int focus_ring_width = 2;
  // The window's edge: a line of border_size pixels in border_color along the window's outline
  // (rounded like the window), drawn over the content; 0 or a transparent colour draws none.
  uint32_t border_color = 0;
  int border_size = 1;
  // A soft shadow around the window where a compositor runs (shadowsize pixels wide, 0: none;
  // shadowcolor at its inner edge, fading outwards). Without a compositor there is no shadow.
  int shadow_size = 0;
  uint32_t shadow_color = 0x40000000;
};

class PaintManager {
 public:
  PaintManager();
  ~PaintManager();
  PaintManager(const PaintManager&) = delete;
  PaintManager& operator=(const PaintManager&) = delete;

  void SetDelegate(PaintManagerDelegate* d) { delegate_ = d; }
  void SetSkin(std::shared_ptr<const SkinArchive> archive, std::string skin_folder);
  const std::shared_ptr<const SkinArchive>& Archive() const { return archive_; }
  const std::string& SkinFolder() const { return folder_; }

  ImageCache& Images() { return *images_; }
  FontTable& Fonts() { return fonts_; }
  WindowAttributes& Window() { return window_; }
  // Attributes every control of a class starts with ("Button" -> height 28, textcolor ...).
  void SetDefaultAttributes(std::string_view cls, AttributeList value);
  const AttributeList* DefaultAttributes(std::string_view cls) const;

  void AttachRoot(std::unique_ptr<Control> root);
  Control* Root() const { return root_.get(); }
  Control* FindControl(std::string_view name) const;
  Control* FindControlAt(Point p) const;

  // Right to left: the laid-out tree is mirrored (see Control::IsMirrored). Changing it lays
  // the window out again; switching back restores the left-to-right places.
  void SetRightToLeft(bool rtl);
  bool IsRightToLeft() const { return rtl_; }

  void SetSize(Size s);
  Size GetSize() const { return size_; }
  void NeedLayout();
  void Invalidate(const Rect& r);
  void Invalidate();
  void LayoutIfNeeded();
  // Paints the part `dirty` of the window into cr (window coordinates): the content, then the
  // window's border. With clip_corners the content is cut to the window's rounded outline
  // (antialiased; what lies outside stays untouched), as a picture or a composited window shows
  // it; a host that cuts its window's shape itself passes false.
  void Paint(cairo_t* cr, const Rect& dirty, bool clip_corners = false);
  // Radius of the window's corners in layout pixels (half the roundcorner ellipse's width).
  double CornerRadius() const;

  // Host input. Returns true when a control took it.
  bool HandleInput(const InputEvent& ev);
  Control* GetFocus() const { return focus_; }
  void SetFocus(Control* c);
  // Tab order: the focusable, enabled, shown controls in visual order (rows top to bottom,
  // left to right in a row); a text with links takes one stop per link. With nothing focused,
  // Tab goes to the default button first (the page's primary control) and Shift+Tab to the
  // stop before it.
  void FocusNext(bool backwards);
  // The shown, enabled button marked default="true" (the first in the tree), or null.
  Control* DefaultButton() const;
  std::vector<Control*> FocusOrder() const;
  // True when c has the focus and the keyboard put it there (the ring is drawn).
  bool ShowsFocusRing(const Control* c) const;
  Control* GetHot() const { return hot_; }
  // The control holding the mouse button (pressed on it, not yet released).
  Control* GetCapture() const { return capture_; }
  // A window point in the caption area on no interactive control: a press there drags.
  bool IsCaptionPoint(Point p) const;
  // Forget a control that goes away (state pointers).
  void ForgetControl(Control* c);

  void SendNotify(Control* sender, std::string type, uintptr_t wparam = 0, intptr_t lparam = 0,
                  std::string value = {}, bool synthesised = false);
  PaintManagerDelegate* Delegate() const { return delegate_; }

 private:
  PaintManagerDelegate* delegate_ = nullptr;
  std::shared_ptr<const SkinArchive> archive_;
  std::string folder_;
  std::unique_ptr<ImageCache> images_;
  FontTable fonts_;
  WindowAttributes window_;
  std::map<std::string, AttributeList> defaults_;
  std::unique_ptr<Control> root_;
  Size size_;
  bool need_layout_ = true;
  bool rtl_ = false;
  Control* focus_ = nullptr;
  Control* hot_ = nullptr;
  Control* capture_ = nullptr;
  bool focus_visible_ = false;
};

}  // namespace kit
