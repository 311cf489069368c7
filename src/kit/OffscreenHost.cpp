// The offscreen host: the window lives in a cairo image of its size, painted on the main loop
// like a real window (changes collect and paint once when the loop is idle). No display and no
// GTK are involved. The "screen" it centres on is 1024x768 unless VQ_KIT_SCREEN ("WxH") says
// otherwise.
#include <cairo.h>
#include <glib.h>

#include <cstdlib>

#include "kit/Attributes.h"
#include "kit/Host.h"
#include "kit/WindowImplBase.h"
#include "platform/EnvironmentSettings.h"

namespace kit {
namespace {

// The host keeps one dirty rectangle and at most one queued idle callback: Invalidate grows the
// rectangle, UpdateNow paints it into surface_. The window pointer is not owned.
class OffscreenHost : public Host {
 public:
  explicit OffscreenHost(WindowImplBase* w) : window_(w) {}
  ~OffscreenHost() override { Destroy(); }

  void SetTitle(const std::string& title) override { title_ = title; }
  void SetGeometry(const Rect& r) override {
    bool resized = r.Width() != geometry_.Width() || r.Height() != geometry_.Height();
    geometry_ = r;
    // surface_ has the size of geometry_, so a resize drops it and UpdateNow creates the next one.
    // A pure move, say from {0,0,100,50} to {20,20,120,70}, keeps the pixels and asks for no
    // repaint.
    if (resized && surface_ != nullptr) {
      cairo_surface_destroy(surface_);
      surface_ = nullptr;
    }
    if (resized) Invalidate(Rect{0, 0, r.Width(), r.Height()});
  }
  Rect GetGeometry() const override { return geometry_; }
  Rect WorkArea() const override {
    Size s{1024, 768};
    if (const char* env = std::getenv(platform::env::kKitScreen)) {
      std::string v(env);
      // In "800x600" the 'x' is at index 3, so the parts are "800" and "600". A value without a
      // lower-case 'x' leaves 1024x768, and std::max keeps both sides at 1 or more.
      size_t x = v.find('x');
      if (x != std::string::npos) {
        s.cx = std::max(1, attr::ToInt(v.substr(0, x), 1024));
        s.cy = std::max(1, attr::ToInt(v.substr(x + 1), 768));
      }
    }
    return Rect{0, 0, s.cx, s.cy};
  }
  void Show(bool show, bool focus) override {
    (void)focus;
    shown_ = show;
    if (show) {
      minimized_ = false;
      Invalidate(Rect{0, 0, geometry_.Width(), geometry_.Height()});
    }
  }
  bool IsShown() const override { return shown_ && !destroyed_; }
  void Minimize() override { minimized_ = true; }
  void Restore() override { minimized_ = false; }
  bool IsMinimized() const override { return minimized_; }
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  void Invalidate(const Rect& r) override {
    if (destroyed_) return;
    // The union is one bounding box: {0,0,10,10} and {50,50,60,60} become {0,0,60,60}. While
    // hidden, the area still grows but no callback is queued until Show invalidates the full
    // window.
    dirty_ = dirty_.Empty()
                 ? r
                 : Rect{std::min(dirty_.left, r.left), std::min(dirty_.top, r.top),
                        std::max(dirty_.right, r.right), std::max(dirty_.bottom, r.bottom)};
    if (shown_ && idle_ == 0) {
      idle_ = g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer self) -> gboolean {
            auto* h = static_cast<OffscreenHost*>(self);
            // Cleared before painting, so an Invalidate made from HostPaint can queue a new
            // callback.
            h->idle_ = 0;
            h->UpdateNow();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
    }
  }
  void UpdateNow() override {
    if (destroyed_ || !shown_ || dirty_.Empty()) return;
    int w = std::max(1, geometry_.Width()), h = std::max(1, geometry_.Height());
    if (surface_ == nullptr) surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // The area may predate a shrink, so it is clipped to the surface. dirty_ is emptied before
    // HostPaint so that areas invalidated while painting stay for the next round.
    Rect dirty = dirty_.Intersect(Rect{0, 0, w, h});
    dirty_ = Rect{};
    if (dirty.Empty()) return;
    cairo_t* cr = cairo_create(surface_);
    cairo_rectangle(cr, dirty.left, dirty.top, dirty.Width(), dirty.Height());
    cairo_clip(cr);
    // Resets the clipped pixels to transparent; otherwise translucent drawing would pile up on the
    // previous frame.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    window_->HostPaint(cr, dirty);
    cairo_destroy(cr);
  }
  void Destroy() override {
    if (destroyed_) return;
    destroyed_ = true;
    // The queued callback holds a raw pointer to this host, so it must not outlive it.
    if (idle_ != 0) g_source_remove(idle_);
    idle_ = 0;
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
    surface_ = nullptr;
  }

 private:
  WindowImplBase* window_;
  std::string title_;
  Rect geometry_;
  Rect dirty_;
  bool shown_ = false;
  bool minimized_ = false;
  bool enabled_ = true;
  bool destroyed_ = false;
  guint idle_ = 0;
  cairo_surface_t* surface_ = nullptr;
};

}  // namespace

std::unique_ptr<Host> CreateOffscreenHost(WindowImplBase* window) {
  return std::make_unique<OffscreenHost>(window);
}

}  // namespace kit
