#include "kit/MessageLoop.h"

#include <glib.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "kit/WindowImplBase.h"

namespace kit {
namespace {

// One queue entry. A set task takes precedence over the window fields, and `name` is used only
// with KM_CLICK.
struct Posted {
  WindowHandle window = 0;
  uint32_t msg = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  std::string name;            // KM_CLICK
  std::function<void()> task;  // tasks have no window
};

struct Queue {
  std::mutex mutex;
  std::deque<Posted> items;
};

Queue& Q() {
  static Queue* q = new Queue();  // lives for the process: workers may post during exit
  return *q;
}

gboolean QueuePrepare(GSource*, gint* timeout) {
  *timeout = -1;
  // The -1 above sets no time limit on the poll, so an idle queue causes no wake-ups and Push has
  // to wake the context.
  std::lock_guard<std::mutex> lock(Q().mutex);
  return !Q().items.empty();
}

gboolean QueueCheck(GSource*) {
  std::lock_guard<std::mutex> lock(Q().mutex);
  return !Q().items.empty();
}

void Deliver(Posted& p) {
  if (p.task) {
    p.task();
    return;
  }
  WindowImplBase* w = detail::LookupWindow(p.window);
  if (w == nullptr) return;
  if (p.msg == KM_CLICK) {
    w->PerformClick(p.name);
    return;
  }
  w->DispatchMessage(p.msg, p.wparam, p.lparam);
}

gboolean QueueDispatch(GSource*, GSourceFunc, gpointer) {
  // One message per dispatch, so timers and input interleave and a handler that runs a modal
  // loop lets the next messages through (the source may recurse).
  Posted p;
  {
    // The lock ends before Deliver runs. A handler may post or run a nested loop, and both lock
    // this mutex again, which would deadlock if it were still held.
    std::lock_guard<std::mutex> lock(Q().mutex);
    if (Q().items.empty()) return G_SOURCE_CONTINUE;
    p = std::move(Q().items.front());
    Q().items.pop_front();
  }
  Deliver(p);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_queue_funcs = {QueuePrepare, QueueCheck, QueueDispatch, nullptr, nullptr, nullptr};

void EnsureSource() {
  static std::once_flag once;
  std::call_once(once, [] {
    GSource* s = g_source_new(&g_queue_funcs, sizeof(GSource));
    g_source_set_can_recurse(s, TRUE);
    g_source_set_priority(s, G_PRIORITY_DEFAULT);
    g_source_set_name(s, "kit posted messages");
    g_source_attach(s, nullptr);
    g_source_unref(s);
  });
}

void Push(Posted p) {
  EnsureSource();
  {
    std::lock_guard<std::mutex> lock(Q().mutex);
    Q().items.push_back(std::move(p));
  }
  g_main_context_wakeup(nullptr);
}

struct LoopState {
  std::vector<GMainLoop*> loops;  // outermost first
  bool quit = false;
  int quit_code = 0;
  std::map<WindowHandle, WindowImplBase*> windows;
};

LoopState& L() {
  static LoopState s;
  return s;
}

std::atomic<WindowHandle> g_next_handle{1};

}  // namespace

int RunMessageLoop() {
  EnsureSource();
  LoopState& s = L();
  // A quit posted while no loop was running is used up here: its code is returned without starting
  // a loop.
  if (s.quit) {
    s.quit = false;
    return s.quit_code;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  s.loops.push_back(loop);
  g_main_loop_run(loop);
  s.loops.pop_back();
  g_main_loop_unref(loop);
  s.quit = false;
  return s.quit_code;
}

void PostQuitMessage(int code) {
  LoopState& s = L();
  s.quit = true;
  s.quit_code = code;
  // Ends nested loops as well as the outer one; each returns once control is back in it.
  for (GMainLoop* l : s.loops) g_main_loop_quit(l);
}

bool IsQuitting() { return L().quit; }

bool PostMessage(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (window == 0) return false;
  Posted p;
  p.window = window;
  p.msg = msg;
  p.wparam = wparam;
  p.lparam = lparam;
  Push(std::move(p));
  return true;
}

bool PostClick(WindowHandle window, const std::string& name) {
  if (window == 0) return false;
  Posted p;
  p.window = window;
  p.msg = KM_CLICK;
  p.name = name;
  Push(std::move(p));
  return true;
}

void PostTask(std::function<void()> fn) {
  Posted p;
  p.task = std::move(fn);
  Push(std::move(p));
}

WindowImplBase* FindWindowOfClass(const std::string& class_name) {
  const auto& windows = L().windows;
  // Handles grow with each registration, so the reverse walk finds the newest window first: of
  // handles 3 and 7, 7 wins.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if (it->second != nullptr && it->second->GetWindowClassName() == class_name) return it->second;
  return nullptr;
}

bool PumpUntil(const std::function<bool()>& cond, int timeout_ms) {
  EnsureSource();
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
  bool expired = false;
  // Wakes the blocking iteration below when nothing else happens. With a timeout of 0 the deadline
  // has already passed, so the condition is checked just once.
  guint timer = g_timeout_add(
      static_cast<guint>(std::max(1, timeout_ms)),
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  bool ok = cond();
  while (!ok && !expired && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = cond();
  }
  // A timer that fired has removed itself. One still pending must go, because it points at the
  // local `expired`.
  if (!expired) g_source_remove(timer);
  return ok;
}

void PumpPending() {
  EnsureSource();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

namespace detail {

WindowHandle RegisterWindow(WindowImplBase* w) {
  // Handles start at 1, which leaves 0 to mean no window.
  WindowHandle h = g_next_handle.fetch_add(1);
  L().windows[h] = w;
  return h;
}

void UnregisterWindow(WindowHandle h) { L().windows.erase(h); }

WindowImplBase* LookupWindow(WindowHandle h) {
  auto it = L().windows.find(h);
  return it == L().windows.end() ? nullptr : it->second;
}

void RunNested(void** token) {
  LoopState& s = L();
  // A loop started after the quit was posted would not have been told to end.
  if (s.quit) return;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  *token = loop;
  // The token above is set before the loop runs, so a handler inside can pass it to QuitNested; it
  // is null again afterwards.
  s.loops.push_back(loop);
  g_main_loop_run(loop);
  s.loops.erase(std::find(s.loops.begin(), s.loops.end(), loop));
  *token = nullptr;
  g_main_loop_unref(loop);
}

void QuitNested(void* token) {
  if (token != nullptr) g_main_loop_quit(static_cast<GMainLoop*>(token));
}

}  // namespace detail

}  // namespace kit
