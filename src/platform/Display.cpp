// Display metrics through GDK. GTK itself is never initialised here: when the program already
// has a default display (the window kit opened it) that one is asked; otherwise a private
// connection is opened for the call and closed again.
#include <gdk/gdk.h>

#include <mutex>

#include "platform/Detail.h"
#include "platform/SystemInfo.h"

namespace platform {

DisplayMetrics GetDisplayMetrics() {
  // GDK keeps global state: calls that open their own connection run one at a time.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  DisplayMetrics metrics;
  GdkDisplay* display = gdk_display_get_default();
  bool own = false;
  if (display == nullptr) {
    if (detail::Env("DISPLAY").empty() && detail::Env("WAYLAND_DISPLAY").empty()) return metrics;
    display = gdk_display_open(nullptr);
    if (display == nullptr) return metrics;
    own = true;
  }
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    if (scale < 1) scale = 1;
    // GDK reports the geometry in application pixels; the display mode is in device pixels.
    metrics.width = area.width * scale;
    metrics.height = area.height * scale;
    metrics.scale = static_cast<double>(scale);
  }
  if (own) gdk_display_close(display);
  return metrics;
}

}  // namespace platform
