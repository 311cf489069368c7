/*
 * Draws a window's colours, borders, shadows, images and text through cairo and pango. The free
 * functions in paint build cairo paths or copy image patches; the fills, borders, shadows and
 * patches restore the cairo state they change. Image drawing goes from DrawImage, which picks the
 * picture for the current device scale, through DrawSurface, which cuts it into nine parts, to
 * Patch. TextBlock keeps one pango layout between calls: Layout parses and measures the text, and
 * Draw places it and records the origin. LinkAt, LinkBox and DrawnBox work from that origin, so
 * their answers match the screen only after a Draw.
 */
#include "kit/Painter.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "logging/Logging.h"

namespace kit {

namespace paint {

// The colour is not premultiplied: 0x80FF0000 becomes red 1.0 with alpha 128/255, about 0.5.
void SetColor(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

// Adds a closed outline to the current path without drawing it, so callers can fill, stroke or
// clip, or combine it with another shape as DrawShadow does.
static void RoundedPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // The radius is held to half the shorter side so that opposite arcs do not overlap: a 100 by 20
  // box with radius 30 gets 10.
  r = std::min(r, std::min(w, h) / 2);
  // Without a new sub-path, cairo would join the first arc by a line to whatever point the path
  // already ended at, such as the rectangle DrawShadow adds first. The four arcs run clockwise
  // from the top right, and cairo adds the straight sides between them.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void RoundedRectPath(cairo_t* cr, const Rect& r, double radius) {
  RoundedPath(cr, r.left, r.top, r.Width(), r.Height(), radius);
}

void FillRect(cairo_t* cr, const Rect& r, uint32_t argb, int round) {
  if (r.Empty() || (argb >> 24) == 0) return;
  cairo_save(cr);
  SetColor(cr, argb);
  RoundedPath(cr, r.left, r.top, r.Width(), r.Height(), round);
  cairo_fill(cr);
  cairo_restore(cr);
}

// A cairo stroke is centred on its path, so the path is moved in by half the width to keep the
// whole line inside r. For r from 0 to 100 and width 1 it runs from 0.5 to 99.5 and covers whole
// pixels.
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

namespace {

// One pass of a box blur of `radius` over the rows (horizontal) or columns of an A8 image.
void BoxBlur(unsigned char* data, int width, int height, int stride, int radius, bool horizontal) {
  // n is the length of one blurred line and lines is how many there are; the lambda below maps a
  // position on the line to its byte, so one loop serves both directions.
  const int n = horizontal ? width : height;
  const int lines = horizontal ? height : width;
  std::vector<int> line(static_cast<size_t>(n));
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> unsigned char& {
      return horizontal ? data[l * stride + i] : data[i * stride + l];
    };
    // The line is copied first because the results overwrite the image while the original values
    // are still needed to slide the window.
    for (int i = 0; i < n; ++i) line[static_cast<size_t>(i)] = at(i);
    int sum = 0;
    const int span = 2 * radius + 1;
    for (int i = -radius; i <= radius; ++i)
      sum += (i >= 0 && i < n) ? line[static_cast<size_t>(i)] : 0;
    for (int i = 0; i < n; ++i) {
      at(i) = static_cast<unsigned char>(sum / span);
      const int out = i - radius, in = i + radius + 1;
      if (out >= 0) sum -= line[static_cast<size_t>(out)];
      if (in < n) sum += line[static_cast<size_t>(in)];
    }
  }
}

}  // namespace

// Builds an alpha mask that is larger than the content by size on each side, blurs it, and paints
// shadow_color through it around the content.
void DrawShadow(cairo_t* cr, const Rect& content, double radius, int size, uint32_t shadow_color) {
  if (size <= 0 || content.Empty() || (shadow_color >> 24) == 0) return;
  // The mask: the content's outline, blurred three times (close to a Gaussian), lowered a little.
  const int w = content.Width() + 2 * size, h = content.Height() + 2 * size;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* m = cairo_create(mask);
  // Only the top edge of the outline moves down; its height shrinks by the same amount, so the
  // bottom stays level with the content. With size 12 the top is lowered by 3, which makes the
  // shadow weaker above than below.
  const int drop = size / 4;
  RoundedPath(m, size, size + drop, content.Width(), content.Height() - drop, radius);
  cairo_set_source_rgba(m, 0, 0, 0, 1);
  cairo_fill(m);
  cairo_destroy(m);
  cairo_surface_flush(mask);
  unsigned char* data = cairo_image_surface_get_data(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  // Each pass spreads the outline by box pixels, so from size 3 up the three passes stay within
  // the margin: size 12 gives box 4 and a reach of 12.
  const int box = std::max(1, size / 3);
  for (int pass = 0; pass < 3; ++pass) {
    BoxBlur(data, w, h, stride, box, true);
    BoxBlur(data, w, h, stride, box, false);
  }
  cairo_surface_mark_dirty(mask);
  cairo_save(cr);
  // Not under the content: its own pixels (and its transparent corners) show what is behind.
  cairo_rectangle(cr, content.left - size, content.top - size, w, h);
  // Both shapes lie in one path. Under the even-odd rule a point inside the content is enclosed
  // twice and so left out of the clip, while the margin around it is enclosed once and kept.
  RoundedPath(cr, content.left, content.top, content.Width(), content.Height(), radius);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(cr);
  SetColor(cr, shadow_color);
  cairo_mask_surface(cr, mask, content.left - size, content.top - size);
  cairo_restore(cr);
  cairo_surface_destroy(mask);
}

// Rewrites the image in place so that each pixel is either fully opaque or fully clear, and
// returns the opaque area as a region the caller must destroy. The region is empty for a null
// image or one that is not ARGB32, and the image is then left as it was.
cairo_region_t* MakeOpaque(cairo_surface_t* image, uint32_t fill, uint32_t border) {
  cairo_region_t* region = cairo_region_create();
  if (image == nullptr || cairo_image_surface_get_format(image) != CAIRO_FORMAT_ARGB32)
    return region;
  // Cairo needs a flush before its pixels are touched directly and cairo_surface_mark_dirty
  // afterwards; otherwise it may work with stale contents.
  cairo_surface_flush(image);
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  auto pixel = [&](int x, int y) -> uint32_t& {
    return *reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride +
                                        static_cast<size_t>(x) * 4);
  };
  // Alpha 128 is the limit between kept and cleared pixels. Places outside the image count as
  // cleared, so a picture that reaches the image's side gets its border there too.
  std::vector<unsigned char> kept(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) kept[static_cast<size_t>(y) * w + x] = (pixel(x, y) >> 24) >= 128;
  auto kept_at = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h && kept[static_cast<size_t>(y) * w + x] != 0;
  };
  for (int y = 0; y < h; ++y) {
    int run_start = -1;
    // x runs one step past the last column, where in is false, so a run that touches the right
    // side is still closed and added to the region.
    for (int x = 0; x <= w; ++x) {
      const bool in = x < w && kept_at(x, y);
      if (x < w) {
        uint32_t& p = pixel(x, y);
        if (!in) {
          p = 0;
        } else {
          // Premultiplied: the picture's colour plus the fill where it lets the fill through.
          const uint32_t a = p >> 24;
          // Example: a channel of 128 at alpha 128 over a fill of 255 gives 128 + 255 * 127 / 255
          // = 255. The fill's own alpha is not used.
          uint32_t out = 0xFF000000u;
          for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t c = (p >> shift) & 0xFF;
            const uint32_t f = (fill >> shift) & 0xFF;
            out |= std::min<uint32_t>(255, c + f * (255 - a) / 255) << shift;
          }
          const bool edge =
              !kept_at(x - 1, y) || !kept_at(x + 1, y) || !kept_at(x, y - 1) || !kept_at(x, y + 1);
          // A kept pixel with a cleared neighbour above, below, left or right takes the border
          // colour in place of the blend. The border's alpha only decides whether it is drawn; the
          // pixel written is opaque.
          p = (edge && (border >> 24) != 0) ? (0xFF000000u | (border & 0xFFFFFF)) : out;
        }
      }
      if (in && run_start < 0) run_start = x;
      if (!in && run_start >= 0) {
        cairo_rectangle_int_t run{run_start, y, x - run_start, 1};
        cairo_region_union_rectangle(region, &run);
        run_start = -1;
      }
    }
  }
  cairo_surface_mark_dirty(image);
  return region;
}

