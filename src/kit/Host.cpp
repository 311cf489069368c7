/*
 * Keeps the process-wide host choice and the id of the thread that initialised GTK, for
 * IsGtkThread to compare against.
 */
#include "kit/Host.h"

#include <gtk/gtk.h>

#include <atomic>
#include <thread>

#include "logging/Logging.h"

namespace kit {
namespace {
HostKind g_kind = HostKind::Offscreen;
std::atomic<std::thread::id> g_gtk_thread{};
}  // namespace

bool UseHost(HostKind kind) {
  if (kind == HostKind::Gtk) {
    // Set only after success, so a failed call leaves g_kind as it was and a later call tries GTK
    // again.
    static bool initialised = false;
    if (!initialised && !gtk_init_check(nullptr, nullptr)) {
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
