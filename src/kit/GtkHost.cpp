// The window host for users: a GTK 3 top-level window without decoration whose content is one
// drawing area painted by the kit. Native GTK entries sit over the edit controls, combo boxes
// drop down a real menu, and the caption area drags the window.
//
// Compositing, checked at run time and followed when it changes: where a compositor runs, the
// window has an alpha channel, its corners are cut smoothly, and a window whose skin asks for it
// gets a soft shadow in a transparent margin around its content (input passes through the margin,
// and _GTK_FRAME_EXTENTS tells the window manager where the content is). Without a compositor the
// X shape extension cuts the rounded corners, and a window with a transparent background is drawn
// opaque: cut to the part of its picture that is at least half covered, over white, with the
// skin's border around it (no black where the compositor would have blended).
//
// Scale: GDK hands the drawing a cairo context with the monitor's integer scale factor
// (GDK_SCALE) as device scale, so layout pixels are GDK's logical pixels and text and @2x
// pictures come out at device resolution by themselves. A text resolution above 96 dpi
// (Xft.dpi, as desktops set it for fractional scaling) enlarges the whole window on top of that
// by dpi / 96: the kit keeps its layout pixels, and this host converts at the GTK boundary
// (sizes, positions, input, drawing).
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "kit/AccessibleAtk.h"
#include "kit/Fonts.h"
#include "kit/Combo.h"
#include "kit/Edit.h"
#include "kit/Host.h"
#include "kit/WindowImplBase.h"

namespace kit {
namespace {

// What a transparent window is drawn over where no compositor blends it with the desktop.
constexpr uint32_t kOpaqueFill = 0xFFFFFFFF;
// The native entry's own padding on each side (CSS pixels).
constexpr int kEntryPadding = 2;

// Key::None means the kit has no name for the key. OnKey then sends no KeyDown but may still send
// the character. Shift+Tab commonly arrives as ISO_Left_Tab, so it maps to Tab and the callers add
// the shift flag.
Key MapKey(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return Key::Tab;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return Key::Enter;
    case GDK_KEY_Escape: return Key::Escape;
    case GDK_KEY_space: return Key::Space;
    case GDK_KEY_BackSpace: return Key::Backspace;
    case GDK_KEY_Delete: return Key::Delete;
    case GDK_KEY_Left: return Key::Left;
    case GDK_KEY_Right: return Key::Right;
    case GDK_KEY_Up: return Key::Up;
    case GDK_KEY_Down: return Key::Down;
    case GDK_KEY_Home: return Key::Home;
    case GDK_KEY_End: return Key::End;
    default: return Key::None;
  }
}

// Layout pixels per GDK pixel beyond GDK's own scale factor: the text resolution over 96 dpi
// (1 when none is set, as on a bare X server).
double ReadZoom() {
  GdkScreen* screen = gdk_screen_get_default();
  const double dpi = screen != nullptr ? gdk_screen_get_resolution(screen) : -1;
  if (dpi <= 0) return 1.0;
  // Rounded to eighths and held between 1 and 4: 120 dpi gives 1.25, while 100 dpi gives 8.33
  // eighths, which rounds to 1.
  const double zoom = std::clamp(std::round(dpi / 96.0 * 8) / 8, 1.0, 4.0);  // eighths
  return zoom;
}

// The colour holds alpha in its top byte, then red, green and blue; CSS wants alpha last, as a
// fraction of 1.
std::string CssColor(uint32_t argb) {
  char buf[64];
  g_snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3f)", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF,
             argb & 0xFF, ((argb >> 24) & 0xFF) / 255.0);
  return buf;
}

