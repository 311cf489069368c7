// The floor of this stack: a bare GTK 3 + cairo + pango program of ours that reads the same
// skin archive (libzip), decodes the same pictures (gdk-pixbuf) and paints a comparable
// 650x560 scene by hand: background, title bar, logo, buttons from a sprite, option dots,
// progress bar, framed boxes and about twenty lines of text in several scripts.
// --host gtk draws it in a window; --host offscreen into an image without GTK.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <zip.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "base/Numbers.h"

namespace {

// The globals here carry one run from phase to phase: main fills the pictures and the text context
// before the loop starts, the first OnDraw paints from them and sets the first-frame time, and two
// chained timers then take the idle figures and end the loop. Everything runs from the one main
// loop, so nothing is locked.
int g_idle_ms = 2000;
constexpr guint kSettleMs = 500;
int g_wakeups = 0;
// Negative means no frame has been painted yet; FirstFrame and OnDraw both test this.
double g_first_frame_ms = -1;
double g_idle_cpu_start = 0;
std::map<std::string, cairo_surface_t*> g_images;
PangoContext* g_pango = nullptr;

// Returns a new surface holding its own copy of the pixels, or null when the archive has no such
// entry, which Image then skips.
cairo_surface_t* Load(zip_t* z, const char* name) {
  zip_stat_t st;
  if (zip_stat(z, name, 0, &st) != 0) return nullptr;
  std::string data(st.size, '\0');
  zip_file_t* f = zip_fopen(z, name, 0);
  zip_fread(f, data.data(), data.size());
  zip_fclose(f);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()), data.size(),
                          nullptr);
  // Closing tells the loader that no more data follows, so the picture is complete before its size
  // and pixels are read.
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb),
      n = gdk_pixbuf_get_n_channels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  // The pixbuf belongs to the loader, so these pixels must be copied before the loader is released
  // below.
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  unsigned char* dst = cairo_image_surface_get_data(s);
  int ds = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows are stepped by each side's own stride, since either may be padded; n is 3 or 4 bytes
      // per pixel.
      const guchar* p = px + y * stride + x * n;
      uint32_t a = n == 4 ? p[3] : 255;
      // Cairo's ARGB32 wants colour premultiplied by alpha in a native-endian word: red 200 at
      // alpha 128 is stored as 200 * 128 / 255 = 100.
      reinterpret_cast<uint32_t*>(dst + y * ds)[x] =
          (a << 24) | ((p[0] * a / 255) << 16) | ((p[1] * a / 255) << 8) | (p[2] * a / 255);
    }
  cairo_surface_mark_dirty(s);
  g_object_unref(loader);
  return s;
}

void Image(cairo_t* cr, const char* name, double x, double y, double w, double h, double sx = 0,
           double sy = 0, double sw = 0, double sh = 0) {
  cairo_surface_t* s = g_images[name];
  if (s == nullptr) return;
  if (sw == 0) sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
  cairo_save(cr);
  // The clip is set before the scaling, in scene coordinates, and keeps neighbouring sprite cells
  // from showing around the target.
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / sw, h / sh);
  cairo_set_source_surface(cr, s, -sx, -sy);
  cairo_paint(cr);
  cairo_restore(cr);
}

// Here (x, y) is the top left of the text block, not its baseline. Without a positive width, lines
// break only at newlines in the text.
void Text(cairo_t* cr, const char* text, const char* family, int px, bool bold, double x, double y,
          unsigned rgb = 0x333333, int width = -1) {
  PangoLayout* l = pango_layout_new(g_pango);
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, family);
  // An absolute size is in device units rather than points, so the resolution setting does not
  // change it; 12 pixels become 12 * 1024 Pango units.
  pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(d, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(l, d);
  pango_font_description_free(d);
  if (width > 0) {
    pango_layout_set_width(l, width * PANGO_SCALE);
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
  }
  pango_layout_set_text(l, text, -1);
  cairo_set_source_rgb(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0,
                       (rgb & 255) / 255.0);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, l);
  g_object_unref(l);
}

