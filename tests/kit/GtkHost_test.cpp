// A real window on an X display (Xvfb in CI): mapped, drawn, clicked through GDK's event path,
// typed into through the native entry, a combo dropped down, and closed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>

#include "KitTestSupport.h"
#include "kit/Combo.h"
#include "kit/Edit.h"
#include "kit/FolderPicker.h"
#include "kit/Host.h"
#include "kit/MessageLoop.h"

using kit_test::Distance;
using kit_test::RecordingWindow;

namespace {

GtkWindow* FindToplevel(const char* title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t != nullptr && std::strcmp(t, title) == 0) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

GtkMenu* FindMenu() {
  GtkMenu* menu = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_mapped(child))
      menu = GTK_MENU(child);
  }
  g_list_free(all);
  return menu;
}

uint32_t ScreenPixel(GdkWindow* w, int x, int y) {
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(w, x, y, 1, 1);
  if (pb == nullptr) return 0;
  const guchar* p = gdk_pixbuf_read_pixels(pb);
  uint32_t v = 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  g_object_unref(pb);
  return v;
}

void Click(GdkWindow* w, kit::Point p) {
  gdk_test_simulate_button(w, p.x, p.y, 1, GdkModifierType(0), GDK_BUTTON_PRESS);
  gdk_test_simulate_button(w, p.x, p.y, 1, GdkModifierType(0), GDK_BUTTON_RELEASE);
}

}  // namespace

