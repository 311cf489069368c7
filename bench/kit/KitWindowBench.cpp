// Start-up of a skinned window through the kit: from exec to the first painted frame of the
// 650x560 sample window (images and text in several scripts), then idle time with the window
// open. --host gtk (a real window, needs a display) or --host offscreen (no GTK at all).
#include <glib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "BenchClock.h"
#include "base/Numbers.h"
#include "kit/Fonts.h"
#include "kit/Host.h"
#include "kit/MessageLoop.h"
#include "kit/Resources.h"
#include "kit/WindowImplBase.h"

namespace {

int g_idle_ms = 2000;
constexpr guint kSettleMs = 500;
int g_wakeups = 0;

class BenchWindow : public kit::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "KitBenchWindow"; }
  std::string GetSkinFolder() override { return "skin"; }
  std::string GetSkinFile() override { return "main.xml"; }
  int GetResourceID() const override { return 1; }
  void OnPainted() override {
    if (first_frame_ms >= 0) return;
    first_frame_ms = (benchclock::NowNs() - benchclock::StartNs()) / 1e6;
    // Let the start settle (map, expose, focus), then idle with the window open; the only
    // scheduled work is the timeout that ends the measurement.
    g_timeout_add(
        kSettleMs,
        [](gpointer self) -> gboolean {
          auto* w = static_cast<BenchWindow*>(self);
          w->idle_start_cpu = benchclock::CpuMs();
          g_wakeups = 0;
          g_timeout_add(
              static_cast<guint>(g_idle_ms),
              [](gpointer self2) -> gboolean {
                auto* w2 = static_cast<BenchWindow*>(self2);
                benchclock::Report(w2->first_frame_ms, benchclock::CpuMs() - w2->idle_start_cpu,
                                   g_wakeups);
                kit::PostQuitMessage(0);
                return G_SOURCE_REMOVE;
              },
              w);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  double first_frame_ms = -1;
  double idle_start_cpu = 0;
};

// A source whose check runs on every main loop iteration: counts the loop's wakeups without
// causing any.
gboolean WakePrepare(GSource*, gint* timeout) {
  *timeout = -1;
  return FALSE;
}
gboolean WakeCheck(GSource*) {
  ++g_wakeups;
  return FALSE;
}
gboolean WakeDispatch(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }
GSourceFuncs g_wake_funcs = {WakePrepare, WakeCheck, WakeDispatch, nullptr, nullptr, nullptr};

}  // namespace

int main(int argc, char** argv) {
  std::string host = "offscreen", skin;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--host") == 0) host = argv[i + 1];
    else if (std::strcmp(argv[i], "--skin") == 0) skin = argv[i + 1];
    else if (std::strcmp(argv[i], "--idle-ms") == 0) g_idle_ms = base::LeadingInt<int>(argv[i + 1]);
  }
  std::ifstream in(skin, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (!kit::Resources::RegisterZip(1, std::move(bytes))) {
    std::fprintf(stderr, "no skin archive at %s\n", skin.c_str());
    return 2;
  }
  kit::FontSystem::SetUiLanguage("en");
  if (host == "gtk" && !kit::UseHost(kit::HostKind::Gtk)) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  GSource* wake = g_source_new(&g_wake_funcs, sizeof(GSource));
  g_source_attach(wake, nullptr);
  BenchWindow w;
  if (!w.Create(0, "Kit bench", 0, 0, 0, 0, 600, 400)) return 1;
  w.CenterWindow();
  w.ShowWindow(true, true);
  kit::RunMessageLoop();
  g_source_destroy(wake);
  g_source_unref(wake);
  return 0;
}