// Paints back to front, so the order of calls matters: captions must follow the buttons and boxes
// they sit on.
void Scene(cairo_t* cr) {
  Image(cr, "skin/bg.png", 0, 0, 650, 560);
  Image(cr, "skin/title.png", 0, 0, 650, 40);
  Image(cr, "skin/logo.png", 8, 4, 32, 32);
  Text(cr, "Kit sample", "Microsoft YaHei", 16, true, 48, 10, 0xFFFFFF);
  Image(cr, "skin/sysbtn.png", 620, 10, 20, 20, 0, 0, 20, 20);
  Image(cr, "skin/btn.png", 16, 52, 100, 28, 0, 0, 40, 20);
  Text(cr, "Install", "Microsoft YaHei", 12, false, 46, 58, 0xFFFFFF);
  Image(cr, "skin/btn.png", 126, 52, 100, 28, 120, 0, 40, 20);
  Text(cr, "Off", "Microsoft YaHei", 12, false, 164, 58, 0xA7A6AA);
  for (int i = 0; i < 3; ++i)
    Image(cr, i == 0 ? "skin/dot_sel.png" : "skin/dot.png", 236 + 22 * i, 60, 12, 12);
  Image(cr, "skin/check_sel.png", 302, 58, 16, 16);
  Text(cr, "I agree", "Microsoft YaHei", 12, false, 324, 58);
  Text(cr, "Read the licence terms or visit us.", "Microsoft YaHei", 12, false, 16, 92, 0x0066CC);
  Image(cr, "skin/frame.png", 16, 118, 448, 26);
  Text(cr, "/opt/Quorbel", "Microsoft YaHei", 12, false, 20, 123);
  Image(cr, "skin/frame.png", 474, 118, 160, 26);
  Image(cr, "skin/progress_bg.png", 16, 152, 618, 12);
  // 247 of the 618 pixel track shows the bar at about 40 percent.
  Image(cr, "skin/progress_fg.png", 16, 152, 247, 12);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 16, 172, 388, 120);
  cairo_rectangle(cr, 414, 172, 220, 120);
  cairo_rectangle(cr, 16, 300, 618, 80);
  cairo_fill(cr);
  Text(
      cr,
      "Licence\nThis sample licence is long enough to scroll. Line two of the terms follows here and wraps "
      "across the box.\nThree.\nFour.\nFive.\nSix.\nSeven.",
      "Microsoft YaHei", 12, false, 22, 176, 0x333333, 370);
  Text(
      cr,
      "Plain rich text that wraps and scrolls. It has many words so that the box must scroll when it is "
      "shown at this size. One two three four five six seven eight nine ten.",
      "Microsoft YaHei", 12, false, 420, 176, 0x333333, 200);
  Text(cr, "Name", "Microsoft YaHei", 12, false, 22, 304);
  Text(cr, "Size", "Microsoft YaHei", 12, false, 534, 304);
  Text(cr, "setup.exe", "Microsoft YaHei", 12, false, 22, 326);
  Text(cr, "readme.txt", "Microsoft YaHei", 12, false, 22, 348);
  Text(cr, "مرحبا بالعالم", "Times New Roman", 16, false, 16, 392);
  Text(cr, "नमस्ते दुनिया", "Microsoft YaHei", 12, false, 224, 392);
  Text(cr, "ภาษาไทย สวัสดี", "Microsoft YaHei", 12, false, 432, 392);
  Text(cr, "简体中文 日本語", "Meiryo UI", 14, false, 16, 422);
  Text(cr, "한국어 텍스트", "batang", 14, false, 224, 422);
  Text(cr, "from a nested include", "Microsoft YaHei", 12, false, 432, 422);
  Text(cr, "Bold under red serif\nsecond line", "Microsoft YaHei", 12, false, 16, 452);
}

void FirstFrame() {
  if (g_first_frame_ms >= 0) return;
  // Both readings are wall-clock nanoseconds, so dividing by 1e6 gives milliseconds.
  g_first_frame_ms = (benchclock::NowNs() - benchclock::StartNs()) / 1e6;
  g_idle_cpu_start = benchclock::CpuMs();
  g_wakeups = 0;
}