TEST(GtkWindowTest, MapsDrawsTakesInputAndCloses) {
  // Input is synthesised with X core events (XSendEvent); GDK takes those when it listens to
  // core devices rather than XInput2.
  g_setenv("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
  g_unsetenv("GDK_GL");
  if (!kit::UseHost(kit::HostKind::Gtk)) GTEST_SKIP() << "no display";
  // GTK started without its GL set-up, and programs started from here on do not inherit that.
  EXPECT_EQ(g_getenv("GDK_GL"), nullptr);
  kit_test::RegisterSampleSkin();
  auto* w = new RecordingWindow();
  bool final_ran = false;
  w->final_flag = &final_ran;
  w->delete_on_final = true;
  ASSERT_TRUE(w->Create(0, "Kit GTK test", 0, 0, 0, 0, 600, 400));
  w->CenterWindow();
  w->ShowWindow(true, true);
  ASSERT_TRUE(kit::PumpUntil([&] { return w->paints > 0; }, 10000)) << "never drawn";
  GtkWindow* top = FindToplevel("Kit GTK test");
  ASSERT_NE(top, nullptr);
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(top));
  ASSERT_NE(gw, nullptr);
  // Mouse events go to the drawing area's own window (same origin as the top-level).
  GtkWidget* area = gtk_bin_get_child(GTK_BIN(gtk_bin_get_child(GTK_BIN(top))));
  GdkWindow* aw = gtk_widget_get_window(area);
  ASSERT_NE(aw, nullptr);
  kit::PumpUntil([] { return false; }, 100);  // let the server finish the first frame

  // What the display shows is what the kit drew: title gradient, button and page colours.
  kit::Rect ok = w->FindControl("ok_btn")->GetPos();
  EXPECT_LT(Distance(ScreenPixel(gw, 300, 2), 0xFF1F5FAF), 16);
  EXPECT_EQ(ScreenPixel(gw, ok.left + 10, ok.top + 6), 0xFF2E7DDBu);
  EXPECT_EQ(ScreenPixel(gw, 640, 545), 0xFFF4F6FAu);
  if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, 650, 560)) {
    gdk_pixbuf_save(shot, kit_test::OutputPath("kit_gtk_window.png").c_str(), "png", nullptr,
                    nullptr);
    g_object_unref(shot);
  }
  // Rounded corners: the window shape leaves the very corner out, so the screen there shows
  // what is behind the window, while a pixel further in is the title bar.
  kit::Rect at = w->GetWindowRect();
  GdkWindow* root = gdk_get_default_root_window();
  EXPECT_GT(Distance(ScreenPixel(root, at.left, at.top), 0xFF1F5FAF), 40);
  EXPECT_LT(Distance(ScreenPixel(root, at.left + 5, at.top + 5), 0xFF1F5FAF), 16);

  // A click through GDK's event path.
  Click(aw, ok.Center());
  ASSERT_TRUE(kit::PumpUntil([&] { return !w->events.empty(); }, 5000));
  EXPECT_EQ(w->events, std::vector<std::string>{"click:ok_btn"});

  // The native entry over the edit: click into it and type.
  auto* edit = w->FindControl<kit::Edit>("path_edit");
  Click(aw, edit->GetPos().Center());
  ASSERT_TRUE(kit::PumpUntil([&] { return w->GetPaintManager().GetFocus() == edit; }, 5000));
  gdk_test_simulate_key(gw, -1, -1, GDK_KEY_End, GdkModifierType(0), GDK_KEY_PRESS);
  gdk_test_simulate_key(gw, -1, -1, GDK_KEY_x, GdkModifierType(0), GDK_KEY_PRESS);
  ASSERT_TRUE(kit::PumpUntil([&] { return edit->GetText() == "/opt/Quorbelx"; }, 5000))
      << edit->GetText();
  EXPECT_EQ(w->events.back(), "textchanged:path_edit");
  // Text set by code shows in the entry, and typing continues from it.
  edit->SetText("/srv");
  gdk_test_simulate_key(gw, -1, -1, GDK_KEY_End, GdkModifierType(0), GDK_KEY_PRESS);
  gdk_test_simulate_key(gw, -1, -1, GDK_KEY_y, GdkModifierType(0), GDK_KEY_PRESS);
  ASSERT_TRUE(kit::PumpUntil([&] { return edit->GetText() == "/srvy"; }, 5000)) << edit->GetText();

  // The combo drops down a real menu with its visible items; choosing one selects it.
  auto* combo = w->FindControl<kit::Combo>("lang_combo");
  Click(aw, combo->GetPos().Center());
  GtkMenu* menu = nullptr;
  ASSERT_TRUE(kit::PumpUntil([&] { return (menu = FindMenu()) != nullptr; }, 5000));
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  EXPECT_EQ(g_list_length(items), 3u);  // the hidden item is not offered
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 2)));
  g_list_free(items);
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  ASSERT_TRUE(kit::PumpUntil([&] { return combo->GetCurSel() == 3; }, 5000));
  EXPECT_EQ(w->events.back(), "itemselect:lang_combo");

  // The keyboard alone: Tab moves on in visual order (each link of a text is a stop, the native
  // entry takes the focus and passes Tab back), Space toggles, Enter follows a link, Home
  // chooses the combo's first item, and the focus ring is on the screen.
  w->events.clear();
  gtk_widget_grab_focus(area);
  w->GetPaintManager().SetFocus(w->FindControl("dot3"));
  auto key = [&](guint keyval) {
    gdk_test_simulate_key(gw, -1, -1, keyval, GdkModifierType(0), GDK_KEY_PRESS);
  };
  auto focus_is = [&](const char* name) {
    return kit::PumpUntil(
        [&] {
          kit::Control* f = w->GetPaintManager().GetFocus();
          return f != nullptr && f->GetName() == name;
        },
        5000);
  };
  key(GDK_KEY_Tab);
  ASSERT_TRUE(focus_is("agree"));
  key(GDK_KEY_space);
  key(GDK_KEY_Tab);
  key(GDK_KEY_Tab);
  ASSERT_TRUE(focus_is("link_text"));
  key(GDK_KEY_Return);
  key(GDK_KEY_Tab);
  ASSERT_TRUE(focus_is("path_edit"));
  key(GDK_KEY_Tab);
  ASSERT_TRUE(focus_is("lang_combo"));
  key(GDK_KEY_Home);
  ASSERT_TRUE(kit::PumpUntil([&] { return combo->GetCurSel() == 0; }, 5000));
  EXPECT_EQ(w->events, (std::vector<std::string>{"click:agree", "selectchanged:agree",
                                                 "link:link_text", "itemselect:lang_combo"}));
  const uint32_t ring = w->GetPaintManager().Window().focus_ring_color;
  kit::Rect cr = combo->GetPos();
  EXPECT_TRUE(kit::PumpUntil(
      [&] { return Distance(ScreenPixel(gw, cr.left + cr.Width() / 2, cr.top), ring) < 16; },
      5000));

  // Escape clicks the close button.
  w->events.clear();
  gtk_widget_grab_focus(area);
  gdk_test_simulate_key(gw, -1, -1, GDK_KEY_Escape, GdkModifierType(0), GDK_KEY_PRESS);
  ASSERT_TRUE(kit::PumpUntil([&] { return !w->events.empty(); }, 5000));
  EXPECT_EQ(w->events.front(), "click:closebtn");

  // The window manager's close (GTK delivers it as for WM_DELETE_WINDOW) is the system menu's
  // Close: WM_SYSCOMMAND SC_CLOSE, then WM_CLOSE. A window disabled by a modal box ignores it.
  std::vector<std::pair<uint32_t, uintptr_t>> commands;
  w->on_message = [&](uint32_t msg, uintptr_t wparam, intptr_t) {
    if (msg == kit::WM_SYSCOMMAND || msg == kit::WM_CLOSE) commands.emplace_back(msg, wparam);
  };
  w->EnableWindow(false);
  gtk_window_close(top);
  kit::PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(w->IsWindow());
  w->EnableWindow(true);

  // Close: the window goes away and its final message runs.
  gtk_window_close(top);
  ASSERT_TRUE(kit::PumpUntil([&] { return final_ran; }, 5000));
  EXPECT_EQ(commands, (std::vector<std::pair<uint32_t, uintptr_t>>{
                          {kit::WM_SYSCOMMAND, kit::SC_CLOSE}, {kit::WM_CLOSE, 0}}));
  EXPECT_EQ(FindToplevel("Kit GTK test"), nullptr);
}