class GtkHost : public Host {
 public:
  explicit GtkHost(WindowImplBase* w) : window_(w), pm_(w->GetPaintManager()), zoom_(ReadZoom()) {
    win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(win_);
    gtk_window_set_decorated(GTK_WINDOW(win_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(win_), FALSE);
    gtk_widget_set_app_paintable(win_, TRUE);
    // An alpha channel whenever the screen offers one, so a compositor that starts later finds a
    // window it can blend.
    screen_ = gtk_widget_get_screen(win_);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen_)) {
      gtk_widget_set_visual(win_, rgba);
      rgba_ = true;
    }
    composited_signal_ =
        g_signal_connect(screen_, "composited-changed", G_CALLBACK(OnCompositedChanged), this);
    g_signal_connect(win_, "draw", G_CALLBACK(OnWindowDraw), this);
    g_signal_connect(win_, "realize", G_CALLBACK(OnRealize), this);
    overlay_ = gtk_overlay_new();
    area_ = CreateAccessibleSurface(w);
    gtk_widget_set_can_focus(area_, TRUE);
    gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                     GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK |
                                     GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
    gtk_container_add(GTK_CONTAINER(overlay_), area_);
    gtk_container_add(GTK_CONTAINER(win_), overlay_);
    gtk_widget_set_has_tooltip(area_, TRUE);
    g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(OnButtonRelease), this);
    g_signal_connect(area_, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(OnScroll), this);
    g_signal_connect(area_, "key-press-event", G_CALLBACK(OnKey), this);
    g_signal_connect(area_, "query-tooltip", G_CALLBACK(OnTooltip), this);
    g_signal_connect(overlay_, "get-child-position", G_CALLBACK(OnChildPosition), this);
    g_signal_connect(win_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(win_, "configure-event", G_CALLBACK(OnConfigure), this);
    gtk_widget_show_all(overlay_);
    UpdateCompositing();
  }

  ~GtkHost() override {
    Destroy();
    g_object_unref(win_);
  }

  void SetTitle(const std::string& title) override {
    if (!destroyed_) gtk_window_set_title(GTK_WINDOW(win_), title.c_str());
  }

  void SetGeometry(const Rect& r) override {
    if (destroyed_) return;
    bool resized = r.Width() != geometry_.Width() || r.Height() != geometry_.Height();
    geometry_ = r;
    gtk_widget_set_size_request(area_, Out(r.Width()), Out(r.Height()));
    gtk_window_resize(GTK_WINDOW(win_), Out(r.Width()) + 2 * margin_,
                      Out(r.Height()) + 2 * margin_);
    gtk_window_move(GTK_WINDOW(win_), Out(r.left) - margin_, Out(r.top) - margin_);
    if (resized) UpdateShape();
  }

  Rect GetGeometry() const override { return geometry_; }

  // Tries the primary monitor, then the first one, then assumes 1024 by 768 GDK pixels. At a zoom
  // of 1.25 that last area is 819 by 614 layout pixels.
  Rect WorkArea() const override {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
    if (m == nullptr && d != nullptr && gdk_display_get_n_monitors(d) > 0)
      m = gdk_display_get_monitor(d, 0);
    if (m == nullptr) return Rect{0, 0, In(1024), In(768)};
    GdkRectangle a;
    gdk_monitor_get_workarea(m, &a);
    return Rect{In(a.x), In(a.y), In(a.x + a.width), In(a.y + a.height)};
  }

  void Show(bool show, bool focus) override {
    if (destroyed_) return;
    shown_ = show;
    if (show) {
      minimized_ = false;
      gtk_window_set_accept_focus(GTK_WINDOW(win_), focus);
      gtk_widget_show(win_);
      gtk_window_move(GTK_WINDOW(win_), Out(geometry_.left) - margin_,
                      Out(geometry_.top) - margin_);
      if (focus) {
        gtk_window_present(GTK_WINDOW(win_));
        gtk_widget_grab_focus(area_);
      }
    } else {
      gtk_widget_hide(win_);
      // Gone from the screen now, even when the main loop does not run for a while (a close
      // that sends its reports, a shutdown that waits).
      gdk_display_flush(gtk_widget_get_display(win_));
    }
  }

  bool IsShown() const override { return shown_ && !destroyed_; }

  void Minimize() override {
    if (destroyed_) return;
    minimized_ = true;
    gtk_window_iconify(GTK_WINDOW(win_));
  }

  void Restore() override {
    if (destroyed_) return;
    minimized_ = false;
    gtk_window_deiconify(GTK_WINDOW(win_));
    // A hidden window is only marked as no longer minimized; presenting it would show it.
    if (shown_) gtk_window_present(GTK_WINDOW(win_));
  }

  bool IsMinimized() const override { return minimized_; }

  void SetEnabled(bool enabled) override {
    enabled_ = enabled;
    // An entry takes input only when both the window and its own edit are enabled; LayoutDone
    // applies the same rule.
    for (auto& [edit, entry] : entries_)
      gtk_widget_set_sensitive(entry, enabled && edit->IsEnabled());
    if (!destroyed_) AccessibleSurfaceChanged(area_);
  }

  void SetModalFor(Host* owner) override {
    // A null owner or a host of another kind gives null here, and the window then stays
    // independent.
    auto* o = dynamic_cast<GtkHost*>(owner);
    if (o != nullptr && !destroyed_ && !o->destroyed_) {
      gtk_window_set_transient_for(GTK_WINDOW(win_), GTK_WINDOW(o->win_));
      SetAccessibleDialog(win_);
    }
  }

  void SetIcon(const std::string& name) override {
    cairo_surface_t* s = pm_.Images().Get(name);
    if (s == nullptr || destroyed_) return;
    GdkPixbuf* pb = gdk_pixbuf_get_from_surface(s, 0, 0, cairo_image_surface_get_width(s),
                                                cairo_image_surface_get_height(s));
    if (pb != nullptr) {
      gtk_window_set_icon(GTK_WINDOW(win_), pb);
      // The window holds its own reference to the icon.
      g_object_unref(pb);
    }
  }

  double DeviceScale() const override {
    // GDK's integer factor times the text zoom: 2 and 1.25 make 2.5 device pixels per layout
    // pixel.
    return (destroyed_ ? 1 : gtk_widget_get_scale_factor(win_)) * zoom_;
  }

  bool IsComposited() const override { return composited_; }
  int ShadowMargin() const override { return In(margin_); }

  void Invalidate(const Rect& r) override {
    if (destroyed_) return;
    // Edges round outwards so that partly covered pixels are repainted too. At a zoom of 1.25, a
    // span from 3 to 5 becomes 3.75 to 6.25 and is queued as 3 to 7.
    const int left = static_cast<int>(std::floor(r.left * zoom_));
    const int top = static_cast<int>(std::floor(r.top * zoom_));
    gtk_widget_queue_draw_area(area_, left, top,
                               static_cast<int>(std::ceil(r.right * zoom_)) - left,
                               static_cast<int>(std::ceil(r.bottom * zoom_)) - top);
    AccessibleSurfaceChanged(area_);
  }

  void UpdateNow() override {
    if (destroyed_) return;
    GdkWindow* gw = gtk_widget_get_window(area_);
    // There is no GDK window before the widget is realized, so there is nothing to paint yet.
    if (gw == nullptr) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(gw, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_display_flush(gdk_window_get_display(gw));
  }

  void LayoutDone() override {
    if (destroyed_ || pm_.Root() == nullptr) return;
    pm_.Root()->ForEach([this](Control* c) {
      auto* e = dynamic_cast<Edit*>(c);
      if (e == nullptr) return;
      GtkWidget* entry = EntryFor(e);
      bool show = e->IsShown() && !e->GetPos().Empty();
      gtk_widget_set_visible(entry, show);
      gtk_widget_set_sensitive(entry, enabled_ && e->IsEnabled());
      gtk_editable_set_editable(GTK_EDITABLE(entry), !e->IsReadOnly());
      gtk_widget_set_direction(entry, e->IsMirrored() ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
      // A mirrored edit shows its value at the right, as the kit draws it, whatever the
      // direction of the text itself (a folder path reads left to right).
      AlignEntry(entry, e->IsMirrored());
    });
    gtk_widget_queue_resize(overlay_);
    AccessibleSurfaceChanged(area_);
  }

  void EditTextSet(Edit* edit) override {
    auto it = entries_.find(edit);
    if (it == entries_.end()) return;
    std::string text = edit->GetText();
    // Text that came from the entry is already equal. Writing it back would move the user's cursor
    // to the start.
    if (text == gtk_entry_get_text(GTK_ENTRY(it->second))) return;
    // Setting the text emits "changed"; the flag stops OnEntryChanged from treating text set by
    // code as typed.
    syncing_ = true;
    gtk_entry_set_text(GTK_ENTRY(it->second), text.c_str());
    syncing_ = false;
  }

  // Moves GTK's focus to match the kit's: an edit's entry if it has one, otherwise the drawing
  // area. The has-focus tests avoid grabbing again when the change began in GTK.
  void FocusChanged(Control* now) override {
    if (destroyed_) return;
    AccessibleSurfaceChanged(area_);
    auto* e = dynamic_cast<Edit*>(now);
    auto it = e != nullptr ? entries_.find(e) : entries_.end();
    if (it != entries_.end()) {
      if (!gtk_widget_has_focus(it->second)) gtk_widget_grab_focus(it->second);
    } else if (!gtk_widget_has_focus(area_)) {
      gtk_widget_grab_focus(area_);
    }
  }

  void ComboDropDown(Combo* combo) override {
    if (destroyed_ || !enabled_) return;
    GtkWidget* menu = gtk_menu_new();
    // A mirrored combo's list reads right to left and hangs from the combo's right edge.
    const bool mirrored = combo->IsMirrored();
    const GtkTextDirection direction = mirrored ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR;
    GtkCssProvider* look = ListCss(*combo);
    Style(menu, look);
    gtk_widget_set_direction(menu, direction);
    for (int i = 0; i < combo->GetCount(); ++i) {
      Control* item = combo->GetItemAt(i);
      if (item == nullptr || !item->IsVisible()) continue;
      // The item's text may start with blanks (" English"); the list shows the words aligned.
      std::string text = item->GetText();
      text.erase(0, text.find_first_not_of(' '));
      // The chosen item is marked (checked, as a screen reader hears it) and shown chosen. The
      // list shows whole names, so the items carry no tooltips over their neighbours.
      GtkWidget* mi = gtk_check_menu_item_new_with_label(text.c_str());
      gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(mi), TRUE);
      const bool current = i == combo->GetCurSel();
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(mi), current);
      if (current) gtk_style_context_add_class(gtk_widget_get_style_context(mi), "kit-current");
      gtk_widget_set_direction(mi, direction);
      Style(mi, look);
      if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(mi))) {
        gtk_widget_set_direction(label, direction);
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);  // the start of the line: right when mirrored
        Style(label, look);
      }
      g_object_set_data(G_OBJECT(mi), "kit-index", GINT_TO_POINTER(i));
      g_object_set_data(G_OBJECT(mi), "kit-combo", combo);
      g_signal_connect(mi, "activate", G_CALLBACK(OnMenuItem), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    g_object_unref(look);
    gtk_widget_show_all(menu);
    gtk_widget_set_size_request(menu, Out(combo->GetPos().Width()), -1);
    gtk_menu_attach_to_widget(GTK_MENU(menu), area_, nullptr);
    if (GtkWidget* top = gtk_widget_get_toplevel(menu); top != nullptr && top != menu)
      gtk_widget_set_direction(top, direction);
    g_object_set_data(G_OBJECT(menu), "kit-combo", combo);
    g_signal_connect(menu, "deactivate", G_CALLBACK(OnMenuDone), this);
    combo->SetDropped(true);
    menu_ = menu;
    const Rect& p = combo->GetPos();
    GdkRectangle r{Out(p.left), Out(p.top), Out(p.Width()), Out(p.Height())};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(area_), &r,
                           mirrored ? GDK_GRAVITY_SOUTH_EAST : GDK_GRAVITY_SOUTH_WEST,
                           mirrored ? GDK_GRAVITY_NORTH_EAST : GDK_GRAVITY_NORTH_WEST, nullptr);
  }

  void Destroy() override {
    if (destroyed_) return;
    destroyed_ = true;
    if (composited_signal_ != 0) g_signal_handler_disconnect(screen_, composited_signal_);
    composited_signal_ = 0;
    AccessibleSurfaceDetach(area_);
    if (menu_ != nullptr) gtk_widget_destroy(menu_);
    menu_ = nullptr;
    entries_.clear();
    gtk_widget_destroy(win_);
  }

  GtkWidget* Widget() const { return win_; }
  void* NativeWindow() const override { return destroyed_ ? nullptr : win_; }

 private:
  // The drop-down list in the skin's colours and the combo's font, over any desktop theme.
  GtkCssProvider* ListCss(const Combo& combo) const {
    const Combo::ListStyle& st = combo.GetListStyle();
    const WindowAttributes& w = pm_.Window();
    auto pick = [](uint32_t c, uint32_t fallback) { return CssColor(c != 0 ? c : fallback); };
    const uint32_t text = st.text != 0 ? st.text : w.default_text_color;
    const FontSpec& f = pm_.Fonts().Get(st.font >= 0 ? st.font : combo.GetFont());
    const std::string font =
        "font-family: \"" + f.family + "\"; font-size: " + std::to_string(Out(f.size)) + "px;";
    const std::string css =
        "menu, .menu { background-color: " + pick(st.background, 0xFFFFFFFF) +
        "; background-image: none; border: 1px solid " + pick(st.border, 0xFFC8CDD6) +
        "; padding: 4px 0; margin: 0; box-shadow: none; }\n"
        "menuitem { color: " +
        CssColor(text) + "; background-color: transparent; " +
        "background-image: none; padding: 5px 12px; min-height: 0; " + font +
        " }\n"
        "menuitem label { color: " +
        CssColor(text) + "; " + font +
        " }\n"
        "menuitem:hover { background-color: " +
        pick(st.hot_background, 0xFFEDF1FF) +
        "; }\n"
        "menuitem.kit-current { background-color: " +
        pick(st.current_background, 0xFFE7ECFF) +
        "; }\n"
        "menuitem.kit-current label { font-weight: bold; color: " +
        pick(st.current_text, text) +
        "; }\n"
        "menuitem check, menuitem radio { color: " +
        pick(st.current_text, text) +
        "; background-color: transparent; border-color: transparent; -gtk-icon-shadow: none; "
        "min-width: 10px; min-height: 10px; margin: 0 6px; }\n";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    return provider;
  }

  static void Style(GtkWidget* widget, GtkCssProvider* provider) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  GtkWidget* EntryFor(Edit* e) {
    auto it = entries_.find(e);
    if (it != entries_.end()) return it->second;
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_has_frame(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_max_length(GTK_ENTRY(entry), e->GetMaxChar());
    gtk_entry_set_visibility(GTK_ENTRY(entry), !e->IsPassword());
    gtk_entry_set_text(GTK_ENTRY(entry), e->GetText().c_str());
    const FontSpec& f = pm_.Fonts().Get(e->GetFont());
    uint32_t color = e->GetTextColor() != 0 ? e->GetTextColor() : pm_.Window().default_text_color;
    std::string css =
        "entry { font-family: \"" + f.family + "\"; font-size: " + std::to_string(Out(f.size)) +
        "px; font-weight: " + (f.bold ? "bold" : "normal") + "; color: " + CssColor(color) +
        "; background: transparent; border: none; box-shadow: none; padding: 0 " +
        std::to_string(kEntryPadding) + "px; min-height: 0; outline: none; }";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(entry),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    g_object_set_data(G_OBJECT(entry), "kit-edit", e);
    g_signal_connect(entry, "changed", G_CALLBACK(OnEntryChanged), this);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(OnEntryFocus), this);
    g_signal_connect(entry, "key-press-event", G_CALLBACK(OnEntryKey), this);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), entry);
    e->SetNativeShown(true);
    entries_[e] = entry;
    return entry;
  }

  // Follows the screen's compositing: the shadow margin, the window's size around its content
  // and its shape.
  void UpdateCompositing() {
    if (destroyed_) return;
    const bool composited = rgba_ && gdk_screen_is_composited(screen_);
    const WindowAttributes& a = pm_.Window();
    const int margin = composited && !a.transparent ? Out(a.shadow_size) : 0;
    if (composited == composited_ && margin == margin_ && shape_known_) return;
    composited_ = composited;
    margin_ = margin;
    shape_known_ = true;
    gtk_widget_set_margin_start(overlay_, margin_);
    gtk_widget_set_margin_end(overlay_, margin_);
    gtk_widget_set_margin_top(overlay_, margin_);
    gtk_widget_set_margin_bottom(overlay_, margin_);
    SetShadowWidth();
    if (!geometry_.Empty()) {
      const Rect r = geometry_;
      geometry_ = Rect{};
      SetGeometry(r);  // the window around the content, and its shape
    }
    gtk_widget_queue_draw(win_);
  }

  void SetShadowWidth() {
    if (GdkWindow* gw = gtk_widget_get_window(win_))
      gdk_window_set_shadow_width(gw, margin_, margin_, margin_, margin_);
  }

  // GtkEntry aligns by xalign as given, whatever the widget's direction (checked by the entry
  // test: a right-to-left entry with xalign 0 shows a path at its left).
  static void AlignEntry(GtkWidget* entry, bool right) {
    gtk_entry_set_alignment(GTK_ENTRY(entry), right ? 1.0f : 0.0f);
  }

  void UpdateShape() {
    const int w = Out(geometry_.Width()), h = Out(geometry_.Height());
    if (w <= 0 || h <= 0) return;
    if (composited_) {
      // The compositor blends the corners and the shadow; input goes to the content only.
      gtk_widget_shape_combine_region(win_, nullptr);
      cairo_rectangle_int_t content{margin_, margin_, w, h};
      cairo_region_t* input = cairo_region_create_rectangle(&content);
      gtk_widget_input_shape_combine_region(win_, input);
      cairo_region_destroy(input);
      return;
    }
    gtk_widget_input_shape_combine_region(win_, nullptr);
    if (pm_.Window().transparent) {
      // The part of the picture that is drawn opaque (MakeOpaque) is the window.
      cairo_surface_t* picture = window_->Render(zoom_);
      cairo_region_t* region = paint::MakeOpaque(picture, kOpaqueFill, pm_.Window().border_color);
      cairo_surface_destroy(picture);
      gtk_widget_shape_combine_region(win_, region);
      cairo_region_destroy(region);
      return;
    }
    Size rc = pm_.Window().round_corner;
    if (rc.cx <= 0 || rc.cy <= 0) {
      gtk_widget_shape_combine_region(win_, nullptr);
      return;
    }
    double rx = rc.cx * zoom_ / 2.0, ry = rc.cy * zoom_ / 2.0;
    cairo_region_t* region = cairo_region_create();
    for (int y = 0; y < h; ++y) {
      double dy = 0;
      if (y < ry) dy = ry - (y + 0.5);
      else if (y >= h - ry) dy = (y + 0.5) - (h - ry);
      int inset = 0;
      if (dy > 0)
        inset = static_cast<int>(
            std::lround(rx - rx * std::sqrt(std::max(0.0, 1 - (dy / ry) * (dy / ry)))));
      cairo_rectangle_int_t row{inset, y, w - 2 * inset, 1};
      cairo_region_union_rectangle(region, &row);
    }
    gtk_widget_shape_combine_region(win_, region);
    cairo_region_destroy(region);
  }

  bool Live() const { return !destroyed_; }

  // Layout pixels to GDK pixels and back.
  int Out(int v) const { return static_cast<int>(std::lround(v * zoom_)); }
  // Rounds to the nearest pixel, as Out does. Pointer positions go through Mouse instead, which
  // rounds down.
  int In(int v) const { return static_cast<int>(std::lround(v / zoom_)); }
  InputEvent Mouse(InputEvent::Type t, double x, double y) const {
    return MouseEvent(t, x / zoom_, y / zoom_);
  }

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    if (!h->Live()) return FALSE;
    GdkRectangle clip;
    if (!gdk_cairo_get_clip_rectangle(cr, &clip)) return FALSE;
    const bool transparent = h->pm_.Window().transparent;
    if (!h->composited_ && transparent) {
      // No compositor to blend the transparent parts: the opaque picture the shape was cut to.
      cairo_surface_t* picture = h->window_->Render(h->zoom_);
      cairo_region_destroy(paint::MakeOpaque(picture, kOpaqueFill, h->pm_.Window().border_color));
      cairo_set_source_surface(cr, picture, 0, 0);
      cairo_paint(cr);
      cairo_surface_destroy(picture);
      h->window_->OnPainted();
      return TRUE;
    }
    const double z = h->zoom_;
    cairo_scale(cr, z, z);
    const Rect dirty{static_cast<int>(std::floor(clip.x / z)),
                     static_cast<int>(std::floor(clip.y / z)),
                     static_cast<int>(std::ceil((clip.x + clip.width) / z)),
                     static_cast<int>(std::ceil((clip.y + clip.height) / z))};
    if (h->composited_) {
      // What the content leaves transparent (its corners, a transparent background) shows the
      // desktop (or the shadow) behind the window.
      cairo_save(cr);
      const Size size = h->pm_.GetSize();
      if (!transparent && h->pm_.CornerRadius() > 0) {
        paint::RoundedRectPath(cr, Rect{0, 0, size.cx, size.cy}, h->pm_.CornerRadius());
        cairo_clip(cr);
      }
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
      cairo_restore(cr);
    }
    h->window_->HostPaint(cr, dirty, /*clip_corners=*/h->composited_);
    return TRUE;
  }

  // The top-level window's own drawing, below the content: with a compositor, transparency and
  // the shadow in the margin.
  static gboolean OnWindowDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    if (!h->Live() || !h->composited_) return FALSE;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    if (h->margin_ > 0) {
      const WindowAttributes& a = h->pm_.Window();
      const Rect content{h->margin_, h->margin_, h->margin_ + h->Out(h->geometry_.Width()),
                         h->margin_ + h->Out(h->geometry_.Height())};
      paint::DrawShadow(cr, content, h->pm_.CornerRadius() * h->zoom_, h->margin_, a.shadow_color);
    }
    return FALSE;  // the content draws next
  }

  static void OnRealize(GtkWidget*, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    if (h->Live()) h->SetShadowWidth();
  }

  static void OnCompositedChanged(GdkScreen*, gpointer self) {
    static_cast<GtkHost*>(self)->UpdateCompositing();
  }

  static InputEvent MouseEvent(InputEvent::Type t, double x, double y) {
    InputEvent ev;
    ev.type = t;
    // Floor, not a cast, which would pull -0.5 to 0 and count a point just outside the window as
    // inside it.
    ev.point = Point{static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
    return ev;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    h->window_->HostInput(h->Mouse(InputEvent::Type::MouseMove, e->x, e->y));
    return TRUE;
  }

  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* e, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    // Only the left button counts, and a window disabled by its modal dialog takes no presses.
    if (e->button != 1 || !h->enabled_) return FALSE;
    // GDK sends the second plain press before GDK_2BUTTON_PRESS, so the kit sees a ButtonDown and
    // then a DoubleClick. A triple press is swallowed below.
    if (e->type == GDK_2BUTTON_PRESS) {
      h->window_->HostInput(h->Mouse(InputEvent::Type::DoubleClick, e->x, e->y));
      return TRUE;
    }
    if (e->type != GDK_BUTTON_PRESS) return TRUE;
    // Takes the focus from an entry when the press lands on the painted area.
    gtk_widget_grab_focus(h->area_);
    const Point p = h->Mouse(InputEvent::Type::ButtonDown, e->x, e->y).point;
    // The window manager takes the drag over, so the kit is not told of the press. Root
    // coordinates stay in GDK pixels, as GTK expects them.
    if (h->pm_.IsCaptionPoint(p)) {
      gtk_window_begin_move_drag(GTK_WINDOW(h->win_), 1, static_cast<int>(e->x_root),
                                 static_cast<int>(e->y_root), e->time);
      return TRUE;
    }
    h->window_->HostInput(h->Mouse(InputEvent::Type::ButtonDown, e->x, e->y));
    return TRUE;
  }

  static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* e, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    if (e->button != 1) return FALSE;
    h->window_->HostInput(h->Mouse(InputEvent::Type::ButtonUp, e->x, e->y));
    return TRUE;
  }

  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    // Crossings caused by a grab, such as an opening menu, are not real exits of the pointer and
    // are dropped.
    if (e->mode == GDK_CROSSING_NORMAL)
      h->window_->HostInput(h->Mouse(InputEvent::Type::MouseLeave, e->x, e->y));
    return FALSE;
  }

  static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    InputEvent ev = h->Mouse(InputEvent::Type::Scroll, e->x, e->y);
    // Each event becomes one step, -1 for up and 1 for down; a smooth event gives just the sign of
    // its vertical movement, and sideways scrolling sends nothing.
    if (e->direction == GDK_SCROLL_UP) ev.scroll = -1;
    else if (e->direction == GDK_SCROLL_DOWN) ev.scroll = 1;
    else if (e->direction == GDK_SCROLL_SMOOTH)
      ev.scroll = e->delta_y < 0 ? -1 : e->delta_y > 0 ? 1 : 0;
    if (ev.scroll != 0) h->window_->HostInput(ev);
    return TRUE;
  }

  // One key press can give two events, first KeyDown and then Char: the space bar sends Key::Space
  // and the text " ".
  static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    InputEvent ev;
    ev.type = InputEvent::Type::KeyDown;
    ev.key = MapKey(e->keyval);
    ev.shift = (e->state & GDK_SHIFT_MASK) != 0 || e->keyval == GDK_KEY_ISO_Left_Tab;
    bool took = false;
    if (ev.key != Key::None) took = h->window_->HostInput(ev);
    gunichar ch = gdk_keyval_to_unicode(e->keyval);
    // Control characters and DEL are not text, and neither is a key held with Ctrl or Alt.
    if (ch >= 0x20 && ch != 0x7F && (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0) {
      char buf[8];
      int n = g_unichar_to_utf8(ch, buf);
      InputEvent c;
      c.type = InputEvent::Type::Char;
      c.text.assign(buf, static_cast<size_t>(n));
      // HostInput stands on the left of the || so that the character is delivered even when the
      // KeyDown was taken.
      took = h->window_->HostInput(c) || took;
    }
    // Tab counts as handled in any case, or GTK would move the focus by its own order.
    return took || ev.key == Key::Tab;
  }

  // Looks up the control under the pointer on each query; returning FALSE shows no tip.
  static gboolean OnTooltip(GtkWidget*, gint x, gint y, gboolean, GtkTooltip* tip, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    Control* c = h->pm_.FindControlAt(h->Mouse(InputEvent::Type::MouseMove, x, y).point);
    if (c == nullptr || c->GetToolTip().empty()) return FALSE;
    gtk_tooltip_set_text(tip, c->GetToolTip().c_str());
    return TRUE;
  }

  static gboolean OnChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* alloc,
                                  gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    auto* e = static_cast<Edit*>(g_object_get_data(G_OBJECT(child), "kit-edit"));
    if (e == nullptr) return FALSE;
    // The entry's text starts where the edit's own text would (its text padding), so the
    // window shows the folder exactly as the offscreen pictures do; the entry's CSS padding
    // (kEntryPadding on each side) lies inside that.
    const Rect& p = e->GetPos();
    const Rect text = e->TextArea();
    alloc->x = h->Out(text.left) - kEntryPadding;
    alloc->y = h->Out(p.top + 1);
    alloc->width = std::max(1, h->Out(text.Width()) + 2 * kEntryPadding);
    alloc->height = std::max(1, h->Out(p.Height() - 2));
    return TRUE;
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkHost*>(self)->window_->HostCloseRequest();
    // TRUE stops GTK from destroying the window itself; closing is left to the window's answer to
    // the request.
    return TRUE;
  }

  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    if (h->shown_) {
      int w = h->geometry_.Width(), hh = h->geometry_.Height();
      const int x = h->In(e->x + h->margin_), y = h->In(e->y + h->margin_);
      h->geometry_ = Rect{x, y, x + w, y + hh};
    }
    return FALSE;
  }

  static void OnEntryChanged(GtkEditable* editable, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    // The change comes from EditTextSet, so the edit already has this text.
    if (h->syncing_) return;
    auto* e = static_cast<Edit*>(g_object_get_data(G_OBJECT(editable), "kit-edit"));
    if (e != nullptr) e->SetTextFromUser(gtk_entry_get_text(GTK_ENTRY(editable)));
  }

  static gboolean OnEntryFocus(GtkWidget* w, GdkEvent*, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    auto* e = static_cast<Edit*>(g_object_get_data(G_OBJECT(w), "kit-edit"));
    // A click can focus an entry without the kit knowing, so the kit is told. The test ends the
    // round trip when FocusChanged was what moved the focus here.
    if (e != nullptr && h->pm_.GetFocus() != e) h->pm_.SetFocus(e);
    return FALSE;
  }

  static gboolean OnEntryKey(GtkWidget*, GdkEventKey* e, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    Key k = MapKey(e->keyval);
    // Tab and Escape move on and close as anywhere in the window; Enter is the page's default
    // button (the entry itself does nothing with it).
    if (k == Key::Tab || k == Key::Escape || k == Key::Enter) {
      InputEvent ev;
      ev.type = InputEvent::Type::KeyDown;
      ev.key = k;
      ev.shift = (e->state & GDK_SHIFT_MASK) != 0 || e->keyval == GDK_KEY_ISO_Left_Tab;
      h->window_->HostInput(ev);
      return TRUE;
    }
    return FALSE;
  }

  static void OnMenuItem(GtkMenuItem* mi, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    auto* combo = static_cast<Combo*>(g_object_get_data(G_OBJECT(mi), "kit-combo"));
    int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "kit-index"));
    // The index stored on the row is the combo's own, so hidden items do not shift the choice.
    if (combo != nullptr && h->Live()) h->window_->SelectComboItem(combo, index);
  }

  static void OnMenuDone(GtkMenuShell* menu, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    auto* combo = static_cast<Combo*>(g_object_get_data(G_OBJECT(menu), "kit-combo"));
    if (combo != nullptr && h->Live()) combo->SetDropped(false);
    // The menu goes once GTK has finished with it.
    if (h->menu_ == GTK_WIDGET(menu)) h->menu_ = nullptr;
    // GTK emits "deactivate" before it activates the chosen row, so destroying the menu here would
    // lose OnMenuItem's call. The idle callback destroys it later, and the extra reference keeps
    // the pointer valid until then.
    g_object_ref(menu);
    g_idle_add(
        [](gpointer m) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(m));
          g_object_unref(m);
          return G_SOURCE_REMOVE;
        },
        menu);
  }

  WindowImplBase* window_;
  PaintManager& pm_;
  const double zoom_;  // layout pixels to GDK pixels (text resolution over 96 dpi)
  GtkWidget* win_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<Edit*, GtkWidget*> entries_;
  Rect geometry_;
  GdkScreen* screen_ = nullptr;
  gulong composited_signal_ = 0;
  bool rgba_ = false;         // the window has an alpha channel
  bool composited_ = false;   // and a compositor blends it
  bool shape_known_ = false;  // UpdateCompositing has run
  int margin_ = 0;            // shadow margin around the content, GDK pixels
  bool shown_ = false;
  bool minimized_ = false;
  bool enabled_ = true;
  bool destroyed_ = false;
  bool syncing_ = false;
};

}  // namespace

std::unique_ptr<Host> CreateGtkHost(WindowImplBase* window) {
  // GTK's widgets lay out text with fontconfig.
  FontSystem::Ready();
  return std::make_unique<GtkHost>(window);
}

}  // namespace kit
