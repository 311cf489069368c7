// The one drawing path of the kit: colours, borders, images (source rectangles, nine-slice
// corners) and text (pango, with the kit's markup). Both hosts paint windows through it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/Fonts.h"
#include "kit/Geometry.h"
#include "kit/ImageCache.h"
#include "kit/Markup.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_region cairo_region_t;
typedef struct _PangoLayout PangoLayout;

namespace kit {

namespace paint {
void SetColor(cairo_t* cr, uint32_t argb);
void FillRect(cairo_t* cr, const Rect& r, uint32_t argb, int round = 0);
void DrawBorder(cairo_t* cr, const Rect& r, int width, uint32_t argb, int round = 0);
// Adds the outline of r with corners of the given radius to the current path (a new sub-path).
void RoundedRectPath(cairo_t* cr, const Rect& r, double radius);
// A soft shadow around `content` (a rectangle with corners of `radius`): shadow_color at the
// content's edge, fading out over `size` pixels, slightly more below than above. Nothing is
// drawn inside the content's outline, so the content may be transparent at its corners.
void DrawShadow(cairo_t* cr, const Rect& content, double radius, int size, uint32_t shadow_color);
// For a window whose background is transparent where no compositor blends it with the desktop:
// `image` (an ARGB picture of the window) is made opaque: every pixel at least half covered
// becomes the pixel over `fill`, every other pixel fully transparent; a `border` colour (not 0)
// outlines the pixels that stay. Returns the region that stays, for the window's shape (owned
// by the caller).
cairo_region_t* MakeOpaque(cairo_surface_t* image, uint32_t fill, uint32_t border);
// Draws the image a reference names (looked up in the cache) into the control rectangle `box`.
// Where the target has more than one device pixel per layout pixel (a high-resolution screen),
// the picture's @2x variant is drawn when the skin has one.
bool DrawImage(cairo_t* cr, ImageCache& cache, const Rect& box, const ImageSpec& spec);
// Device pixels per layout pixel of what is drawn next (the target's device scale and the
// current transformation).
double DeviceScale(cairo_t* cr);
// Flips what is drawn next left to right inside `box` (mirrored controls' pictures); wrap in
// cairo_save / cairo_restore.
void MirrorAbout(cairo_t* cr, const Rect& box);
// Draws the part `src` of `image` into `dst`, keeping `corner` pixels at each edge unscaled.
// `src` and `corner` count pixels of the 1x picture; `pixels_per_unit` is 2 for an @2x variant.
void DrawSurface(cairo_t* cr, cairo_surface_t* image, const Rect& dst, const Rect& src,
                 const Rect& corner, double alpha = 1.0, int pixels_per_unit = 1);
}  // namespace paint

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };

struct TextStyle {
  int font = -1;
  uint32_t color = 0xFF000000;
  uint32_t link_color = 0xFF0066CC;
  uint32_t link_hover_color = 0xFF0099FF;
  HAlign halign = HAlign::Left;
  VAlign valign = VAlign::Center;
  bool markup = false;
  bool wrap = false;
  bool ellipsis = false;
  bool rtl = false;  // paragraphs run right to left (a mirrored control)
  // Wrapped text never ends in a line of one word when a narrower wrap with as many lines
  // avoids it.
  bool nowidow = true;
  bool operator==(const TextStyle&) const = default;
};

// The window's font table: id -> font; one of them is the default.
struct FontTable {
  std::map<int, FontSpec> fonts;
  int default_id = -1;
  const FontSpec& Get(int id) const;
};

// A laid-out text kept between paints; rebuilt when text, style or width change.
class TextBlock {
 public:
  TextBlock() = default;
  ~TextBlock();
  TextBlock(const TextBlock&) = delete;
  TextBlock& operator=(const TextBlock&) = delete;

  // Lays out `text` for a box `width` pixels wide (wrap/ellipsis use it). Returns the size.
  Size Layout(const std::string& text, const TextStyle& style, const FontTable& fonts, int width);
  // Draws into `box` (after Layout). hover_link: link index to show hovered, -1 none.
  void Draw(cairo_t* cr, const Rect& box, int hover_link = -1);
  // The link under a window point, -1 when none. Uses the position of the last Draw.
  int LinkAt(Point p) const;
  // The box around link `index` (window pixels, from the last Draw); empty when there is none.
  Rect LinkBox(int index) const;
  // Where the whole text was drawn (window pixels, from the last Draw); empty before one.
  Rect DrawnBox() const;
  const MarkupText& Parsed() const { return parsed_; }
  // The last line as laid out (after Layout); "" for none.
  std::string LastLine() const;
  int LineCount() const;
  // Words that begin on the last line (the script's own word boundaries: blanks, or a
  // dictionary for Thai).
  int LastLineWords() const;
  const std::string& Source() const { return text_; }

 private:
  void Build(const FontTable& fonts, int hover_link);
  // Narrows the wrap (width_ stays the box's) until the last line holds more than one word.
  void AvoidWidow();
  bool EndsInOneWord() const;
  PangoLayout* layout_ = nullptr;
  std::string text_;
  TextStyle style_;
  MarkupText parsed_;
  int width_ = -1;
  int wrap_width_ = -1;  // the width the text wraps at (width_, or narrower against a widow)
  int built_hover_ = -1;
  const FontTable* fonts_ = nullptr;
  int origin_x_ = 0, origin_y_ = 0;
  bool drawn_ = false;
  Size size_;
};

}  // namespace kit
