#include "kit/Host.h"

#include <gtk/gtk.h>

#include "logging/Logging.h"

namespace kit {
namespace {
HostKind g_kind = HostKind::Offscreen;
}

bool UseHost(HostKind kind) {
  if (kind == HostKind::Gtk) {
    static bool initialised = false;
    if (!initialised && !gtk_init_check(nullptr, nullptr)) {
      VQ_LOG << " No display: windows cannot be shown";
      return false;
    }
    initialised = true;
  }
  g_kind = kind;
  return true;
}

HostKind CurrentHost() { return g_kind; }

}  // namespace kit
