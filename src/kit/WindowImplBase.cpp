/*
 * Joins a skin's controls, held by the paint manager, to a host window and runs that window's
 * life. Create builds the layout, registers a handle and makes the host; after that, host input
 * and painting go down to the paint manager, and its notifications come back up to Notify. Posted
 * messages and timers enter through DispatchMessage. Closing has two stages: DestroyWindow shuts
 * the window down at once, while FinishDestroy delays OnFinalMessage until busy_ is zero. Weak
 * copies of alive_ tell late callbacks that the object is gone.
 */
#include "kit/WindowImplBase.h"

#include <cairo.h>
#include <glib.h>

#include <algorithm>
#include <cmath>

#include "kit/Combo.h"
#include "kit/Edit.h"
#include "kit/LayoutBuilder.h"
#include "kit/Label.h"
#include "kit/MessageLoop.h"
#include "kit/Resources.h"
#include "kit/SkinArchive.h"
#include "logging/Logging.h"
#include "platform/StartupTimes.h"

namespace kit {

// One run of a timer, shared by timers_ and the GLib source. Restarting an id makes a new record,
// so comparing record pointers tells an old run from the current one.
struct WindowImplBase::Timer {
  WindowImplBase* window = nullptr;
  std::weak_ptr<bool> alive;
  uintptr_t id = 0;
  guint source = 0;
};

// Counts frames of this window on the stack, so destruction waits until they have returned.
class WindowImplBase::Busy {
 public:
  explicit Busy(WindowImplBase* w) : w_(w) { ++w_->busy_; }
  // Writes to the window, so the object must outlive every guard on the stack; FinishDestroy waits
  // for that.
  ~Busy() { --w_->busy_; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  WindowImplBase* w_;
};

WindowImplBase::WindowImplBase() : alive_(std::make_shared<bool>(true)) {}

WindowImplBase::~WindowImplBase() {
  // The sources hold a plain pointer to this window, so they go first. After DestroyWindow the
  // timers, the modal pointers and the handle are already cleared, and those steps do nothing.
  for (auto& [id, t] : timers_) g_source_remove(t->source);
  timers_.clear();
  // Deleted while modal without DestroyWindow: no code is written, so ShowModal returns its
  // initial -1.
  if (modal_result_ != nullptr) {
    *modal_done_ = true;
    detail::QuitNested(*modal_loop_slot_);
  }
  if (handle_ != 0) detail::UnregisterWindow(handle_.load());
  if (host_) host_->Destroy();
  host_.reset();
  pm_.SetDelegate(nullptr);
}

void WindowImplBase::BindNotify(const std::string& type,
                                std::function<void(Notification&)> handler) {
  // One handler per type; binding the same type again replaces the earlier one.
  notify_map_[type] = std::move(handler);
}

void WindowImplBase::Notify(Notification& msg) {
  // A bound handler takes the notification for itself: once "click" is bound, OnClick no longer
  // sees clicks.
  auto it = notify_map_.find(msg.type);
  if (it != notify_map_.end()) {
    it->second(msg);
    return;
  }
  if (msg.type == "click") OnClick(msg);
}

int64_t WindowImplBase::HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  switch (msg) {
    // wparam carries the close code: Close(5) ends in DestroyWindow(5), and ShowModal returns 5.
    // An OnClose that sets handled keeps the window open.
    case WM_CLOSE: {
      bool handled = false;
      int64_t r = OnClose(msg, wparam, lparam, handled);
      if (!handled) DestroyWindow(static_cast<int>(wparam));
      return r;
    }
    case WM_SYSCOMMAND:
      if (wparam == SC_MINIMIZE) Minimize();
      else if (wparam == SC_RESTORE) Restore();
      else if (wparam == SC_CLOSE) PostMessage(WM_CLOSE, 0, 0);
      return 0;
    case WM_TIMER: return 0;
    default:
      // The result goes back to the sender whatever the override puts in handled; the flag is not
      // read here.
      if (msg >= WM_USER) {
        bool handled = false;
        return HandleCustomMessage(msg, wparam, lparam, handled);
      }
      return 0;
  }
}

int64_t WindowImplBase::HandleCustomMessage(uint32_t, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  return 0;
}

int64_t WindowImplBase::OnClose(uint32_t, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  return 0;
}

// Escape acts as a press of the control named "closebtn"; a window where it is absent, hidden or
// disabled ignores the key.
void WindowImplBase::OnEscape() {
  Control* c = FindControl("closebtn");
  if (c != nullptr && c->IsShown() && c->IsEnabled()) c->Activate();
}

bool WindowImplBase::LoadSkin() {
  std::shared_ptr<const SkinArchive> archive;
  if (GetResourceType() == ResourceType::ZipResource) {
    archive = Resources::Zip(GetResourceID());
    if (!archive)
      VQ_LOG << " Window " << GetWindowClassName() << ": no skin archive under id "
             << GetResourceID();
  } else {
    archive = SkinArchive::FromFolder(Resources::FileRoot());
  }
  if (!archive) return false;
  pm_.SetSkin(archive, GetSkinFolder());
  // Set before the layout is built, so a callback during the build finds host_ still null; the
  // On... forwarders below check for that.
  pm_.SetDelegate(this);
  if (LayoutBuilder::BuildWindow(pm_, GetSkinFile()) == nullptr) {
    VQ_LOG << " Window " << GetWindowClassName() << ": layout " << GetSkinFile()
           << " could not be built";
    return false;
  }
  return true;
}

bool WindowImplBase::Create(WindowHandle owner, const std::string& title, uint32_t style,
                            uint32_t exstyle, int x, int y, int cx, int cy) {
  (void)style;
  (void)exstyle;
  if (handle_ != 0) return false;
  owner_ = owner;
  if (!LoadSkin()) return false;
  platform::startup_times::Mark("layout");
  Size s = pm_.Window().size;
  // The skin's size replaces the caller's only when both sides are positive: a skin of 600 by 0
  // leaves cx and cy as passed.
  if (s.cx > 0 && s.cy > 0) {
    cx = s.cx;
    cy = s.cy;
  }
  handle_ = detail::RegisterWindow(this);
  host_ = CurrentHost() == HostKind::Gtk ? CreateGtkHost(this) : CreateOffscreenHost(this);
  platform::startup_times::Mark("host");
  pm_.SetSize(Size{cx, cy});
  host_->SetTitle(title.empty() ? pm_.Window().title : title);
  host_->SetGeometry(Rect{x, y, x + cx, y + cy});
  if (WindowImplBase* o = detail::LookupWindow(owner_); o != nullptr && o->host_)
    host_->SetModalFor(o->host_.get());
  // InitWindow may close the window; the guard holds back OnFinalMessage until Create is done with
  // the object.
  Busy busy(this);
  InitWindow();
  return true;
}

void WindowImplBase::ShowWindow(bool show, bool focus) {
  if (host_) host_->Show(show, focus);
}

bool WindowImplBase::IsWindowVisible() const { return host_ && host_->IsShown(); }

void WindowImplBase::CenterWindow() {
  if (!host_) return;
  Rect r = host_->GetGeometry();
  Rect area = host_->WorkArea();
  // Centres over the owner only while that is on screen; with a hidden, minimized or missing owner
  // the work area is used.
  if (WindowImplBase* o = detail::LookupWindow(owner_);
      o != nullptr && o->host_ && o->host_->IsShown() && !o->host_->IsMinimized())
    area = o->host_->GetGeometry();
  int x = area.left + (area.Width() - r.Width()) / 2;
  int y = area.top + (area.Height() - r.Height()) / 2;
  Rect screen = host_->WorkArea();
  // The left and top limits are applied last, so a window too big for the screen keeps its top
  // left corner visible: 1200 wide in an area from 0 to 1000 gives -100, then -200, then 0.
  x = std::max(screen.left, std::min(x, screen.right - r.Width()));
  y = std::max(screen.top, std::min(y, screen.bottom - r.Height()));
  host_->SetGeometry(Rect{x, y, x + r.Width(), y + r.Height()});
}

void WindowImplBase::ResizeClient(int cx, int cy) {
  if (!host_) return;
  Rect r = host_->GetGeometry();
  MoveWindow(r.left, r.top, cx, cy);
}

void WindowImplBase::MoveWindow(int x, int y, int cx, int cy) {
  // An empty or negative size is ignored as a whole, the new position included.
  if (!host_ || cx <= 0 || cy <= 0) return;
  pm_.SetSize(Size{cx, cy});
  host_->SetGeometry(Rect{x, y, x + cx, y + cy});
  Invalidate();
}

Rect WindowImplBase::GetWindowRect() const { return host_ ? host_->GetGeometry() : Rect{}; }

void WindowImplBase::Minimize() {
  if (host_) host_->Minimize();
}

void WindowImplBase::Restore() {
  if (host_) host_->Restore();
}

bool WindowImplBase::IsMinimized() const { return host_ && host_->IsMinimized(); }

void WindowImplBase::EnableWindow(bool enable) {
  enabled_ = enable;
  if (host_) host_->SetEnabled(enable);
}

void WindowImplBase::SetWindowText(const std::string& title) {
  if (host_) host_->SetTitle(title);
}

void WindowImplBase::SetIcon(const std::string& image_name) {
  if (host_) host_->SetIcon(image_name);
}

void WindowImplBase::Close(int code) {
  if (handle_ != 0) PostMessage(WM_CLOSE, static_cast<uintptr_t>(code), 0);
}

int WindowImplBase::ShowModal() {
  if (handle_ == 0) return -1;
  // Kept as a handle in a local: this object may be deleted during the loop, and so may the owner,
  // which is why it is looked up again afterwards.
  WindowHandle owner = owner_;
  if (WindowImplBase* o = detail::LookupWindow(owner)) o->EnableWindow(false);
  ShowWindow(true, true);
  int result = -1;
  bool done = false;
  void* loop = nullptr;
  // These point into this stack frame. DestroyWindow fills in the code, ends the loop and clears
  // the pointers, so nothing writes here after the return.
  modal_result_ = &result;
  modal_done_ = &done;
  modal_loop_slot_ = &loop;
  // When the kit is already quitting no loop is started and the result stays -1.
  if (!done && !IsQuitting()) detail::RunNested(&loop);
  // `this` may be gone now (closing deletes some windows); only locals from here on.
  if (WindowImplBase* o = detail::LookupWindow(owner)) o->EnableWindow(true);
  return result;
}

int64_t WindowImplBase::SendMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  return DispatchMessage(msg, wparam, lparam);
}

