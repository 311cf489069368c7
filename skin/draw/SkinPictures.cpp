// Draws every picture of a skin with cairo into <folder>/skin/, where the layouts and the
// program look them up ("skin\\logo.png", "skin\\anima\\1.png", "skin\\gif\\bg00.png", ...),
// from a picture style (SkinStyle.h) and, when the maker gives one, a logo picture in place of
// the drawn product mark. Pictures carry no text: every word on screen comes from the layouts
// and language files.
#include "skin/draw/SkinPictures.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace skin {

namespace {

// ---- Drawing helpers -------------------------------------------------------------------------

void Rgb(cairo_t* cr, unsigned rgb, double a = 1.0) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                        (rgb & 0xFF) / 255.0, a);
}

void Stop(cairo_pattern_t* p, double at, unsigned rgb, double a = 1.0) {
  cairo_pattern_add_color_stop_rgba(p, at, ((rgb >> 16) & 0xFF) / 255.0,
                                    ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, a);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min(r, std::min(w, h) / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void Circle(cairo_t* cr, double x, double y, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * M_PI);
}

// Fills the current path with a vertical gradient.
void FillVertical(cairo_t* cr, double y0, double y1, unsigned from, unsigned to, double a0 = 1,
                  double a1 = 1) {
  cairo_pattern_t* g = cairo_pattern_create_linear(0, y0, 0, y1);
  Stop(g, 0, from, a0);
  Stop(g, 1, to, a1);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
}

// Fills the current path with a gradient along the line (x0,y0)-(x1,y1).
void FillLinear(cairo_t* cr, double x0, double y0, double x1, double y1, unsigned from, unsigned to,
                double a0 = 1, double a1 = 1) {
  cairo_pattern_t* g = cairo_pattern_create_linear(x0, y0, x1, y1);
  Stop(g, 0, from, a0);
  Stop(g, 1, to, a1);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
}

// A soft round glow: colour at the centre fading to nothing at radius r.
void Glow(cairo_t* cr, double x, double y, double r, unsigned rgb, double a) {
  cairo_pattern_t* g = cairo_pattern_create_radial(x, y, 0, x, y, r);
  Stop(g, 0, rgb, a);
  Stop(g, 1, rgb, 0);
  cairo_set_source(cr, g);
  Circle(cr, x, y, r);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
}

// A white check mark in a box of `size` whose top left is (x, y).
void CheckMark(cairo_t* cr, double x, double y, double size, double width, unsigned rgb) {
  Rgb(cr, rgb);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, x + size * 0.27, y + size * 0.52);
  cairo_line_to(cr, x + size * 0.44, y + size * 0.68);
  cairo_line_to(cr, x + size * 0.73, y + size * 0.35);
  cairo_stroke(cr);
}

// An exclamation mark centred on cx between top and bottom.
void Exclamation(cairo_t* cr, double cx, double top, double bottom, double width, unsigned rgb) {
  Rgb(cr, rgb);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  double h = bottom - top;
  cairo_move_to(cr, cx, top);
  cairo_line_to(cr, cx, top + h * 0.58);
  cairo_stroke(cr);
  Circle(cr, cx, bottom - width * 0.55, width * 0.62);
  cairo_fill(cr);
}

// A question mark centred on cx between top and bottom.
void Question(cairo_t* cr, double cx, double top, double bottom, double width, unsigned rgb) {
  Rgb(cr, rgb);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  double h = bottom - top;
  double r = h * 0.24;
  double cy = top + r;
  cairo_arc(cr, cx, cy, r, M_PI * 1.05, M_PI * 2.25);
  cairo_curve_to(cr, cx + r * 0.3, cy + r * 1.35, cx, cy + r * 1.35, cx, top + h * 0.66);
  cairo_stroke(cr);
  Circle(cr, cx, bottom - width * 0.55, width * 0.62);
  cairo_fill(cr);
}

using Painter = std::function<void(cairo_t*)>;

// Adds a faint, fixed noise of at most one step per channel to the opaque pixels, so that slow
// gradients show no bands. The noise is the same on every build.
void Dither(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  uint32_t seed = 0x9E3779B9u;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      uint32_t p = row[x];
      if ((p >> 24) != 0xFF) continue;
      uint32_t out = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        seed = seed * 1664525u + 1013904223u;  // a plain linear congruential sequence
        int c = static_cast<int>((p >> shift) & 0xFF) + static_cast<int>(seed >> 30) - 1;
        out |= static_cast<uint32_t>(std::clamp(c, 0, 255)) << shift;
      }
      row[x] = out;
    }
  }
  cairo_surface_mark_dirty(surface);
}

