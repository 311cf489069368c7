// Draws the sample skin's pictures (small PNGs with known colours) into a folder, so the skin's
// sources stay text and renderings can be checked pixel by pixel.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace {

void Rgb(cairo_t* cr, unsigned rgb, double a = 1.0) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                        (rgb & 0xFF) / 255.0, a);
}

bool Png(const std::filesystem::path& path, int w, int h,
         const std::function<void(cairo_t*)>& draw) {
  std::filesystem::create_directories(path.parent_path());
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  draw(cr);
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok;
}

// A framed box: `border` px of `edge` around `fill`.
void Rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void Framed(cairo_t* cr, double x, double y, double w, double h, unsigned fill, unsigned edge,
            double border) {
  Rgb(cr, edge);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  Rgb(cr, fill);
  cairo_rectangle(cr, x + border, y + border, w - 2 * border, h - 2 * border);
  cairo_fill(cr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <skin folder>\n", argv[0]);
    return 2;
  }
  std::filesystem::path root = argv[1];
  std::filesystem::path skin = root / "skin";
  bool ok = true;
  ok &= Png(skin / "bg.png", 8, 8, [](cairo_t* cr) {
    Rgb(cr, 0xF4F6FA);
    cairo_paint(cr);
  });
  ok &= Png(skin / "title.png", 4, 40, [](cairo_t* cr) {
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, 40);
    cairo_pattern_add_color_stop_rgb(g, 0, 0x1F / 255.0, 0x5F / 255.0, 0xAF / 255.0);
    cairo_pattern_add_color_stop_rgb(g, 1, 0x2E / 255.0, 0x7D / 255.0, 0xDB / 255.0);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
  });
  // Button sprite: four 40x20 states side by side (normal, hot, pushed, disabled), 4 px frame.
  ok &= Png(skin / "btn.png", 160, 20, [](cairo_t* cr) {
    const unsigned fills[4] = {0x2E7DDB, 0x3FAE49, 0x1A4F8F, 0xB0B0B0};
    const unsigned edges[4] = {0x103A6B, 0x21702A, 0x0B2748, 0x808080};
    for (int i = 0; i < 4; ++i) Framed(cr, i * 40, 0, 40, 20, fills[i], edges[i], 4);
  });
  // Caption buttons: 20x20 states (normal, hot) of a white cross on red.
  ok &= Png(skin / "sysbtn.png", 40, 20, [](cairo_t* cr) {
    for (int i = 0; i < 2; ++i) {
      Rgb(cr, i == 0 ? 0xC0392B : 0xE74C3C);
      cairo_rectangle(cr, i * 20, 0, 20, 20);
      cairo_fill(cr);
      Rgb(cr, 0xFFFFFF);
      cairo_set_line_width(cr, 2);
      cairo_move_to(cr, i * 20 + 6, 6);
      cairo_line_to(cr, i * 20 + 14, 14);
      cairo_move_to(cr, i * 20 + 14, 6);
      cairo_line_to(cr, i * 20 + 6, 14);
      cairo_stroke(cr);
    }
  });
  auto dot = [](unsigned rgb) {
    return [rgb](cairo_t* cr) {
      Rgb(cr, rgb);
      cairo_arc(cr, 6, 6, 5, 0, 2 * M_PI);
      cairo_fill(cr);
    };
  };
  ok &= Png(skin / "dot.png", 12, 12, dot(0x9AA5B1));
  ok &= Png(skin / "dot_sel.png", 12, 12, dot(0xFF8800));
  ok &= Png(skin / "check.png", 16, 16,
            [](cairo_t* cr) { Framed(cr, 0, 0, 16, 16, 0xFFFFFF, 0x555555, 2); });
  ok &= Png(skin / "check_sel.png", 16, 16, [](cairo_t* cr) {
    Framed(cr, 0, 0, 16, 16, 0x2E7DDB, 0x103A6B, 2);
    Rgb(cr, 0xFFFFFF);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, 4, 8);
    cairo_line_to(cr, 7, 11);
    cairo_line_to(cr, 12, 4);
    cairo_stroke(cr);
  });
  ok &= Png(skin / "frame.png", 10, 10,
            [](cairo_t* cr) { Framed(cr, 0, 0, 10, 10, 0xFFFFFF, 0x8899AA, 1); });
  ok &= Png(skin / "progress_bg.png", 10, 10, [](cairo_t* cr) {
    Rgb(cr, 0xDDDDDD);
    cairo_paint(cr);
  });
  ok &= Png(skin / "progress_fg.png", 10, 10, [](cairo_t* cr) {
    Rgb(cr, 0xFF8800);
    cairo_paint(cr);
  });
  ok &= Png(skin / "logo.png", 32, 32, [](cairo_t* cr) {
    Rgb(cr, 0xFF8800);
    cairo_arc(cr, 16, 16, 15, 0, 2 * M_PI);
    cairo_fill(cr);
    Rgb(cr, 0xFFFFFF);
    cairo_arc(cr, 16, 16, 7, 0, 2 * M_PI);
    cairo_fill(cr);
  });
  for (int i = 1; i <= 2; ++i) {
    ok &= Png(skin / "anima" / (std::to_string(i) + ".png"), 120, 60, [i](cairo_t* cr) {
      Rgb(cr, i == 1 ? 0x8E44AD : 0x16A085);
      cairo_paint(cr);
      Rgb(cr, 0xFFFFFF, 0.8);
      cairo_arc(cr, 60, 30, 20, 0, 2 * M_PI);
      cairo_fill(cr);
    });
  }
  // Left half red, right half blue: shows whether a picture was drawn flipped.
  ok &= Png(skin / "halves.png", 40, 20, [](cairo_t* cr) {
    Rgb(cr, 0xFF0000);
    cairo_rectangle(cr, 0, 0, 20, 20);
    cairo_fill(cr);
    Rgb(cr, 0x0000FF);
    cairo_rectangle(cr, 20, 0, 20, 20);
    cairo_fill(cr);
  });
  // A picture with a high-resolution variant of another colour: shows which one was drawn.
  ok &= Png(skin / "sharp.png", 10, 10, [](cairo_t* cr) {
    Rgb(cr, 0xFF0000);
    cairo_paint(cr);
  });
  ok &= Png(skin / "sharp@2x.png", 20, 20, [](cairo_t* cr) {
    Rgb(cr, 0x00C000);
    cairo_paint(cr);
    Rgb(cr, 0x0000FF);  // the variant's top-left quarter: where the 1x picture's first 5 pixels go
    cairo_rectangle(cr, 0, 0, 10, 10);
    cairo_fill(cr);
  });
  // A card on a transparent picture: a white rounded square 10 px in from each side, with a faint
  // shadow of its own around it.
  ok &= Png(skin / "card.png", 100, 100, [](cairo_t* cr) {
    for (int i = 6; i >= 1; --i) {
      Rgb(cr, 0x000000, 0.03);
      Rounded(cr, 10 - i, 10 - i, 80 + 2 * i, 80 + 2 * i, 12 + i);
      cairo_fill(cr);
    }
    Rgb(cr, 0xFFFFFF);
    Rounded(cr, 10, 10, 80, 80, 12);
    cairo_fill(cr);
  });
  // Not a picture: the skin's broken image.
  std::FILE* f = std::fopen((skin / "broken.png").c_str(), "wb");
  if (f != nullptr) {
    std::fputs("this is not a PNG", f);
    std::fclose(f);
  }
  return ok ? 0 : 1;
}