// Changes the transform so that x lands on left + right - x: in a box from 10 to 30, 12 is drawn
// at 28. The caller saves and restores the cairo state around it.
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
  // Samples taken past the patch's edge repeat its outermost pixels; without this, smooth scaling
  // would fade the edge into transparency.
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
  // src_in and the corners c are in layout units, of which each covers k image pixels: an image 40
  // pixels wide with k = 2 counts as 20 units. Only the source coordinates are multiplied back by
  // k below.
  const int k = std::max(1, pixels_per_unit);
  int iw = cairo_image_surface_get_width(img) / k, ih = cairo_image_surface_get_height(img) / k;
  Rect src = src_in.Empty() ? Rect{0, 0, iw, ih} : src_in.Intersect(Rect{0, 0, iw, ih});
  if (src.Empty()) return;
  int l = c.left, t = c.top, r = c.right, b = c.bottom;
  if (l + r > src.Width() || t + b > src.Height() || l + r > dst.Width() || t + b > dst.Height())
    l = t = r = b = 0;  // corners that do not fit: scale the whole part
  // The four values are the cut lines of three columns. With corners of 5, a source 20 wide and a
  // target 100 wide, the columns of 5, 10 and 5 are drawn 5, 90 and 5 wide. Zero corners leave
  // empty outer patches, which Patch skips, so the middle one covers everything.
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