class Writer {
 public:
  explicit Writer(std::filesystem::path skin) : skin_(std::move(skin)) {}

  // Draws a w x h picture; `smooth` dithers it (for large soft gradients). While high
  // resolution is on, the picture is drawn a second time at twice the size as "name@2x.png",
  // the variant high-resolution screens use.
  void Png(const std::string& name, int w, int h, const Painter& draw, bool smooth = false) {
    Draw(name, w, h, 1, draw, smooth);
    if (highResolution_) {
      const size_t dot = name.rfind('.');
      Draw(name.substr(0, dot) + "@2x" + name.substr(dot), w, h, 2, draw, smooth);
    }
  }
  void SetHighResolution(bool on) { highResolution_ = on; }
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  int Count() const { return count_; }

 private:
  void Draw(const std::string& name, int w, int h, int scale, const Painter& draw, bool smooth) {
    std::filesystem::path path = skin_ / name;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    draw(cr);
    bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    if (drawn && smooth) Dither(surface);
    bool written =
        drawn && cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (written) ++count_;
    else if (error_.empty()) error_ = "cannot draw " + path.string();
  }

  std::filesystem::path skin_;
  std::string error_;
  int count_ = 0;
  bool highResolution_ = false;
};

// ---- Pictures --------------------------------------------------------------------------------

// ---- Pictures --------------------------------------------------------------------------------

class Pictures {
 public:
  Pictures(const Style& style, cairo_surface_t* logo) : s_(style), logo_(logo) {}