// The window follows the screen's scale factor (GDK_SCALE; run once more with GDK_SCALE=2):
// the layout stays in layout pixels while the screen shows it at device resolution, pictures
// from their @2x variants.
TEST(GtkWindowTest, DrawsAtTheScreensScaleFactor) {
  if (!kit::UseHost(kit::HostKind::Gtk)) GTEST_SKIP() << "no display";
  kit_test::RegisterSampleSkin();
  const char* env = g_getenv("GDK_SCALE");
  const int expected = env != nullptr && std::strcmp(env, "2") == 0 ? 2 : 1;
  RecordingWindow w("scale.xml");
  ASSERT_TRUE(w.Create(0, "Kit GTK scale test", 0, 0, 0, 0, 200, 120));
  w.ShowWindow(true, false);
  ASSERT_TRUE(kit::PumpUntil([&] { return w.paints > 0; }, 10000)) << "never drawn";
  kit::PumpUntil([] { return false; }, 100);  // let the server finish the first frame
  GtkWindow* top = FindToplevel("Kit GTK scale test");
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(gtk_widget_get_scale_factor(GTK_WIDGET(top)), expected);
  if (gdk_screen_get_resolution(gdk_screen_get_default()) <= 0) {
    EXPECT_EQ(w.GetHost()->DeviceScale(), expected);  // no text resolution set: no zoom
  }

  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(top));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, 200, 120);
  ASSERT_NE(shot, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(shot), 200 * expected);
  auto at = [&](int x, int y) {
    const guchar* p = gdk_pixbuf_read_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    return 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  };
  const kit::Rect box = w.FindControl("box_a")->GetPos();
  EXPECT_EQ(box, (kit::Rect{10, 10, 43, 40}));  // layout pixels whatever the scale
  EXPECT_EQ(at(box.left * expected, box.top * expected), 0xFF2E7DDBu);
  EXPECT_EQ(at(box.right * expected - 1, box.bottom * expected - 1), 0xFF2E7DDBu);
  EXPECT_NE(at(box.right * expected, box.bottom * expected - 1), 0xFF2E7DDBu);
  const kit::Rect sharp = w.FindControl("sharp")->GetPos();
  EXPECT_EQ(at(sharp.left * expected + 1, sharp.top * expected + 1),
            expected == 2 ? 0xFF0000FFu : 0xFFFF0000u);
  gdk_pixbuf_save(shot, kit_test::OutputPath("kit_gtk_window_scale.png").c_str(), "png", nullptr,
                  nullptr);
  g_object_unref(shot);
  w.Close(0);
  ASSERT_TRUE(kit::PumpUntil([&] { return !w.IsWindow(); }, 5000));
}

namespace {

// The screen's pixels of a rectangle, read back from the root window.
GdkPixbuf* ScreenShot(const kit::Rect& r) {
  return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top, r.Width(),
                                    r.Height());
}

uint32_t At(GdkPixbuf* pb, int x, int y) {
  const guchar* p = gdk_pixbuf_read_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) +
                    x * gdk_pixbuf_get_n_channels(pb);
  return 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

}  // namespace

