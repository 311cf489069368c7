#include "kit/Host.h"

#include <gtk/gtk.h>

#include <atomic>
#include <thread>

#include "logging/Logging.h"

namespace kit {
namespace {
HostKind g_kind = HostKind::Offscreen;
std::atomic<std::thread::id> g_gtk_thread{};

// GTK opened without its OpenGL set-up: at the display's opening GDK otherwise loads the GL
// driver to pick GL-friendly visuals (tens of milliseconds, a third of a window's start), and
// the kit paints with cairo only. GDK reads GDK_GL once, in gtk_init; the variable is set for
// that call only (unless the user set it), so programs this process starts later never see it.
bool InitGtkWithoutGl() {
  const bool set = g_getenv("GDK_GL") == nullptr && g_setenv("GDK_GL", "disable", FALSE);
  const bool ok = gtk_init_check(nullptr, nullptr);
  if (set) g_unsetenv("GDK_GL");
  return ok;
}

}  // namespace

bool UseHost(HostKind kind) {
  if (kind == HostKind::Gtk) {
    static bool initialised = false;
    if (!initialised && !InitGtkWithoutGl()) {
      VQ_LOG << " No display: windows cannot be shown";
      return false;
    }
    if (!initialised) g_gtk_thread = std::this_thread::get_id();
    initialised = true;
  }
  g_kind = kind;
  return true;
}

HostKind CurrentHost() { return g_kind; }

bool IsGtkThread() {
  std::thread::id gtk = g_gtk_thread.load();
  return gtk != std::thread::id() && gtk == std::this_thread::get_id();
}

}  // namespace kit
