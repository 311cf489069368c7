#include "kit/Painter.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "logging/Logging.h"

namespace kit {

namespace paint {

void SetColor(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

static void RoundedPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  r = std::min(r, std::min(w, h) / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void FillRect(cairo_t* cr, const Rect& r, uint32_t argb, int round) {
  if (r.Empty() || (argb >> 24) == 0) return;
  cairo_save(cr);
  SetColor(cr, argb);
  RoundedPath(cr, r.left, r.top, r.Width(), r.Height(), round);
  cairo_fill(cr);
  cairo_restore(cr);
}

void DrawBorder(cairo_t* cr, const Rect& r, int width, uint32_t argb, int round) {
  if (r.Empty() || width <= 0 || (argb >> 24) == 0) return;
  cairo_save(cr);
  SetColor(cr, argb);
  cairo_set_line_width(cr, width);
  double h = width / 2.0;
  RoundedPath(cr, r.left + h, r.top + h, r.Width() - width, r.Height() - width, round);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void MirrorAbout(cairo_t* cr, const Rect& box) {
  cairo_translate(cr, box.left + box.right, 0);
  cairo_scale(cr, -1, 1);
}

// One patch of a nine-slice: source rect -> destination rect, scaled. The patch is sampled on
// its own, so scaling never blends in pixels of the neighbouring patch. Destination sizes are
// layout pixels, `device_scale` device pixels each.
static void Patch(cairo_t* cr, cairo_surface_t* img, double sx, double sy, double sw, double sh,
                  double dx, double dy, double dw, double dh, double alpha, double device_scale) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  cairo_surface_t* part = cairo_surface_create_for_rectangle(img, sx, sy, sw, sh);
  cairo_save(cr);
  cairo_rectangle(cr, dx, dy, dw, dh);
  // A hard clip: at a fractional scale a patch edge falls inside a device pixel, and two soft
  // edges there would leave a light seam between neighbouring patches.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_clip(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_translate(cr, dx, dy);
  cairo_scale(cr, dw / sw, dh / sh);
  cairo_set_source_surface(cr, part, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr),
                           (dw * device_scale == sw && dh * device_scale == sh)
                               ? CAIRO_FILTER_NEAREST
                               : CAIRO_FILTER_GOOD);
  if (alpha >= 1.0) cairo_paint(cr);
  else cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  cairo_surface_destroy(part);
}

void DrawSurface(cairo_t* cr, cairo_surface_t* img, const Rect& dst, const Rect& src_in,
                 const Rect& c, double alpha, int pixels_per_unit) {
  if (img == nullptr || dst.Empty()) return;
  const int k = std::max(1, pixels_per_unit);
  int iw = cairo_image_surface_get_width(img) / k, ih = cairo_image_surface_get_height(img) / k;
  Rect src = src_in.Empty() ? Rect{0, 0, iw, ih} : src_in.Intersect(Rect{0, 0, iw, ih});
  if (src.Empty()) return;
  int l = c.left, t = c.top, r = c.right, b = c.bottom;
  if (l + r > src.Width() || t + b > src.Height() || l + r > dst.Width() || t + b > dst.Height())
    l = t = r = b = 0;  // corners that do not fit: scale the whole part
  double sx[4] = {double(src.left), double(src.left + l), double(src.right - r), double(src.right)};
  double sy[4] = {double(src.top), double(src.top + t), double(src.bottom - b), double(src.bottom)};
  for (double& v : sx) v *= k;
  for (double& v : sy) v *= k;
  double dx[4] = {double(dst.left), double(dst.left + l), double(dst.right - r), double(dst.right)};
  double dy[4] = {double(dst.top), double(dst.top + t), double(dst.bottom - b), double(dst.bottom)};
  // Pixels copied one to one are sampled exactly; scaled ones smoothly.
  const double device_scale = DeviceScale(cr);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      Patch(cr, img, sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row], dx[col],
            dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row], alpha, device_scale);
}

double DeviceScale(cairo_t* cr) {
  double x = 1, y = 0;
  cairo_user_to_device_distance(cr, &x, &y);
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
  // cairo_user_to_device_distance leaves the surface's device scale out.
  return std::hypot(x, y) * sx;
}

bool DrawImage(cairo_t* cr, ImageCache& cache, const Rect& box, const ImageSpec& spec) {
  if (spec.Empty()) return false;
  int pixels_per_unit = 1;
  cairo_surface_t* img = cache.GetForScale(spec.file, DeviceScale(cr), &pixels_per_unit);
  if (img == nullptr) return false;
  Rect dst = box;
  if (spec.dest) {
    dst = spec.dest->Offset(box.left, box.top);
    dst.right = std::min(dst.right, box.right);
    dst.bottom = std::min(dst.bottom, box.bottom);
  }
  DrawSurface(cr, img, dst, spec.source.value_or(Rect{}), spec.corner, spec.fade / 255.0,
              pixels_per_unit);
  return true;
}

}  // namespace paint