// No compositor runs on a bare X server: a window with a transparent background shows its card
// opaque, cut to the card's round outline with the border around it, and the screen around the
// card stays as it was (no black square).
TEST(GtkWindowTest, TransparentWindowWithoutCompositorShowsItsOpaqueCard) {
  if (!kit::UseHost(kit::HostKind::Gtk)) GTEST_SKIP() << "no display";
  if (gdk_screen_is_composited(gdk_screen_get_default())) GTEST_SKIP() << "a compositor runs";
  kit_test::RegisterSampleSkin();
  const kit::Rect place{300, 200, 400, 300};
  GdkPixbuf* before = ScreenShot(place);
  ASSERT_NE(before, nullptr);
  RecordingWindow w("card.xml");
  ASSERT_TRUE(w.Create(0, "Kit GTK card test", 0, 0, place.left, place.top, 100, 100));
  w.ShowWindow(true, false);
  ASSERT_TRUE(kit::PumpUntil([&] { return w.paints > 0; }, 10000)) << "never drawn";
  kit::PumpUntil([] { return false; }, 200);  // let the server finish the first frame
  EXPECT_FALSE(w.GetHost()->IsComposited());
  EXPECT_EQ(w.GetHost()->ShadowMargin(), 0);
  const kit::Rect at = w.GetWindowRect();
  ASSERT_EQ(at, place);
  GdkPixbuf* after = ScreenShot(place);
  ASSERT_NE(after, nullptr);
  for (auto [x, y] : {std::pair{2, 2}, {97, 2}, {2, 97}, {97, 97}, {11, 11}, {5, 50}})
    EXPECT_EQ(At(after, x, y), At(before, x, y)) << x << "," << y << " shows what is behind";
  EXPECT_EQ(At(after, 30, 50), 0xFFFFFFFFu) << "the card, opaque";
  EXPECT_EQ(At(after, 50, 50), 0xFF2E7DDBu) << "its content";
  EXPECT_EQ(At(after, 10, 50), 0xFF8899AAu) << "its edge";
  gdk_pixbuf_save(after, kit_test::OutputPath("kit_gtk_card.png").c_str(), "png", nullptr, nullptr);
  g_object_unref(before);
  g_object_unref(after);
  w.Close(0);
  ASSERT_TRUE(kit::PumpUntil([&] { return !w.IsWindow(); }, 5000));
}

namespace {

// The menu a combo dropped down, with its items' labels.
struct DroppedList {
  GtkMenu* menu = nullptr;
  std::vector<GtkWidget*> items;
};

DroppedList DropDown(RecordingWindow& w, kit::Combo* combo, GdkWindow* area) {
  DroppedList list;
  Click(area, combo->GetPos().Center());
  if (!kit::PumpUntil([&] { return (list.menu = FindMenu()) != nullptr; }, 5000)) return list;
  kit::PumpUntil([] { return false; }, 200);  // drawn
  GList* items = gtk_container_get_children(GTK_CONTAINER(list.menu));
  for (GList* l = items; l != nullptr; l = l->next) list.items.push_back(GTK_WIDGET(l->data));
  g_list_free(items);
  (void)w;
  return list;
}

void CloseList(DroppedList& list, kit::Combo* combo) {
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(list.menu));
  kit::PumpUntil([&] { return !combo->IsDropped() && FindMenu() == nullptr; }, 5000);
  kit::PumpUntil([] { return false; }, 300);  // the list's grab is gone
}

// Where a label's text lies inside the label, in its window's pixels: left and right edge.
std::pair<int, int> TextSpan(GtkWidget* label) {
  int x = 0, y = 0;
  gtk_label_get_layout_offsets(GTK_LABEL(label), &x, &y);
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label)), &ink, &logical);
  GtkAllocation a;
  gtk_widget_get_allocation(label, &a);
  return {x + logical.x - a.x, x + logical.x + logical.width - a.x};
}

}  // namespace