bool WindowImplBase::PostMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  return kit::PostMessage(handle_.load(), msg, wparam, lparam);
}

bool WindowImplBase::PostClick(const std::string& name) {
  return kit::PostClick(handle_.load(), name);
}

int64_t WindowImplBase::DispatchMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  // Once destruction has begun, messages still under way are answered with 0 and reach no handler.
  if (destroying_) return 0;
  Busy busy(this);
  return HandleMessage(msg, wparam, lparam);
}

bool WindowImplBase::SetTimer(uintptr_t id, unsigned elapse_ms) {
  if (handle_ == 0 || destroying_) return false;
  // An id has one timer at most: setting it again drops the old source and starts a full new
  // period.
  KillTimer(id);
  auto t = std::make_shared<Timer>();
  t->window = this;
  t->alive = alive_;
  t->id = id;
  // The source owns this extra reference and GLib frees it through the destroy function, so the
  // record outlives its entry in timers_ if need be.
  auto* holder = new std::shared_ptr<Timer>(t);
  t->source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, std::max(1u, elapse_ms),
      [](gpointer data) -> gboolean {
        // A copy, so the record stays valid during the callback even when the handler kills the
        // timer.
        std::shared_ptr<Timer> timer = *static_cast<std::shared_ptr<Timer>*>(data);
        auto alive = timer->alive.lock();
        if (!alive) return G_SOURCE_REMOVE;
        WindowImplBase* w = timer->window;
        auto it = w->timers_.find(timer->id);
        if (it == w->timers_.end() || it->second != timer) return G_SOURCE_REMOVE;
        w->DispatchMessage(WM_TIMER, timer->id, 0);
        // The handler may have killed, restarted the timer or destroyed the window.
        if (!timer->alive.lock()) return G_SOURCE_REMOVE;
        // Looked up afresh because the handler may have changed the map. If it restarted the same
        // id, the entry holds another record and this old source ends while the new one runs on.
        it = w->timers_.find(timer->id);
        return (it != w->timers_.end() && it->second == timer) ? G_SOURCE_CONTINUE
                                                               : G_SOURCE_REMOVE;
      },
      holder, [](gpointer data) { delete static_cast<std::shared_ptr<Timer>*>(data); });
  timers_[id] = t;
  return true;
}

