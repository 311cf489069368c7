// The base of every skinned window. A window names its skin (resource type and id, skin folder
// and file) and overrides the operations it needs: InitWindow, Notify/OnClick, HandleMessage,
// HandleCustomMessage, OnClose, OnFinalMessage. The kit builds the layout when the window is
// created, routes input into notifications, and runs timers, posted messages and modal loops
// on the main loop. All operations belong to the main thread except PostMessage/PostClick.
//
// Closing: Close(code) posts WM_CLOSE; HandleMessage passes it to OnClose and, unless that
// marks it handled, destroys the window: a modal loop ends with the code, timers stop, the
// window hides, and OnFinalMessage runs last (a window may delete itself there).
// The window manager's close (WM_DELETE_WINDOW: its close button, Alt+F4) arrives as
// WM_SYSCOMMAND SC_CLOSE, whose default posts WM_CLOSE; a window that asks first handles it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "kit/Control.h"
#include "kit/Host.h"
#include "kit/Messages.h"
#include "kit/PaintManager.h"

typedef struct _cairo_surface cairo_surface_t;

namespace kit {

class Combo;
class Edit;

class WindowImplBase : public PaintManagerDelegate {
 public:
  WindowImplBase();
  ~WindowImplBase() override;
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  // ---- identity and skin (overridden by windows)
  virtual std::string GetWindowClassName() const = 0;
  virtual uint32_t GetClassStyle() const { return 0; }
  virtual std::string GetSkinFolder() { return {}; }
  virtual std::string GetSkinFile() = 0;
  virtual ResourceType GetResourceType() const { return ResourceType::ZipResource; }
  virtual int GetResourceID() const { return 0; }