// The combo's list in the skin's colours whatever the desktop theme (this case runs once more
// under a dark theme), the chosen item marked, the names without their leading blanks and
// without tooltips, aligned to the start of the line: the right in a mirrored window.
TEST(GtkWindowTest, ComboListTakesTheSkinsLookMarksTheChoiceAndFollowsTheDirection) {
  g_setenv("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
  if (!kit::UseHost(kit::HostKind::Gtk)) GTEST_SKIP() << "no display";
  kit_test::RegisterSampleSkin();
  RecordingWindow w;
  ASSERT_TRUE(w.Create(0, "Kit GTK combo test", 0, 0, 0, 0, 650, 560));
  w.CenterWindow();
  w.ShowWindow(true, true);
  ASSERT_TRUE(kit::PumpUntil([&] { return w.paints > 0; }, 10000));
  kit::PumpUntil([] { return false; }, 200);  // let the server finish the first frame
  GtkWindow* top = FindToplevel("Kit GTK combo test");
  ASSERT_NE(top, nullptr);
  GtkWidget* area = gtk_bin_get_child(GTK_BIN(gtk_bin_get_child(GTK_BIN(top))));
  GdkWindow* aw = gtk_widget_get_window(area);
  auto* combo = w.FindControl<kit::Combo>("lang_combo");
  ASSERT_TRUE(combo->SelectItem(1, false));  // 日本語

  for (bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "right to left" : "left to right");
    w.GetPaintManager().SetRightToLeft(mirrored);
    w.GetPaintManager().LayoutIfNeeded();
    kit::PumpUntil([] { return false; }, 200);  // the native entry moves to its new place
    DroppedList list = DropDown(w, combo, aw);
    ASSERT_NE(list.menu, nullptr);
    ASSERT_EQ(list.items.size(), 3u);
    const char* names[] = {"English", "日本語", "العربية"};
    for (size_t i = 0; i < list.items.size(); ++i) {
      GtkWidget* item = list.items[i];
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
      EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), names[i]) << "no leading blank";
      EXPECT_FALSE(gtk_widget_get_has_tooltip(item)) << names[i];
      ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(item));
      EXPECT_EQ(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)), i == 1) << names[i];
      // The names begin where the line begins.
      GtkAllocation a;
      gtk_widget_get_allocation(label, &a);
      const auto [left, right] = TextSpan(label);
      if (mirrored) {
        EXPECT_NEAR(right, a.width, 2) << names[i];
      } else {
        EXPECT_NEAR(left, 0, 2) << names[i];
      }
    }
    // The skin's colours: the list's ground beside the names, the chosen item's, its text.
    GdkWindow* mw = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(list.menu)));
    ASSERT_NE(mw, nullptr);
    GtkAllocation first, chosen;
    gtk_widget_get_allocation(list.items[0], &first);
    gtk_widget_get_allocation(list.items[1], &chosen);
    const int edge = mirrored ? first.x + 3 : first.x + first.width - 3;
    EXPECT_LT(Distance(ScreenPixel(mw, edge, first.y + first.height / 2), 0xFFFFFFFF), 8)
        << "the list's ground";
    EXPECT_LT(Distance(ScreenPixel(mw, edge, chosen.y + chosen.height / 2), 0xFFFFE0A0), 8)
        << "the chosen item's ground";
    if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(mw, 0, 0, gdk_window_get_width(mw),
                                                     gdk_window_get_height(mw))) {
      gdk_pixbuf_save(
          shot,
          kit_test::OutputPath(mirrored ? "kit_gtk_combo_rtl.png" : "kit_gtk_combo.png").c_str(),
          "png", nullptr, nullptr);
      g_object_unref(shot);
    }
    CloseList(list, combo);
  }
  w.Close(0);
  ASSERT_TRUE(kit::PumpUntil([&] { return !w.IsWindow(); }, 5000));
}