bool WindowImplBase::KillTimer(uintptr_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  // Read before the erase, which invalidates the iterator and may free the record.
  guint source = it->second->source;
  timers_.erase(it);
  g_source_remove(source);
  return true;
}

bool WindowImplBase::SendClick(Control* sender) {
  // Raises the notification without going through input: unlike ClickControl, it does not check
  // whether the control is shown or the window enabled.
  if (sender == nullptr || handle_ == 0 || destroying_) return false;
  Busy busy(this);
  pm_.SendNotify(sender, "click", 0, 0, {}, true);
  return true;
}

bool WindowImplBase::PerformClick(std::string_view name) { return SendClick(FindControl(name)); }

void WindowImplBase::Invalidate() { pm_.Invalidate(); }

void WindowImplBase::UpdateWindow() {
  if (host_) host_->UpdateNow();
}

cairo_surface_t* WindowImplBase::Render(double scale) {
  pm_.LayoutIfNeeded();
  Size s = pm_.GetSize();
  // Sizes are rounded up and are never below one pixel: 101 by 50 at scale 1.5 gives 152 by 75.
  // The caller owns the surface and must destroy it.
  scale = std::clamp(scale, 0.25, 8.0);
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, std::max(1, static_cast<int>(std::ceil(s.cx * scale))),
      std::max(1, static_cast<int>(std::ceil(s.cy * scale))));
  cairo_surface_set_device_scale(surface, scale, scale);
  cairo_t* cr = cairo_create(surface);
  Busy busy(this);
  // A picture shows the window's outline as a composited desktop does: round corners.
  pm_.Paint(cr, Rect{0, 0, s.cx, s.cy}, true);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