  // Every picture, written by `out`.
  void DrawAll(Writer& out) {
    const Style& s = s_;

    // Main window: backgrounds, logo, window icon. The soft backgrounds, the slides and the start
    // window's frames look the same enlarged; every picture with sharp edges also gets an @2x
    // variant for high-resolution screens.
    out.Png("backgroud.png", s.windowWidth, s.pageHeight, PageBackground(false), true);
    out.Png("backgroud_complete.png", s.windowWidth, s.pageHeight, PageBackground(true), true);
    out.SetHighResolution(true);
    out.Png("logo.png", s.logo, s.logo, [&](cairo_t* cr) { Logo(cr, 0, 0, s.logo); });
    out.Png("logo_small.png", s.logoSmall, s.logoSmall,
            [&](cairo_t* cr) { Logo(cr, 0, 0, s.logoSmall); });
    out.Png("logo_running.png", s.logoRunning, s.logoRunning,
            [&](cairo_t* cr) { Logo(cr, 0, 0, s.logoRunning); });
    out.Png("icon.png", s.windowIcon, s.windowIcon,
            [&](cairo_t* cr) { Logo(cr, 0, 0, s.windowIcon); });

    // Buttons, fields, check boxes, caption buttons.
    out.Png("btn_primary_normal.png", s.buttonPicture, s.buttonPicture, ButtonFace(s.accent, 0));
    out.Png("btn_primary_hot.png", s.buttonPicture, s.buttonPicture, ButtonFace(s.accentHot, 0));
    out.Png("btn_primary_pushed.png", s.buttonPicture, s.buttonPicture,
            ButtonFace(s.accentPushed, 0));
    out.Png("btn_primary_disabled.png", s.buttonPicture, s.buttonPicture,
            ButtonFace(s.disabledFill, 0));
    out.Png("btn_secondary_normal.png", s.buttonPicture, s.buttonPicture,
            ButtonFace(s.surface, s.border));
    out.Png("btn_secondary_hot.png", s.buttonPicture, s.buttonPicture,
            ButtonFace(s.secondaryHot, s.borderHot));
    out.Png("btn_secondary_pushed.png", s.buttonPicture, s.buttonPicture,
            ButtonFace(s.secondaryPushed, s.borderHot));
    out.Png("btn_secondary_disabled.png", s.buttonPicture, s.buttonPicture,
            ButtonFace(s.disabledSurface, s.disabledBorder));
    out.Png("input_normal.png", s.fieldPicture, s.fieldPicture, FieldFrame(s.surface, s.border, 1));
    out.Png("input_hot.png", s.fieldPicture, s.fieldPicture, FieldFrame(s.surface, s.borderHot, 1));
    out.Png("input_focused.png", s.fieldPicture, s.fieldPicture,
            FieldFrame(s.surface, s.accent, 1.5));
    out.Png("input_disabled.png", s.fieldPicture, s.fieldPicture,
            FieldFrame(s.disabledSurface, s.disabledBorder, 1));
    out.Png("combo_arrow.png", s.comboArrowWidth, s.comboHeight,
            Chevron(s.comboArrowWidth - 6, s.comboHeight, 4, s.glyph));
    out.Png("chevron_down.png", s.chevronWidth, s.chevronHeight,
            Chevron(s.chevronWidth, s.chevronHeight, 3.5, s.accent));
    out.Png("chevron_up.png", s.chevronWidth, s.chevronHeight,
            Chevron(s.chevronWidth, s.chevronHeight, -3.5, s.accent));
    out.Png("check_normal.png", s.check, s.check, CheckBoxFace(s.surface, s.checkBorder, false));
    out.Png("check_hot.png", s.check, s.check, CheckBoxFace(s.surface, s.accent, false));
    out.Png("check_checked.png", s.check, s.check, CheckBoxFace(s.accent, s.accent, true));
    out.Png("check_checked_hot.png", s.check, s.check,
            CheckBoxFace(s.accentHot, s.accentHot, true));
    out.Png("check_disabled.png", s.check, s.check,
            CheckBoxFace(s.disabledSurface, s.disabledBorder, false));
    out.Png("sys_min_normal.png", s.captionButtonWidth, s.captionButtonHeight,
            CaptionButton(false, 0));
    out.Png("sys_min_hot.png", s.captionButtonWidth, s.captionButtonHeight,
            CaptionButton(false, 1));
    out.Png("sys_min_pushed.png", s.captionButtonWidth, s.captionButtonHeight,
            CaptionButton(false, 2));
    out.Png("sys_close_normal.png", s.captionButtonWidth, s.captionButtonHeight,
            CaptionButton(true, 0));
    out.Png("sys_close_hot.png", s.captionButtonWidth, s.captionButtonHeight,
            CaptionButton(true, 1));
    out.Png("sys_close_pushed.png", s.captionButtonWidth, s.captionButtonHeight,
            CaptionButton(true, 2));

    // Finish page badges and message boxes.
    out.Png("badge_success.png", s.badge, s.badge, Badge(true));
    out.Png("badge_warning.png", s.badge, s.badge, Badge(false));
    out.Png("bg_message.png", s.messageWidth, s.messageHeight,
            [this](cairo_t* cr) { MessageBackground(cr); });
    out.Png("message_help.png", s.messageIcon, s.messageIcon, MessageIcon(true));
    out.Png("message_exclamation.png", s.messageIcon, s.messageIcon, MessageIcon(false));

    // Running page: progress bar, slide dots, slides.
    out.Png("progress_bg.png", s.progressTrackPicture, s.progressHeight, [&](cairo_t* cr) {
      RoundedRect(cr, 0, 0, s.progressTrackPicture, s.progressHeight, s.progressHeight / 2.0);
      Rgb(cr, s.track);
      cairo_fill(cr);
    });
    out.Png("progress_fore.png", s.progressPicture, s.progressHeight, [&](cairo_t* cr) {
      RoundedRect(cr, 0, 0, s.progressPicture, s.progressHeight, s.progressHeight / 2.0);
      FillLinear(cr, 0, 0, s.progressPicture, 0, s.accent, s.accentSecond);
    });
    out.Png("dot_normal.png", s.dotSize, s.dotSize, Dot(s.dot));
    out.Png("dot_hot.png", s.dotSize, s.dotSize, Dot(s.dotHot));
    out.Png("dot_selected.png", s.dotSize, s.dotSize, Dot(s.accent));
    out.SetHighResolution(false);
    using Shapes = void (Pictures::*)(cairo_t*, const SlideLook&);
    const Shapes slideShapes[] = {&Pictures::SlideCards, &Pictures::SlideDiscs,
                                  &Pictures::SlideOrbits};
    for (int i = 0; i < s.slideCount; ++i) {
      const SlideLook& look = s.slides[static_cast<size_t>(i) % s.slides.size()];
      const Shapes shapes = slideShapes[static_cast<size_t>(i) % 3];
      out.Png(
          "anima/" + std::to_string(i + 1) + ".png", s.slideWidth, s.slideHeight,
          [&](cairo_t* cr) {
            SlideBackground(cr, look);
            (this->*shapes)(cr, look);
          },
          true);
    }

    // Start window: the card and the ring frames.
    out.Png("waiting.png", s.startWindow, s.startWindow, [this](cairo_t* cr) { StartCard(cr); });
    for (int i = 0; i < s.frameCount; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "gif/bg%02d.png", i);
      out.Png(name, s.startWindow, s.startWindow, RingFrame(i));
    }
  }

 private:
  // The maker's logo, scaled to fit the size x size box at (x, y) and centred in it.
  void LogoPicture(cairo_t* cr, double x, double y, double size) {
    const double w = cairo_image_surface_get_width(logo_);
    const double h = cairo_image_surface_get_height(logo_);
    const double scale = std::min(size / w, size / h);
    cairo_save(cr);
    cairo_translate(cr, x + (size - w * scale) / 2, y + (size - h * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, logo_, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_restore(cr);
  }

  // A soft shadow under a rounded rectangle: layers that grow and fade.
  void Shadow(cairo_t* cr, double x, double y, double w, double h, double r, double spread,
              double alpha) {
    // Each layer is a little larger and fainter, so the sum fades smoothly outwards.
    const int layers = 16;
    for (int i = layers; i >= 1; --i) {
      double grow = spread * i / layers;
      double fade = 1.0 - static_cast<double>(i) / (layers + 1);
      Rgb(cr, s_.shadow, alpha * fade * fade * 2.0 / layers);
      RoundedRect(cr, x - grow, y - grow + spread / 4, w + 2 * grow, h + 2 * grow, r + grow);
      cairo_fill(cr);
    }
  }

  // The product mark: a rounded square in the accent gradient holding a white orbit with a
  // satellite. Drawn into a size x size box at (x, y).
  void Logo(cairo_t* cr, double x, double y, double size) {
    if (logo_ != nullptr) {
      LogoPicture(cr, x, y, size);
      return;
    }
    const Style& s = s_;
    RoundedRect(cr, x, y, size, size, size * s.logoRadius);
    FillLinear(cr, x, y, x + size, y + size, s.accent, s.accentSecond);
    // A soft sheen over the upper half.
    RoundedRect(cr, x, y, size, size, size * s.logoRadius);
    FillVertical(cr, y, y + size * 0.6, s_.onColour, s_.onColour, 0.18, 0);
    double c = size / 2, ring = size * 0.21;
    Rgb(cr, s_.onColour);
    cairo_set_line_width(cr, size * 0.09);
    Circle(cr, x + c, y + c, ring);
    cairo_stroke(cr);
    double a = M_PI / 4;
    Circle(cr, x + c + ring * std::cos(a) * 1.02, y + c + ring * std::sin(a) * 1.02, size * 0.075);
    cairo_fill(cr);
    Rgb(cr, s_.onColour, 0.55);
    Circle(cr, x + c - ring * 0.95, y + c - ring * 1.05, size * 0.035);
    cairo_fill(cr);
  }

  // The setup and finish area. `complete` marks the finish state (success or failure alike): the
  // logo stands in a soft halo.
  Painter PageBackground(bool complete) {
    return [this, complete](cairo_t* cr) {
      const Style& s = s_;
      double w = s.windowWidth, h = s.pageHeight;
      cairo_rectangle(cr, 0, 0, w, h);
      FillVertical(cr, 0, h * 0.72, s.accentTint, s.surface);
      Glow(cr, 40, -30, 230, s.accent, 0.10);
      Glow(cr, w - 30, 40, 180, s.accentSecond, 0.08);
      Glow(cr, w * 0.78, h * 0.92, 140, s.accent, 0.04);
      if (complete) {
        Glow(cr, w / 2, 88, 120, s.accent, 0.12);
        Rgb(cr, s.accent, 0.10);
        cairo_set_line_width(cr, 1.5);
        Circle(cr, w / 2, 88, 58);
        cairo_stroke(cr);
        Rgb(cr, s.accent, 0.06);
        Circle(cr, w / 2, 88, 76);
        cairo_stroke(cr);
      }
      // The hairline between this area and the panels below it.
      Rgb(cr, s.divider);
      cairo_rectangle(cr, 0, h - 1, w, 1);
      cairo_fill(cr);
    };
  }

  void SlideBackground(cairo_t* cr, const SlideLook& look) {
    const Style& s = s_;
    cairo_rectangle(cr, 0, 0, s.slideWidth, s.slideHeight);
    FillVertical(cr, 0, s.slideHeight, look.top, look.bottom);
    Glow(cr, 0, 0, 220, look.main, 0.06);
    Glow(cr, s.slideWidth, s.slideHeight * 0.3, 200, look.second, 0.05);
  }

  // Slide 1: a stack of cards with progress-like bars, and motion lines towards it.
  void SlideCards(cairo_t* cr, const SlideLook& look) {
    const Style& s = s_;
    double cx = s.slideWidth / 2.0, top = s.captionBottom + 4;
    for (int i = 0; i < 4; ++i) {
      double y = top + 22 + i * 14;
      Rgb(cr, look.main, 0.10 + 0.05 * i);
      cairo_set_line_width(cr, 4);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_move_to(cr, cx - 230 + i * 12, y);
      cairo_line_to(cr, cx - 150, y);
      cairo_stroke(cr);
    }
    struct Card {
      double dx, dy, w, h, alpha;
    } cards[] = {{44, -4, 150, 88, 0.35}, {22, 5, 160, 92, 0.6}, {0, 14, 170, 96, 1.0}};
    for (const Card& c : cards) {
      double x = cx - 85 + c.dx, y = top + c.dy;
      Shadow(cr, x, y, c.w, c.h, 12, 8, 0.10 * c.alpha);
      RoundedRect(cr, x, y, c.w, c.h, 12);
      Rgb(cr, s_.onColour, c.alpha);
      cairo_fill(cr);
      cairo_save(cr);
      RoundedRect(cr, x, y, c.w, c.h, 12);
      cairo_clip(cr);
      cairo_rectangle(cr, x, y, c.w, 24);
      FillLinear(cr, x, y, x + c.w, y, look.main, look.second, c.alpha, c.alpha);
      cairo_restore(cr);
      Rgb(cr, s_.onColour, 0.9 * c.alpha);
      for (int d = 0; d < 3; ++d) {
        Circle(cr, x + 14 + d * 10, y + 12, 3);
        cairo_fill(cr);
      }
      Rgb(cr, s.track, c.alpha);
      RoundedRect(cr, x + 16, y + 44, c.w - 32, 8, 4);
      cairo_fill(cr);
      RoundedRect(cr, x + 16, y + 44, (c.w - 32) * 0.62, 8, 4);
      FillLinear(cr, x + 16, 0, x + c.w - 16, 0, look.main, look.second, c.alpha, c.alpha);
      Rgb(cr, s.track, c.alpha);
      RoundedRect(cr, x + 16, y + 64, c.w * 0.45, 6, 3);
      cairo_fill(cr);
      RoundedRect(cr, x + 16, y + 78, c.w * 0.3, 6, 3);
      cairo_fill(cr);
    }
    Rgb(cr, look.third, 0.7);
    Circle(cr, cx + 150, top + 20, 9);
    cairo_fill(cr);
    Rgb(cr, look.second, 0.5);
    Circle(cr, cx + 175, top + 70, 5);
    cairo_fill(cr);
    Rgb(cr, look.main, 0.35);
    Circle(cr, cx - 140, top + 100, 6);
    cairo_fill(cr);
  }

  // Slide 2: overlapping translucent discs with a check badge, a picture of a verified whole.
  void SlideDiscs(cairo_t* cr, const SlideLook& look) {
    const Style& s = s_;
    double cx = s.slideWidth / 2.0, cy = s.captionBottom + 62;
    struct Disc {
      double dx, dy, r;
      unsigned rgb;
      double alpha;
    } discs[] = {{-52, 8, 48, look.main, 0.30},
                 {52, 8, 48, look.second, 0.26},
                 {0, -20, 44, look.third, 0.55}};
    for (const Disc& d : discs) {
      cairo_pattern_t* g = cairo_pattern_create_radial(cx + d.dx - d.r * 0.3, cy + d.dy - d.r * 0.4,
                                                       d.r * 0.1, cx + d.dx, cy + d.dy, d.r);
      Stop(g, 0, d.rgb, d.alpha * 0.6);
      Stop(g, 1, d.rgb, d.alpha);
      cairo_set_source(cr, g);
      Circle(cr, cx + d.dx, cy + d.dy, d.r);
      cairo_fill(cr);
      cairo_pattern_destroy(g);
    }
    Shadow(cr, cx - 24, cy - 10, 48, 48, 24, 6, 0.12);
    Circle(cr, cx, cy + 14, 24);
    FillLinear(cr, cx - 24, cy - 10, cx + 24, cy + 38, look.main, look.second);
    CheckMark(cr, cx - 24, cy - 10, 48, 4.5, s_.onColour);
    // Sparkles.
    auto sparkle = [cr](double x, double y, double r, unsigned rgb, double a) {
      Rgb(cr, rgb, a);
      cairo_move_to(cr, x, y - r);
      cairo_curve_to(cr, x + r * 0.15, y - r * 0.15, x + r * 0.15, y - r * 0.15, x + r, y);
      cairo_curve_to(cr, x + r * 0.15, y + r * 0.15, x + r * 0.15, y + r * 0.15, x, y + r);
      cairo_curve_to(cr, x - r * 0.15, y + r * 0.15, x - r * 0.15, y + r * 0.15, x - r, y);
      cairo_curve_to(cr, x - r * 0.15, y - r * 0.15, x - r * 0.15, y - r * 0.15, x, y - r);
      cairo_fill(cr);
    };
    sparkle(cx - 150, cy - 30, 10, look.main, 0.6);
    sparkle(cx + 140, cy + 40, 8, look.second, 0.5);
    sparkle(cx + 170, cy - 24, 5, look.main, 0.5);
    sparkle(cx - 120, cy + 52, 5, look.second, 0.45);
  }

  // Slide 3: a planet with orbits and satellites, echoing the product mark.
  void SlideOrbits(cairo_t* cr, const SlideLook& look) {
    const Style& s = s_;
    double cx = s.slideWidth / 2.0, cy = s.captionBottom + 62;
    const double flat = 0.33;  // orbits are circles seen at a slant
    for (int i = 0; i < 3; ++i) {
      // The ellipse is built in a squashed space, then stroked with an even line.
      cairo_save(cr);
      cairo_translate(cr, cx, cy);
      cairo_scale(cr, 1.0, flat);
      Circle(cr, 0, 0, 110 + i * 40);
      cairo_restore(cr);
      Rgb(cr, look.main, 0.22 - i * 0.05);
      cairo_set_line_width(cr, 2.0);
      cairo_stroke(cr);
    }
    Glow(cr, cx, cy, 90, look.main, 0.18);
    cairo_pattern_t* g = cairo_pattern_create_radial(cx - 16, cy - 18, 4, cx, cy, 44);
    Stop(g, 0, look.third);
    Stop(g, 0.6, look.main);
    Stop(g, 1, look.deep);
    cairo_set_source(cr, g);
    Circle(cr, cx, cy, 44);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    Rgb(cr, s_.onColour, 0.35);
    Circle(cr, cx - 14, cy - 16, 10);
    cairo_fill(cr);
    struct Moon {
      double angle, orbit, r;
      unsigned rgb;
    } moons[] = {{-0.35, 110, 8, look.second},
                 {2.5, 150, 10, look.main},
                 {0.9, 190, 6, look.third},
                 {3.9, 190, 5, look.second}};
    for (const Moon& m : moons) {
      double x = cx + m.orbit * std::cos(m.angle), y = cy + m.orbit * flat * std::sin(m.angle);
      Rgb(cr, s_.onColour);
      Circle(cr, x, y, m.r + 2);
      cairo_fill(cr);
      Rgb(cr, m.rgb);
      Circle(cr, x, y, m.r);
      cairo_fill(cr);
    }
  }

  // One frame of the start window's ring: a track and an arc that fades towards its tail, turned
  // by `frame` steps of a full circle.
  Painter RingFrame(int frame) {
    return [this, frame](cairo_t* cr) {
      const Style& s = s_;
      double cx = s.startWindow / 2.0, cy = s.startLogoCentreY;
      Rgb(cr, s.track);
      cairo_set_line_width(cr, s.ringWidth);
      Circle(cr, cx, cy, s.ringRadius);
      cairo_stroke(cr);
      double head = -M_PI / 2 + 2 * M_PI * frame / s.frameCount;
      double arc = s.ringArc * M_PI / 180;
      const int pieces = 36;
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      for (int i = 0; i < pieces; ++i) {
        double t = static_cast<double>(i) / pieces;  // 0 at the tail, 1 at the head
        double a0 = head - arc + arc * t, a1 = head - arc + arc * (t + 1.0 / pieces) + 0.01;
        unsigned from = s.accentSecond, to = s.accent;
        auto mix = [t](unsigned a, unsigned b, int shift) {
          double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
          return static_cast<unsigned>(ca + (cb - ca) * t) << shift;
        };
        Rgb(cr, mix(from, to, 16) | mix(from, to, 8) | mix(from, to, 0), t * t);
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, s.ringRadius, a0, a1);
        cairo_stroke(cr);
      }
      Rgb(cr, s.accent);
      Circle(cr, cx + s.ringRadius * std::cos(head), cy + s.ringRadius * std::sin(head),
             s.ringWidth / 2);
      cairo_fill(cr);
    };
  }

  // Start window background: a white card with a soft shadow on a transparent ground.
  void StartCard(cairo_t* cr) {
    const Style& s = s_;
    double in = s.startCardInset, size = s.startWindow - 2 * in;
    Shadow(cr, in, in, size, size, s.cardRadius, 18, s.cardShadow);
    RoundedRect(cr, in, in, size, size, s.cardRadius);
    Rgb(cr, s.surface);
    cairo_fill_preserve(cr);
    Rgb(cr, s.divider);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }

  void MessageBackground(cairo_t* cr) {
    const Style& s = s_;
    Rgb(cr, s.surface);
    cairo_paint(cr);
    Rgb(cr, s.accent);
    cairo_rectangle(cr, 0, 0, s.messageWidth, s.messageAccentBand);
    cairo_fill(cr);
    Rgb(cr, s.border);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, s.messageWidth - 1, s.messageHeight - 1);
    cairo_stroke(cr);
  }

  // A message icon: a tinted disc with a glyph.
  Painter MessageIcon(bool question) {
    return [this, question](cairo_t* cr) {
      const Style& s = s_;
      double size = s.messageIcon, c = size / 2;
      Rgb(cr, question ? s.helpTint : s.warningTint);
      Circle(cr, c, c, c);
      cairo_fill(cr);
      if (question) Question(cr, c, size * 0.24, size * 0.78, size * 0.085, s.accent);
      else Exclamation(cr, c, size * 0.24, size * 0.77, size * 0.09, s.warning);
    };
  }

  // A status badge: a coloured disc in a white ring, with a check or an exclamation mark.
  Painter Badge(bool success) {
    return [this, success](cairo_t* cr) {
      const Style& s = s_;
      double size = s.badge, c = size / 2;
      Rgb(cr, s.surface);
      Circle(cr, c, c, c);
      cairo_fill(cr);
      Rgb(cr, success ? s.success : s.warning);
      Circle(cr, c, c, c - 2.5);
      cairo_fill(cr);
      if (success) CheckMark(cr, 2.5, 2.5, size - 5, 2.4, s_.onColour);
      else Exclamation(cr, c, size * 0.27, size * 0.74, 2.6, s_.onColour);
    };
  }

  // A flat button face; `edge` 0 means no border.
  Painter ButtonFace(unsigned fill, unsigned edge) {
    return [this, fill, edge](cairo_t* cr) {
      const Style& s = s_;
      double size = s.buttonPicture;
      RoundedRect(cr, 0, 0, size, size, s.buttonRadius);
      Rgb(cr, fill);
      cairo_fill(cr);
      if (edge != 0) {
        RoundedRect(cr, 0.5, 0.5, size - 1, size - 1, s.buttonRadius - 0.5);
        Rgb(cr, edge);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
      }
    };
  }

  // An input field frame (edit box and combo).
  Painter FieldFrame(unsigned fill, unsigned edge, double width) {
    return [this, fill, edge, width](cairo_t* cr) {
      const Style& s = s_;
      double size = s.fieldPicture, h = width / 2;
      RoundedRect(cr, h, h, size - width, size - width, s.fieldRadius);
      Rgb(cr, fill);
      cairo_fill_preserve(cr);
      Rgb(cr, edge);
      cairo_set_line_width(cr, width);
      cairo_stroke(cr);
    };
  }

  Painter CheckBoxFace(unsigned fill, unsigned edge, bool checked) {
    return [this, fill, edge, checked](cairo_t* cr) {
      const Style& s = s_;
      double size = s.check;
      RoundedRect(cr, 0.75, 0.75, size - 1.5, size - 1.5, s.checkRadius);
      Rgb(cr, fill);
      cairo_fill_preserve(cr);
      Rgb(cr, edge);
      cairo_set_line_width(cr, 1.5);
      cairo_stroke(cr);
      if (checked) CheckMark(cr, 0, 0, size, 2.2, s_.onColour);
    };
  }

  // Caption buttons: a shade or colour behind a thin glyph.
  Painter CaptionButton(bool close, int state) {
    return [this, close, state](cairo_t* cr) {
      const Style& s = s_;
      double w = s.captionButtonWidth, h = s.captionButtonHeight;
      unsigned glyph = s.glyph;
      if (state > 0) {
        if (close) {
          Rgb(cr, state == 1 ? s.closeHot : s.closePushed);
          glyph = s_.onColour;
        } else {
          Rgb(cr, s.captionHoverShade, state == 1 ? s.captionHoverAlpha : s.captionPushedAlpha);
          glyph = s.glyphStrong;
        }
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
      }
      Rgb(cr, glyph);
      cairo_set_line_width(cr, 1.3);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      double cx = w / 2, cy = h / 2, r = 5;
      if (close) {
        cairo_move_to(cr, cx - r, cy - r);
        cairo_line_to(cr, cx + r, cy + r);
        cairo_move_to(cr, cx + r, cy - r);
        cairo_line_to(cr, cx - r, cy + r);
      } else {
        cairo_move_to(cr, cx - r, cy + 0.5);
        cairo_line_to(cr, cx + r, cy + 0.5);
      }
      cairo_stroke(cr);
    };
  }

  // A downward chevron centred in a w x h picture (upward for a negative half width).
  static Painter Chevron(int w, int h, double half, unsigned rgb) {
    return [w, h, half, rgb](cairo_t* cr) {
      Rgb(cr, rgb);
      cairo_set_line_width(cr, 1.6);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      double cx = w / 2.0, cy = h / 2.0;
      cairo_move_to(cr, cx - half, cy - half / 2);
      cairo_line_to(cr, cx, cy + half / 2);
      cairo_line_to(cr, cx + half, cy - half / 2);
      cairo_stroke(cr);
    };
  }

  Painter Dot(unsigned rgb) {
    return [this, rgb](cairo_t* cr) {
      double c = s_.dotSize / 2.0;
      Rgb(cr, rgb);
      Circle(cr, c, c, c - 1);
      cairo_fill(cr);
    };
  }

  const Style& s_;
  cairo_surface_t* logo_;
};