// The native entry over an edit shows its text where the kit draws an edit's text: from the
// edit's text padding, and at the right end in a mirrored window (a folder path, which reads
// left to right, included).
TEST(GtkWindowTest, EntryTextSitsWhereTheEditsTextGoes) {
  if (!kit::UseHost(kit::HostKind::Gtk)) GTEST_SKIP() << "no display";
  kit_test::RegisterSampleSkin();
  RecordingWindow w;
  ASSERT_TRUE(w.Create(0, "Kit GTK entry test", 0, 0, 0, 0, 650, 560));
  w.ShowWindow(true, false);
  ASSERT_TRUE(kit::PumpUntil([&] { return w.paints > 0; }, 10000));
  auto* edit = w.FindControl<kit::Edit>("path_edit");
  GtkWindow* top = FindToplevel("Kit GTK entry test");
  ASSERT_NE(top, nullptr);
  GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(top));
  GtkWidget* entry = nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(overlay));
  for (GList* l = kids; l != nullptr; l = l->next)
    if (GTK_IS_ENTRY(l->data)) entry = GTK_WIDGET(l->data);
  g_list_free(kids);
  ASSERT_NE(entry, nullptr);
  for (const char* value : {"/opt/Quorbel", "/home/مستخدم/Quorbel"}) {
    edit->SetText(value);
    for (bool mirrored : {false, true}) {
      SCOPED_TRACE(std::string(value) + (mirrored ? ", right to left" : ", left to right"));
      w.GetPaintManager().SetRightToLeft(mirrored);
      w.GetPaintManager().LayoutIfNeeded();
      kit::PumpUntil([] { return false; }, 200);  // the entry moves to its new place
      int ox = 0, oy = 0;
      ASSERT_TRUE(gtk_widget_translate_coordinates(entry, overlay, 0, 0, &ox, &oy));
      int x = 0, y = 0;
      gtk_entry_get_layout_offsets(GTK_ENTRY(entry), &x, &y);
      PangoRectangle ink, logical;
      pango_layout_get_pixel_extents(gtk_entry_get_layout(GTK_ENTRY(entry)), &ink, &logical);
      // The layout's offsets count from the entry's origin; the edit's place from the overlay's.
      const int left = ox + x + logical.x, right = left + logical.width;
      const kit::Rect text = edit->TextArea();
      if (mirrored) {
        EXPECT_NEAR(right, text.right, 2) << "ends at the padding's right side";
      } else {
        EXPECT_NEAR(left, text.left, 2) << "starts after the edit's text padding";
      }
    }
  }
  w.GetPaintManager().SetRightToLeft(false);
  w.Close(0);
  ASSERT_TRUE(kit::PumpUntil([&] { return !w.IsWindow(); }, 5000));
}

// The folder chooser belongs to its window: titled for its job, with the caller's buttons,
// transient for the window and about its size.
TEST(GtkWindowTest, FolderChooserIsTitledSizedAndTransientForItsWindow) {
  if (!kit::UseHost(kit::HostKind::Gtk)) GTEST_SKIP() << "no display";
  kit_test::RegisterSampleSkin();
  RecordingWindow w;
  ASSERT_TRUE(w.Create(0, "Kit GTK chooser test", 0, 0, 0, 0, 650, 560));
  w.ShowWindow(true, true);
  ASSERT_TRUE(kit::PumpUntil([&] { return w.paints > 0; }, 10000));
  GtkWindow* owner = FindToplevel("Kit GTK chooser test");
  ASSERT_NE(owner, nullptr);
  struct Seen {
    GtkWindow* owner = nullptr;
    bool found = false, transient = false, owner_disabled = false;
    std::string title;
    int width = 0, height = 0;
    std::vector<std::string> buttons;
    kit::WindowImplBase* window = nullptr;
  } seen;
  seen.owner = owner;
  seen.window = &w;
  const guint source = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Seen*>(data);
        GtkWindow* dialog = nullptr;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l != nullptr; l = l->next)
          if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            dialog = GTK_WINDOW(l->data);
        g_list_free(all);
        if (dialog == nullptr) return G_SOURCE_CONTINUE;
        s->found = true;
        s->title = gtk_window_get_title(dialog);
        s->transient = gtk_window_get_transient_for(dialog) == s->owner;
        gtk_window_get_default_size(dialog, &s->width, &s->height);
        s->owner_disabled = !s->window->IsWindowEnabled();
        for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
          GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
          s->buttons.push_back(b != nullptr ? gtk_button_get_label(GTK_BUTTON(b)) : "");
        }
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
      },
      &seen);
  const std::optional<std::string> picked =
      kit::PickFolder(&w, {"Choose the installation folder", "Select folder", "Cancel"}, "/");
  if (!seen.found) g_source_remove(source);
  ASSERT_TRUE(seen.found) << "no chooser appeared";
  EXPECT_FALSE(picked.has_value()) << "cancelled";
  EXPECT_EQ(seen.title, "Choose the installation folder");
  EXPECT_TRUE(seen.transient);
  EXPECT_TRUE(seen.owner_disabled) << "the window takes no input meanwhile";
  EXPECT_TRUE(w.IsWindowEnabled()) << "and takes it again afterwards";
  EXPECT_EQ(seen.buttons, (std::vector<std::string>{"Cancel", "Select folder"}));
  EXPECT_LE(seen.width, kit::kFolderPickerWidth);
  EXPECT_LE(seen.height, kit::kFolderPickerHeight);
  EXPECT_GE(seen.width, 400);
  w.Close(0);
  ASSERT_TRUE(kit::PumpUntil([&] { return !w.IsWindow(); }, 5000));
}