bool WindowImplBase::SaveAsPng(const std::string& path, double scale) {
  cairo_surface_t* s = Render(scale);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  if (!ok) VQ_LOG << " Window picture not written: " << path;
  return ok;
}

// ---- driving by name

static bool IsSelfOrAncestor(const Control* ancestor, const Control* c) {
  // Lets a click count for a control when the hit falls on one of its children. A null start gives
  // false.
  for (; c != nullptr; c = c->GetParent())
    if (c == ancestor) return true;
  return false;
}

bool WindowImplBase::MoveMouse(Point p) {
  InputEvent ev;
  ev.type = InputEvent::Type::MouseMove;
  ev.point = p;
  return HostInput(ev);
}

bool WindowImplBase::ClickControl(std::string_view name) {
  // Brings positions up to date first, since the click goes to the control's centre. True means
  // the events were sent, not that a handler acted on them.
  pm_.LayoutIfNeeded();
  Control* c = FindControl(name);
  if (c == nullptr || !c->IsShown() || !enabled_) return false;
  Point p = c->GetPos().Center();
  if (!IsSelfOrAncestor(c, pm_.FindControlAt(p))) return false;  // covered by another control
  MoveMouse(p);
  InputEvent ev;
  ev.point = p;
  ev.type = InputEvent::Type::ButtonDown;
  HostInput(ev);
  ev.type = InputEvent::Type::ButtonUp;
  HostInput(ev);
  return true;
}

bool WindowImplBase::DoubleClickControl(std::string_view name) {
  if (!ClickControl(name)) return false;
  // Looked up again because the first click may have removed the control or rebuilt the layout.
  // The whole sequence is down, up, double click, up.
  Control* c = FindControl(name);
  if (c == nullptr) return false;
  InputEvent ev;
  ev.point = c->GetPos().Center();
  ev.type = InputEvent::Type::DoubleClick;
  HostInput(ev);
  ev.type = InputEvent::Type::ButtonUp;
  HostInput(ev);
  return true;
}

bool WindowImplBase::ClickLink(std::string_view name, int index) {
  auto* t = FindControl<Text>(name);
  if (t == nullptr || !t->IsShown()) return false;
  // The link's place is known once the text has been drawn.
  cairo_surface_destroy(Render());
  Point p;
  if (!t->LinkPoint(index, &p)) return false;
  MoveMouse(p);
  InputEvent ev;
  ev.point = p;
  ev.type = InputEvent::Type::ButtonDown;
  HostInput(ev);
  ev.type = InputEvent::Type::ButtonUp;
  HostInput(ev);
  return true;
}

bool WindowImplBase::TypeText(std::string_view name, std::string_view text) {
  Control* c = FindControl(name);
  if (c == nullptr || !c->IsShown() || !c->AcceptsText() || !enabled_) return false;
  pm_.SetFocus(c);
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* next = g_utf8_find_next_char(p, end);
    // GLib returns null when the last character reaches the end. Each event carries one whole
    // UTF-8 character, so a two-byte letter is never split.
    if (next == nullptr) next = end;
    InputEvent ev;
    ev.type = InputEvent::Type::Char;
    ev.text.assign(p, next);
    HostInput(ev);
    p = next;
  }
  return true;
}

bool WindowImplBase::PressKey(Key key, bool shift) {
  InputEvent ev;
  ev.type = InputEvent::Type::KeyDown;
  ev.key = key;
  ev.shift = shift;
  return HostInput(ev);
}

bool WindowImplBase::SelectComboItem(std::string_view name, int index) {
  return SelectComboItem(FindControl<Combo>(name), index);
}