// Measures how long one horizontal user unit is in device pixels. Taking the length of the vector
// keeps the result positive when the drawing is mirrored.
double DeviceScale(cairo_t* cr) {
  double x = 1, y = 0;
  cairo_user_to_device_distance(cr, &x, &y);
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
  // cairo_user_to_device_distance leaves the surface's device scale out.
  return std::hypot(x, y) * sx;
}

// Returns true once the picture was found, even if nothing of it falls inside the box; false lets
// the caller tell that there is no image.
bool DrawImage(cairo_t* cr, ImageCache& cache, const Rect& box, const ImageSpec& spec) {
  if (spec.Empty()) return false;
  int pixels_per_unit = 1;
  cairo_surface_t* img = cache.GetForScale(spec.file, DeviceScale(cr), &pixels_per_unit);
  if (img == nullptr) return false;
  Rect dst = box;
  if (spec.dest) {
    // The spec's dest is relative to the box. Its right and bottom are cut at the box, and the
    // picture is scaled into what remains.
    dst = spec.dest->Offset(box.left, box.top);
    dst.right = std::min(dst.right, box.right);
    dst.bottom = std::min(dst.bottom, box.bottom);
  }
  DrawSurface(cr, img, dst, spec.source.value_or(Rect{}), spec.corner, spec.fade / 255.0,
              pixels_per_unit);
  return true;
}

}  // namespace paint

// Falls back from the asked id to the default id, then to the first font in the table, then to a
// built-in one, so callers need no check for an unknown id.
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
  // Multiplying by 257 spreads 8 bits over pango's 16 exactly: 255 becomes 65535 and 0 stays 0.
  return static_cast<guint16>(((argb >> shift) & 0xFF) * 257);
}

static void AddColor(PangoAttrList* list, uint32_t argb, guint start, guint end) {
  PangoAttribute* a = pango_attr_foreground_new(C16(argb, 16), C16(argb, 8), C16(argb, 0));
  a->start_index = start;
  a->end_index = end;
  // The list takes ownership of the attribute, so it is not freed here; the same holds for the
  // insertions in Build.
  pango_attr_list_insert(list, a);
  if ((argb >> 24) != 0xFF) {
    a = pango_attr_foreground_alpha_new(C16(argb, 24));
    a->start_index = start;
    a->end_index = end;
    pango_attr_list_insert(list, a);
  }
}

// Brings the pango layout in line with parsed_, style_ and width_, then measures it. Layout calls
// it with no link hovered, and Draw calls it again when the hovered link changes, since hovering
// alters colour and underline.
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
    // A reused layout keeps cached results, and pango must be told to drop them in case the shared
    // context has changed.
    pango_layout_context_changed(layout_);
  }
  const FontSpec& base = fonts.Get(style_.font);
  PangoFontDescription* desc = FontSystem::Describe(base);
  pango_layout_set_font_description(layout_, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout_, parsed_.text.c_str(), static_cast<int>(parsed_.text.size()));
  PangoAttrList* list = pango_attr_list_new();
  // With no start or end set, the attribute covers the whole text.
  if (base.underline)
    pango_attr_list_insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  for (const MarkupRun& r : parsed_.runs) {
    // Pango counts these positions in bytes of the UTF-8 text, not in characters.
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
    // Bold and italic go in after the run's font because, for the same start, the later attribute
    // wins; put first, they would be overridden by the font's own weight and style.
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
    // The test r.link >= 0 keeps runs outside links from matching a hover_link of -1, which means
    // no link is hovered.
    bool underline = r.underline || (r.link >= 0 && r.link == hover_link);
    if (underline) {
      PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
      a->start_index = s;
      a->end_index = e;
      pango_attr_list_insert(list, a);
    }
    // A colour set on the run itself wins over the link colours, also while the link is hovered.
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
  // Without a width pango cannot wrap the line, but it cannot align it in the box either, so Draw
  // does that for this case.
  if (single && !style_.ellipsis) pango_layout_set_width(layout_, -1);
  // wrap_width_ starts out as the full width and differs from it only if AvoidWidow finds a
  // narrower one.
  wrap_width_ = width_;
  if (!single && style_.nowidow && width_ > 0) AvoidWidow();
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_, &w, &h);
  size_ = Size{w, h};
  built_hover_ = hover_link;
  fonts_ = &fonts;
}