// A PNG picture that cairo can read, or null with *error set.
cairo_surface_t* ReadPng(const std::filesystem::path& png, std::string* error) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  const cairo_status_t status = cairo_surface_status(surface);
  if (status == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(surface) > 0 &&
      cairo_image_surface_get_height(surface) > 0)
    return surface;
  *error = png.string() + ": " +
           (status == CAIRO_STATUS_SUCCESS
                ? std::string("the picture is empty")
                : std::string("not a PNG picture (") + cairo_status_to_string(status) + ")");
  cairo_surface_destroy(surface);
  return nullptr;
}

}  // namespace

bool CanReadLogo(const std::filesystem::path& png, std::string* error) {
  cairo_surface_t* surface = ReadPng(png, error);
  if (surface == nullptr) return false;
  cairo_surface_destroy(surface);
  return true;
}

std::optional<int> DrawSkinPictures(const Style& style, const std::filesystem::path& folder,
                                    const std::filesystem::path& logoPng, std::string* error) {
  cairo_surface_t* logo = nullptr;
  if (!logoPng.empty()) {
    logo = ReadPng(logoPng, error);
    if (logo == nullptr) return std::nullopt;
  }
  Writer out(folder / "skin");
  Pictures(style, logo).DrawAll(out);
  if (logo != nullptr) cairo_surface_destroy(logo);
  if (!out.Ok()) {
    *error = out.Error();
    return std::nullopt;
  }
  return out.Count();
}

}  // namespace skin