// A timeout of -1 puts no limit on the loop's sleep, and FALSE sends GLib on to WakeCheck after
// the poll.
gboolean WakePrepare(GSource*, gint* timeout) {
  *timeout = -1;
  return FALSE;
}
// Counts and reports "not ready", so WakeDispatch is never called on this source's account.
gboolean WakeCheck(GSource*) {
  ++g_wakeups;
  return FALSE;
}
gboolean WakeDispatch(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }
GSourceFuncs g_wake_funcs = {WakePrepare, WakeCheck, WakeDispatch, nullptr, nullptr, nullptr};

// Shared by both hosts. A window may draw many times, but only the first draw starts the timers;
// with the defaults the report comes about 500 + 2000 ms after it.
gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer loop) {
  Scene(cr);
  if (g_first_frame_ms < 0) {
    FirstFrame();
    // Settle, then idle with the window open (as the kit program does).
    g_timeout_add(
        kSettleMs,
        [](gpointer l) -> gboolean {
          // Restarting both figures here leaves the settling time out of the idle result.
          g_idle_cpu_start = benchclock::CpuMs();
          g_wakeups = 0;
          g_timeout_add(
              static_cast<guint>(g_idle_ms),
              [](gpointer l2) -> gboolean {
                benchclock::Report(g_first_frame_ms, benchclock::CpuMs() - g_idle_cpu_start,
                                   g_wakeups);
                g_main_loop_quit(static_cast<GMainLoop*>(l2));
                return G_SOURCE_REMOVE;
              },
              l);
          return G_SOURCE_REMOVE;
        },
        loop);
  }
  // TRUE tells GTK that the drawing is handled and stops further handlers.
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "offscreen", skin;
  // Options are read in pairs, so a last option without a value is ignored, and an unknown one is
  // skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--host") == 0) host = argv[i + 1];
    else if (std::strcmp(argv[i], "--skin") == 0) skin = argv[i + 1];
    else if (std::strcmp(argv[i], "--idle-ms") == 0) g_idle_ms = base::LeadingInt<int>(argv[i + 1]);
  }
  std::ifstream in(skin, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves ownership with the vector: libzip reads from it without freeing it, so bytes must
  // outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  if (z == nullptr) {
    std::fprintf(stderr, "no skin archive at %s\n", skin.c_str());
    return 2;
  }
  // These names must match those Scene uses, because Image silently draws nothing for a missing
  // key.
  for (const char* name : {"skin/bg.png", "skin/title.png", "skin/logo.png", "skin/sysbtn.png",
                           "skin/btn.png", "skin/dot.png", "skin/dot_sel.png", "skin/check_sel.png",
                           "skin/frame.png", "skin/progress_bg.png", "skin/progress_fg.png"})
    g_images[name] = Load(z, name);
  zip_close(z);
  PangoFontMap* map = pango_cairo_font_map_new();
  // The context comes from a font map made here, not from a widget, so text works the same in both
  // hosts.
  g_pango = pango_font_map_create_context(map);
  pango_context_set_language(g_pango, pango_language_from_string("en"));
  GSource* wake = g_source_new(&g_wake_funcs, sizeof(GSource));
  // A null context means the default one, which the loop and the timers also use.
  g_source_attach(wake, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  if (host == "gtk") {
    // Unlike gtk_init, this returns FALSE without a display instead of ending the program.
    if (!gtk_init_check(&argc, &argv)) {
      std::fprintf(stderr, "no display\n");
      return 2;
    }
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(win), 650, 560);
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(win), area);
    // Connected before the window is shown so that the first draw is caught; the loop travels
    // along for the timer that quits it.
    g_signal_connect(area, "draw", G_CALLBACK(OnDraw), loop);
    gtk_widget_show_all(win);
  } else {
    // Paint once from the loop, as a window would.
    g_idle_add(
        [](gpointer l) -> gboolean {
          cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 650, 560);
          cairo_t* cr = cairo_create(s);
          // OnDraw ignores its widget, so null will do, and it keeps no hold on cr, which can be
          // destroyed right after.
          OnDraw(nullptr, cr, l);
          cairo_destroy(cr);
          cairo_surface_destroy(s);
          // Removing the idle source gives a single paint; if kept, it would run again and again
          // and spoil the idle figures.
          return G_SOURCE_REMOVE;
        },
        loop);
  }
  // Blocks until the second timer, started from OnDraw, has reported and quits the loop.
  g_main_loop_run(loop);
  return 0;
}