const FontSpec& FontTable::Get(int id) const {
  static const FontSpec kFallback{"sans-serif", 12, false, false, false};
  auto it = fonts.find(id);
  if (it != fonts.end()) return it->second;
  it = fonts.find(default_id);
  if (it != fonts.end()) return it->second;
  if (!fonts.empty()) return fonts.begin()->second;
  return kFallback;
}

TextBlock::~TextBlock() {
  if (layout_ != nullptr) g_object_unref(layout_);
}

static guint16 C16(uint32_t argb, int shift) {
  return static_cast<guint16>(((argb >> shift) & 0xFF) * 257);
}

static void AddColor(PangoAttrList* list, uint32_t argb, guint start, guint end) {
  PangoAttribute* a = pango_attr_foreground_new(C16(argb, 16), C16(argb, 8), C16(argb, 0));
  a->start_index = start;
  a->end_index = end;
  pango_attr_list_insert(list, a);
  if ((argb >> 24) != 0xFF) {
    a = pango_attr_foreground_alpha_new(C16(argb, 24));
    a->start_index = start;
    a->end_index = end;
    pango_attr_list_insert(list, a);
  }
}

void TextBlock::Build(const FontTable& fonts, int hover_link) {
  if (layout_ != nullptr && pango_layout_get_context(layout_) != FontSystem::Context(style_.rtl)) {
    g_object_unref(layout_);  // the paragraph direction belongs to the context
    layout_ = nullptr;
  }
  if (layout_ == nullptr) {
    layout_ = pango_layout_new(FontSystem::Context(style_.rtl));
    // The layout's alignment holds for every script: a right-to-left paragraph is ordered
    // right to left inside its line but stays where the layout puts it (left unless aligned
    // otherwise), so a translated label keeps its place beside its check box.
    pango_layout_set_auto_dir(layout_, FALSE);
  } else {
    pango_layout_context_changed(layout_);
  }
  const FontSpec& base = fonts.Get(style_.font);
  PangoFontDescription* desc = FontSystem::Describe(base);
  pango_layout_set_font_description(layout_, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout_, parsed_.text.c_str(), static_cast<int>(parsed_.text.size()));
  PangoAttrList* list = pango_attr_list_new();
  if (base.underline)
    pango_attr_list_insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  for (const MarkupRun& r : parsed_.runs) {
    auto s = static_cast<guint>(r.start), e = static_cast<guint>(r.end);
    if (r.font >= 0) {
      PangoFontDescription* d = FontSystem::Describe(fonts.Get(r.font));
      PangoAttribute* a = pango_attr_font_desc_new(d);
      pango_font_description_free(d);
      a->start_index = s;
      a->end_index = e;
      pango_attr_list_insert(list, a);
      if (fonts.Get(r.font).underline) {
        a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        a->start_index = s;
        a->end_index = e;
        pango_attr_list_insert(list, a);
      }
    }
    if (r.bold) {
      PangoAttribute* a = pango_attr_weight_new(PANGO_WEIGHT_BOLD);
      a->start_index = s;
      a->end_index = e;
      pango_attr_list_insert(list, a);
    }
    if (r.italic) {
      PangoAttribute* a = pango_attr_style_new(PANGO_STYLE_ITALIC);
      a->start_index = s;
      a->end_index = e;
      pango_attr_list_insert(list, a);
    }
    bool underline = r.underline || (r.link >= 0 && r.link == hover_link);
    if (underline) {
      PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
      a->start_index = s;
      a->end_index = e;
      pango_attr_list_insert(list, a);
    }
    if (r.color) AddColor(list, *r.color, s, e);
    else if (r.link >= 0)
      AddColor(list, r.link == hover_link ? style_.link_hover_color : style_.link_color, s, e);
  }
  pango_layout_set_attributes(layout_, list);
  pango_attr_list_unref(list);
  PangoAlignment al = style_.halign == HAlign::Center  ? PANGO_ALIGN_CENTER
                      : style_.halign == HAlign::Right ? PANGO_ALIGN_RIGHT
                                                       : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(layout_, al);
  pango_layout_set_width(layout_, width_ > 0 ? width_ * PANGO_SCALE : -1);
  pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
  bool single = !style_.wrap;
  pango_layout_set_ellipsize(
      layout_, (single && style_.ellipsis) ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
  if (single && !style_.ellipsis) pango_layout_set_width(layout_, -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_, &w, &h);
  size_ = Size{w, h};
  built_hover_ = hover_link;
  fonts_ = &fonts;
}

Size TextBlock::Layout(const std::string& text, const TextStyle& style, const FontTable& fonts,
                       int width) {
  bool changed = layout_ == nullptr || text != text_ || !(style == style_) || width != width_ ||
                 fonts_ != &fonts;
  if (!changed) return size_;
  if (text != text_ || !(style.markup == style_.markup) || layout_ == nullptr) {
    if (style.markup) {
      parsed_ = ParseMarkup(text);
      for (const auto& p : parsed_.problems)
        VQ_LOG << " Text markup: " << p << " in \"" << text << "\"";
    } else {
      parsed_ = MarkupText{text, {}, {}, {}};
    }
  }
  text_ = text;
  style_ = style;
  width_ = width;
  Build(fonts, -1);
  return size_;
}

void TextBlock::Draw(cairo_t* cr, const Rect& box, int hover_link) {
  if (layout_ == nullptr || parsed_.text.empty()) return;
  if (hover_link != built_hover_ && !parsed_.links.empty() && fonts_ != nullptr)
    Build(*fonts_, hover_link);
  int x = box.left;
  // A single line without a width is aligned here; wrapped text is aligned by pango.
  if (pango_layout_get_width(layout_) < 0) {
    if (style_.halign == HAlign::Center) x = box.left + (box.Width() - size_.cx) / 2;
    else if (style_.halign == HAlign::Right) x = box.right - size_.cx;
    if (x < box.left && style_.halign != HAlign::Left) x = box.left;
  }
  int y = box.top;
  if (style_.valign == VAlign::Center) y = box.top + (box.Height() - size_.cy) / 2;
  else if (style_.valign == VAlign::Bottom) y = box.bottom - size_.cy;
  origin_x_ = x;
  origin_y_ = y;
  cairo_save(cr);
  paint::SetColor(cr, style_.color);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout_);
  cairo_restore(cr);
}

