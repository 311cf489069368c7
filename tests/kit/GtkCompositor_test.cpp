// A real window on an X server with a compositor (xcompmgr, started by the test) and without:
// the window looks at compositing when it is created and follows it when it changes. With a
// compositor, a skin's shadow lies in a transparent margin around the content and the corners are
// cut smoothly; when the compositor goes, the margin goes and the X shape cuts the corners.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "KitTestSupport.h"
#include "kit/Host.h"
#include "kit/MessageLoop.h"

using kit_test::Distance;
using kit_test::RecordingWindow;

namespace {

bool Composited() { return gdk_screen_is_composited(gdk_screen_get_default()); }

uint32_t ScreenPixel(int x, int y) {
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (pb == nullptr) return 0;
  const guchar* p = gdk_pixbuf_read_pixels(pb);
  uint32_t v = 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  g_object_unref(pb);
  return v;
}

// Brightness of an opaque colour, 0-255.
int Grey(uint32_t c) { return (((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3; }

// The compositor as a child process.
class Compositor {
 public:
  bool Start() {
    gchar* path = g_find_program_in_path("xcompmgr");
    if (path == nullptr) return false;
    pid_ = fork();
    if (pid_ == 0) {
      execl(path, "xcompmgr", static_cast<char*>(nullptr));
      _exit(127);
    }
    g_free(path);
    return pid_ > 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~Compositor() { Stop(); }

 private:
  pid_t pid_ = -1;
};

}  // namespace

TEST(GtkCompositorTest, ShadowAndSoftCornersWhileACompositorRuns) {
  if (!kit::UseHost(kit::HostKind::Gtk)) GTEST_SKIP() << "no display";
  ASSERT_FALSE(Composited()) << "the test starts its own compositor";
  Compositor compositor;
  if (!compositor.Start()) GTEST_SKIP() << "xcompmgr is not installed";
  ASSERT_TRUE(kit::PumpUntil(Composited, 10000)) << "the compositor never took the screen";
  kit_test::RegisterSampleSkin();

  RecordingWindow w("edge.xml");
  const kit::Rect place{300, 200, 540, 340};
  ASSERT_TRUE(w.Create(0, "Kit GTK compositor test", 0, 0, place.left, place.top, 240, 140));
  w.ShowWindow(true, false);
  ASSERT_TRUE(kit::PumpUntil([&] { return w.paints > 0; }, 10000)) << "never drawn";
  kit::PumpUntil([] { return false; }, 300);  // the compositor paints the screen after us
  ASSERT_TRUE(w.GetHost()->IsComposited());
  EXPECT_EQ(w.GetHost()->ShadowMargin(), 16);
  EXPECT_EQ(w.GetWindowRect(), place) << "the window's place is its content's";

  // The shadow: below the content the screen is darker than far away from the window, less so
  // further out; the content itself is white and its border in place.
  const uint32_t desktop = ScreenPixel(100, 700);
  const int mid = (place.left + place.right) / 2;
  const int near = Grey(ScreenPixel(mid, place.bottom + 1));
  const int far = Grey(ScreenPixel(mid, place.bottom + 12));
  EXPECT_LT(near, Grey(desktop) - 25) << "shadow right below the window";
  EXPECT_LT(near, far);
  EXPECT_LE(far, Grey(desktop));
  EXPECT_EQ(ScreenPixel(mid, place.top + 20), 0xFFFFFFFFu);
  EXPECT_LT(Distance(ScreenPixel(mid, place.top), 0xFF8899AA), 12) << "border";
  // The round corner lets the desktop (and the shadow) through: not the white content.
  EXPECT_GT(Distance(ScreenPixel(place.left, place.top), 0xFFFFFFFF), 60);

  // The compositor goes: the window drops its margin and cuts its corners with the X shape.
  compositor.Stop();
  ASSERT_TRUE(kit::PumpUntil([&] { return !w.GetHost()->IsComposited(); }, 10000));
  EXPECT_EQ(w.GetHost()->ShadowMargin(), 0);
  kit::PumpUntil([] { return false; }, 300);
  EXPECT_EQ(w.GetWindowRect(), place);
  EXPECT_EQ(ScreenPixel(mid, place.top + 20), 0xFFFFFFFFu);
  w.Close(0);
  ASSERT_TRUE(kit::PumpUntil([&] { return !w.IsWindow(); }, 5000));
}