  // ---- hooks
  // After the layout is built, before the window is shown.
  virtual void InitWindow() {}
  // Last call for a destroyed window.
  virtual void OnFinalMessage() {}
  virtual void OnClick(Notification& msg) { (void)msg; }
  // Every notification. The default runs the notification map (BindNotify) and sends "click"
  // without a bound handler to OnClick.
  virtual void Notify(Notification& msg);
  // Every message. The default is the kit's handling (WM_CLOSE, WM_SYSCOMMAND, custom ones).
  virtual int64_t HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);
  // Messages from WM_USER up; `handled` starts false.
  virtual int64_t HandleCustomMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                                      bool& handled);
  // WM_CLOSE; leave `handled` false to let the kit destroy the window.
  virtual int64_t OnClose(uint32_t msg, uintptr_t wparam, intptr_t lparam, bool& handled);
  // Escape with nothing else taking it: a click on a shown, enabled "closebtn" if there is one.
  virtual void OnEscape();
  // After each paint of the host (used to time the first frame).
  virtual void OnPainted() {}

  void BindNotify(const std::string& type, std::function<void(Notification&)> handler);

  // ---- creation and state
  // Builds the skin and the host; InitWindow runs before it returns. x, y, cx, cy are the
  // first geometry; a layout size replaces cx, cy. False when no layout could be built.
  bool Create(WindowHandle owner, const std::string& title, uint32_t style, uint32_t exstyle, int x,
              int y, int cx, int cy);
  // Safe from any thread (workers post to the handle).
  WindowHandle GetHWND() const { return handle_.load(); }
  WindowHandle GetOwner() const { return owner_; }
  bool IsWindow() const { return handle_.load() != 0; }
  PaintManager& GetPaintManager() { return pm_; }
  Host* GetHost() const { return host_.get(); }

  Control* FindControl(std::string_view name) const { return pm_.FindControl(name); }
  template <class T>
  T* FindControl(std::string_view name) const {
    return dynamic_cast<T*>(pm_.FindControl(name));
  }

  // ---- window operations
  void ShowWindow(bool show = true, bool focus = true);
  bool IsWindowVisible() const;
  void CenterWindow();
  void ResizeClient(int cx, int cy);
  void MoveWindow(int x, int y, int cx, int cy);
  Rect GetWindowRect() const;
  void Minimize();
  void Restore();
  bool IsMinimized() const;
  void EnableWindow(bool enable);
  bool IsWindowEnabled() const { return enabled_; }
  void SetWindowText(const std::string& title);
  // An image of the skin (or one registered in the cache) as the window icon.
  void SetIcon(const std::string& image_name);
  // Posts WM_CLOSE with the code (wparam).
  void Close(int code = 1);
  // Shows the window and runs a nested loop until it closes; the owner is disabled meanwhile.
  // Returns the close code. The window object may be gone when this returns.
  int ShowModal();

  // ---- messages and timers
  int64_t SendMessage(uint32_t msg, uintptr_t wparam = 0, intptr_t lparam = 0);
  // Safe from any thread.
  bool PostMessage(uint32_t msg, uintptr_t wparam = 0, intptr_t lparam = 0);
  // Starts (or restarts) timer `id`; each elapse delivers WM_TIMER with the id as wparam.
  bool SetTimer(uintptr_t id, unsigned elapse_ms);
  bool KillTimer(uintptr_t id);
  bool HasTimer(uintptr_t id) const { return timers_.count(id) != 0; }
  // A "click" notification from the control, as if the user clicked it (no mouse involved).
  bool SendClick(Control* sender);
  bool PerformClick(std::string_view name);
  // Queues PerformClick(name) from any thread.
  bool PostClick(const std::string& name);

  // ---- painting
  void Invalidate();
  // Paints pending changes now (a host repaint outside the loop).
  void UpdateWindow();
  // Renders the window through the drawing path into a new image surface (caller owns it).
  // `scale` device pixels per layout pixel: the layout stays the same, the picture is `scale`
  // times as large (text and @2x pictures drawn at that resolution).
  cairo_surface_t* Render(double scale = 1.0);
  bool SaveAsPng(const std::string& path, double scale = 1.0);

  // ---- driving a window by control name (tests, automation); real input paths.
  // Moves the mouse onto the control's middle, presses and releases there.
  bool ClickControl(std::string_view name);
  bool DoubleClickControl(std::string_view name);
  // Clicks link `index` of a Text control at its place on screen.
  bool ClickLink(std::string_view name, int index = 0);
  // Focuses the control and types the text character by character.
  bool TypeText(std::string_view name, std::string_view text);
  bool PressKey(Key key, bool shift = false);
  // Chooses item `index` of a combo as its drop-down does.
  bool SelectComboItem(std::string_view name, int index);
  bool SelectComboItem(Combo* combo, int index);
  bool MoveMouse(Point p);
  // Runs an action on the window's controls as input would (assistive technologies' actions):
  // not while the window is disabled or being destroyed. Returns the action's result.
  bool RunInWindow(const std::function<bool()>& action);
  bool Scroll(std::string_view name, int lines);

  // ---- called by the message loop and the hosts
  int64_t DispatchMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);
  // clip_corners: cut the content to the window's rounded outline (PaintManager::Paint).
  void HostPaint(cairo_t* cr, const Rect& dirty, bool clip_corners = true);
  bool HostInput(const InputEvent& ev);
  void HostCloseRequest();

  // PaintManagerDelegate
  void OnNotify(Notification& msg) override;
  void OnInvalidate(const Rect& r) override;
  void OnEscapeKey() override { OnEscape(); }
  void OnComboDropDown(Combo* combo) override;
  void OnLayoutDone() override;
  void OnEditTextSet(Edit* edit) override;
  void OnFocusChanged(Control* now) override;

 protected:
  // Destroys the window now (WM_CLOSE's default): ends a modal loop with `code`.
  void DestroyWindow(int code);

 private:
  struct Timer;
  class Busy;
  void FinishDestroy();
  bool LoadSkin();

  PaintManager pm_;
  std::unique_ptr<Host> host_;
  std::atomic<WindowHandle> handle_{0};
  WindowHandle owner_ = 0;
  bool enabled_ = true;
  bool destroying_ = false;
  int busy_ = 0;  // frames of this window on the stack
  std::map<uintptr_t, std::shared_ptr<Timer>> timers_;
  std::map<std::string, std::function<void(Notification&)>> notify_map_;
  int* modal_result_ = nullptr;
  void** modal_loop_slot_ = nullptr;
  bool* modal_done_ = nullptr;
  std::shared_ptr<bool> alive_;
};

}  // namespace kit