int TextBlock::LineCount() const {
  return layout_ != nullptr ? pango_layout_get_line_count(layout_) : 0;
}

std::string TextBlock::LastLine() const {
  const int lines = LineCount();
  if (lines == 0) return {};
  PangoLayoutLine* last = pango_layout_get_line_readonly(layout_, lines - 1);
  const std::string& t = parsed_.text;
  if (last == nullptr || last->start_index < 0 || static_cast<size_t>(last->start_index) > t.size())
    return {};
  return t.substr(static_cast<size_t>(last->start_index),
                  static_cast<size_t>(std::max(0, last->length)));
}

// Counts the word starts pango finds on the last line, so punctuation alone does not count as a
// word.
int TextBlock::LastLineWords() const {
  const int lines = LineCount();
  if (lines == 0) return 0;
  PangoLayoutLine* last = pango_layout_get_line_readonly(layout_, lines - 1);
  const char* text = pango_layout_get_text(layout_);
  if (last == nullptr || text == nullptr) return 0;
  int count = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout_, &count);
  // The line is given in bytes while the log attributes come one per character, so both ends are
  // converted: after a two-byte letter, byte 2 is character 1.
  const glong from = g_utf8_pointer_to_offset(text, text + last->start_index);
  const glong to = g_utf8_pointer_to_offset(text, text + last->start_index + last->length);
  int words = 0;
  for (glong i = from; i < to && i < count; ++i) words += attrs[i].is_word_start ? 1 : 0;
  return words;
}

bool TextBlock::EndsInOneWord() const {
  // Only in scripts that set blanks between words or phrases (not Chinese or Japanese, whose
  // lines may end anywhere), and when the text has words to move: more than one in all.
  if (LineCount() < 2 || parsed_.text.find(' ') == std::string::npos || LastLineWords() >= 2)
    return false;
  int count = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout_, &count);
  int words = 0;
  for (int i = 0; i < count && words < 2; ++i) words += attrs[i].is_word_start ? 1 : 0;
  return words >= 2;
}

void TextBlock::AvoidWidow() {
  if (!EndsInOneWord()) return;
  const int lines = pango_layout_get_line_count(layout_);
  // A word moves down when the lines above give way a little: no more than a quarter.
  for (int percent = 97; percent >= 75; percent -= 3) {
    // For a width of 200 this tries 194, 188 and so on down to 152, the last step being 76
    // percent.
    const int narrower = width_ * percent / 100;
    pango_layout_set_width(layout_, narrower * PANGO_SCALE);
    // A narrower width is accepted only if the text keeps its number of lines, so avoiding a lone
    // last word never makes the block taller.
    if (pango_layout_get_line_count(layout_) == lines && !EndsInOneWord()) {
      wrap_width_ = narrower;
      return;
    }
  }
  // No width helped, so the full one is set again; wrap_width_ still holds it.
  pango_layout_set_width(layout_, width_ * PANGO_SCALE);
}