bool WindowImplBase::SelectComboItem(Combo* combo, int index) {
  // This path does not pass through HostInput, so it makes the enabled check and takes the guard
  // itself.
  if (combo == nullptr || !combo->IsShown() || !combo->IsEnabled() || !enabled_) return false;
  Control* item = combo->GetItemAt(index);
  if (item == nullptr || !item->IsVisible()) return false;
  Busy busy(this);
  return combo->SelectItem(index);
}

bool WindowImplBase::RunInWindow(const std::function<bool()>& action) {
  // Applies the same gate as input does, then keeps the window from its final message while the
  // action runs. False means either refused or returned by the action.
  if (handle_ == 0 || destroying_ || !enabled_ || !action) return false;
  Busy busy(this);
  return action();
}

bool WindowImplBase::Scroll(std::string_view name, int lines) {
  pm_.LayoutIfNeeded();
  Control* c = FindControl(name);
  if (c == nullptr || !c->IsShown()) return false;
  InputEvent ev;
  ev.type = InputEvent::Type::Scroll;
  ev.point = c->GetPos().Center();
  ev.scroll = lines;
  return HostInput(ev);
}

// ---- host side

void WindowImplBase::HostPaint(cairo_t* cr, const Rect& dirty, bool clip_corners) {
  Busy busy(this);
  pm_.Paint(cr, dirty, clip_corners);
  OnPainted();
}

bool WindowImplBase::HostInput(const InputEvent& ev) {
  // The gate for real and simulated input alike: MoveMouse, PressKey and the click helpers all
  // send their events through here.
  if (!enabled_ || destroying_) return false;
  Busy busy(this);
  return pm_.HandleInput(ev);
}

void WindowImplBase::HostCloseRequest() {
  // The window manager's close (its close button, Alt+F4) is the system menu's Close: a window
  // may ask before it closes. A window disabled by a modal box takes no input, this neither.
  if (enabled_) PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void WindowImplBase::OnNotify(Notification& msg) {
  Busy busy(this);
  Notify(msg);
}

void WindowImplBase::OnInvalidate(const Rect& r) {
  if (host_) host_->Invalidate(r);
}

void WindowImplBase::OnComboDropDown(Combo* combo) {
  if (host_) host_->ComboDropDown(combo);
}

void WindowImplBase::OnLayoutDone() {
  if (host_) host_->LayoutDone();
}

void WindowImplBase::OnEditTextSet(Edit* edit) {
  if (host_) host_->EditTextSet(edit);
}

void WindowImplBase::OnFocusChanged(Control* now) {
  if (host_) host_->FocusChanged(now);
}

void WindowImplBase::DestroyWindow(int code) {
  if (handle_ == 0 || destroying_) return;
  // Set before anything else, so a nested call from one of the steps below returns at once.
  destroying_ = true;
  for (auto& [id, t] : timers_) g_source_remove(t->source);
  timers_.clear();
  if (modal_result_ != nullptr) {
    *modal_result_ = code;
    *modal_done_ = true;
    // Result and flag are written before the loop is told to end, as ShowModal reads the result
    // right after it. Clearing the pointers keeps the destructor away from a frame that has
    // returned.
    detail::QuitNested(*modal_loop_slot_);
    modal_result_ = nullptr;
    modal_done_ = nullptr;
    modal_loop_slot_ = nullptr;
  }
  if (host_) {
    host_->Show(false, false);
    host_->Destroy();
  }
  detail::UnregisterWindow(handle_.load());
  handle_ = 0;
  FinishDestroy();
}

void WindowImplBase::FinishDestroy() {
  // OnFinalMessage may delete the window: it runs once none of the window's frames is on the
  // stack (a handler that runs a nested loop keeps it waiting).
  std::weak_ptr<bool> alive = alive_;
  // Posted even when nothing is busy, so OnFinalMessage never runs inside the DestroyWindow call
  // that led to it.
  PostTask([alive, this]() {
    if (!alive.lock()) return;
    if (busy_ > 0) {
      // Still in use: try again in 10 ms. The heap copy belongs to the one-shot source, and each
      // retry posts a new check until busy_ is zero.
      auto* again = new std::function<void()>([alive, this]() {
        if (alive.lock()) FinishDestroy();
      });
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, 10,
          [](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
          },
          again, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
      return;
    }
    pm_.SetDelegate(nullptr);
    // Must stay last, since the object may be gone when it returns.
    OnFinalMessage();
  });
}

}  // namespace kit