int TextBlock::LinkAt(Point p) const {
  if (layout_ == nullptr || parsed_.links.empty()) return -1;
  int index = 0, trailing = 0;
  int lx = (p.x - origin_x_) * PANGO_SCALE, ly = (p.y - origin_y_) * PANGO_SCALE;
  if (!pango_layout_xy_to_index(layout_, lx, ly, &index, &trailing)) return -1;
  for (size_t i = 0; i < parsed_.links.size(); ++i) {
    const auto& l = parsed_.links[i];
    if (static_cast<size_t>(index) >= l.start && static_cast<size_t>(index) < l.end)
      return static_cast<int>(i);
  }
  return -1;
}

Rect TextBlock::LinkBox(int index) const {
  if (layout_ == nullptr || index < 0 || static_cast<size_t>(index) >= parsed_.links.size())
    return {};
  const auto& l = parsed_.links[static_cast<size_t>(index)];
  const char* text = pango_layout_get_text(layout_);
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  for (size_t i = l.start; i < l.end && i < parsed_.text.size();) {
    PangoRectangle r;
    pango_layout_index_to_pos(layout_, static_cast<int>(i), &r);
    int x0 = std::min(r.x, r.x + r.width), x1 = std::max(r.x, r.x + r.width);
    left = std::min(left, x0);
    right = std::max(right, x1);
    top = std::min(top, r.y);
    bottom = std::max(bottom, r.y + r.height);
    i = static_cast<size_t>(g_utf8_next_char(text + i) - text);
  }
  if (left > right || top > bottom) return {};
  return Rect{origin_x_ + PANGO_PIXELS_FLOOR(left), origin_y_ + PANGO_PIXELS_FLOOR(top),
              origin_x_ + PANGO_PIXELS_CEIL(right), origin_y_ + PANGO_PIXELS_CEIL(bottom)};
}

}  // namespace kit