// Returns the cached size when nothing has changed, so it is cheap to call repeatedly. The font
// table is compared by address, not by content, and must stay alive because Draw may build from it
// again.
Size TextBlock::Layout(const std::string& text, const TextStyle& style, const FontTable& fonts,
                       int width) {
  bool changed = layout_ == nullptr || text != text_ || !(style == style_) || width != width_ ||
                 fonts_ != &fonts;
  if (!changed) return size_;
  // Parsing depends only on the text and the markup switch, so a new colour, font or width reuses
  // parsed_. The comparison has to come before text_ and style_ are overwritten below.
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
  // A single line without a width is aligned here; wrapped text is aligned by pango (inside a
  // narrower wrap against a widow, which is then placed in the box as aligned).
  if (pango_layout_get_width(layout_) < 0) {
    if (style_.halign == HAlign::Center) x = box.left + (box.Width() - size_.cx) / 2;
    else if (style_.halign == HAlign::Right) x = box.right - size_.cx;
    // Text wider than its box starts at the left edge, so its beginning stays visible: 140 pixels
    // centred in 100 would otherwise start 20 to the left of it.
    if (x < box.left && style_.halign != HAlign::Left) x = box.left;
  } else if (wrap_width_ > 0 && wrap_width_ < width_) {
    // Pango aligned the lines inside the narrower width, so that strip is moved as a whole: with
    // 200 narrowed to 188, centred text moves by 6 and right-aligned text by 12.
    if (style_.halign == HAlign::Center) x += (width_ - wrap_width_) / 2;
    else if (style_.halign == HAlign::Right) x += width_ - wrap_width_;
  }
  int y = box.top;
  if (style_.valign == VAlign::Center) y = box.top + (box.Height() - size_.cy) / 2;
  else if (style_.valign == VAlign::Bottom) y = box.bottom - size_.cy;
  // The origin is kept because LinkAt, LinkBox and DrawnBox turn window points into layout
  // positions and back with it.
  origin_x_ = x;
  origin_y_ = y;
  drawn_ = true;
  cairo_save(cr);
  paint::SetColor(cr, style_.color);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout_);
  cairo_restore(cr);
}

Rect TextBlock::DrawnBox() const {
  if (!drawn_ || layout_ == nullptr || parsed_.text.empty()) return {};
  // The ink of the lines as pango placed them (alignment inside a wrapped box included).
  PangoRectangle ink, logical;
  // The result uses the logical rectangle, which spans full line heights and advances, rather than
  // the tighter ink.
  pango_layout_get_pixel_extents(layout_, &ink, &logical);
  return Rect{origin_x_ + logical.x, origin_y_ + logical.y, origin_x_ + logical.x + logical.width,
              origin_y_ + logical.y + logical.height};
}

// Returns the index of the link under a window point, or -1. A point outside the text also gives
// -1, since pango then reports only the nearest position.
int TextBlock::LinkAt(Point p) const {
  if (layout_ == nullptr || parsed_.links.empty()) return -1;
  int index = 0, trailing = 0;
  int lx = (p.x - origin_x_) * PANGO_SCALE, ly = (p.y - origin_y_) * PANGO_SCALE;
  if (!pango_layout_xy_to_index(layout_, lx, ly, &index, &trailing)) return -1;
  for (size_t i = 0; i < parsed_.links.size(); ++i) {
    const auto& l = parsed_.links[i];
    // A link covers the bytes from start up to but not including end, so two links that touch
    // never both match.
    if (static_cast<size_t>(index) >= l.start && static_cast<size_t>(index) < l.end)
      return static_cast<int>(i);
  }
  return -1;
}

// Unites the boxes of the link's characters into one rectangle; for a link that wraps, this also
// takes in the space between its parts.
Rect TextBlock::LinkBox(int index) const {
  if (layout_ == nullptr || index < 0 || static_cast<size_t>(index) >= parsed_.links.size())
    return {};
  const auto& l = parsed_.links[static_cast<size_t>(index)];
  const char* text = pango_layout_get_text(layout_);
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  for (size_t i = l.start; i < l.end && i < parsed_.text.size();) {
    PangoRectangle r;
    pango_layout_index_to_pos(layout_, static_cast<int>(i), &r);
    // Pango gives a negative width for right-to-left characters, so the two sides are sorted
    // first.
    int x0 = std::min(r.x, r.x + r.width), x1 = std::max(r.x, r.x + r.width);
    left = std::min(left, x0);
    right = std::max(right, x1);
    top = std::min(top, r.y);
    bottom = std::max(bottom, r.y + r.height);
    // Steps by whole UTF-8 characters, as an index inside a multi-byte character would not name a
    // position.
    i = static_cast<size_t>(g_utf8_next_char(text + i) - text);
  }
  // The bounds keep their starting values when the link holds no characters, and the result is
  // then empty.
  if (left > right || top > bottom) return {};
  // Rounding outwards from pango units keeps partly covered pixels inside the box.
  return Rect{origin_x_ + PANGO_PIXELS_FLOOR(left), origin_y_ + PANGO_PIXELS_FLOOR(top),
              origin_x_ + PANGO_PIXELS_CEIL(right), origin_y_ + PANGO_PIXELS_CEIL(bottom)};
}

}  // namespace kit
