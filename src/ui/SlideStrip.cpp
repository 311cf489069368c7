#include "ui/SlideStrip.h"

#include <cairo.h>

#include <cstdio>

#include "kit/Control.h"
#include "kit/ImageCache.h"
#include "kit/Painter.h"
#include "kit/WindowImplBase.h"
#include "logging/Logging.h"
#include "settings/Languages.h"
#include "ui/UiLanguage.h"

namespace ui {
namespace {

// 11 points at 96 dots per inch.
constexpr int kCaptionPixels = 15;
constexpr int kCaptionFontId = 0;

struct CaptionBox {
  kit::Rect rect;
  bool bold;
  kit::VAlign valign;
};

// The box keeps 30 pixels free on both sides: a width of 650 gives a right edge of 620.
CaptionBox MainCaptionBox(int width) {
  return {kit::Rect{30, 40, width - 30, 140}, true, kit::VAlign::Top};
}

// This box does not follow the slide width; its edges stay at 194 and 372 across, 40 and 105 down.
CaptionBox ExtraCaptionBox() {
  return {kit::Rect{194, 40, 194 + 178, 40 + 65}, false, kit::VAlign::Center};
}

// Draws `text` centred in the box, wrapped to its width and cut off at its edges.
void DrawCaption(cairo_t* cr, const std::string& text, const CaptionBox& box,
                 const SlideStripStyle& style) {
  if (text.empty() || box.rect.Empty()) return;
  // The table is built for each caption because the weight differs between boxes; its single entry
  // is also the default font.
  kit::FontTable fonts;
  fonts.fonts[kCaptionFontId] = kit::FontSpec{style.face, kCaptionPixels, box.bold, false, false};
  fonts.default_id = kCaptionFontId;
  kit::TextStyle textStyle;
  textStyle.font = kCaptionFontId;
  textStyle.color = style.color;
  textStyle.halign = kit::HAlign::Center;
  textStyle.valign = box.valign;
  textStyle.wrap = true;
  kit::TextBlock block;
  block.Layout(text, textStyle, fonts, box.rect.Width());
  // The save and restore pair confines the clip to this caption. Without it, the extra caption,
  // drawn next on the same context, would be cut to the main caption's box.
  cairo_save(cr);
  cairo_rectangle(cr, box.rect.left, box.rect.top, box.rect.Width(), box.rect.Height());
  cairo_clip(cr);
  block.Draw(cr, box.rect);
  cairo_restore(cr);
}

// The pointer refers into the list and holds only while the list is unchanged; a slide beyond the
// last caption gets null and stays without text.
const std::string* CaptionAt(const std::vector<std::string>& list, size_t index) {
  return index < list.size() ? &list[index] : nullptr;
}

// Picture `index` on a new slide-sized image with its captions; null when it does not load.
cairo_surface_t* ComposeSlide(kit::ImageCache& images, int index, const SlideCaptions& captions,
                              const SlideStripStyle& style) {
  cairo_surface_t* picture = images.Get(SlidePictureName(index));
  if (picture == nullptr) return nullptr;
  // Captions go onto a new surface so that the cached picture stays unmarked. The picture is drawn
  // unscaled: a larger one is cropped, a smaller one leaves the rest transparent. The caller must
  // destroy the returned surface.
  cairo_surface_t* slide =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, style.width, style.height);
  cairo_t* cr = cairo_create(slide);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
  auto j = static_cast<size_t>(index - 1);
  if (const std::string* text = CaptionAt(captions.main, j)) {
    // A copy is edited because the captions are const; in "A{n}B{n}C" the second mark is drawn as
    // text.
    std::string lines = *text;
    if (size_t at = lines.find("{n}"); at != std::string::npos) lines.replace(at, 3, "\n");
    DrawCaption(cr, lines, MainCaptionBox(style.width), style);
  }
  if (const std::string* text = CaptionAt(captions.extra, j))
    DrawCaption(cr, *text, ExtraCaptionBox(), style);
  cairo_destroy(cr);
  cairo_surface_flush(slide);
  return slide;
}

void DrawAt(cairo_t* strip, cairo_surface_t* slide, int x) {
  cairo_set_source_surface(strip, slide, x, 0);
  cairo_paint(strip);
}

}  // namespace

std::string SlidePictureName(int index) {
  char name[40];
  std::snprintf(name, sizeof name, "skin\\anima\\%d.png", index);
  return name;
}

int CountSlideFrames(kit::ImageCache& images) {
  int count = 0;
  while (images.Get(SlidePictureName(count + 1)) != nullptr) ++count;
  return count;
}

std::string SlideCaptionFace(int language) {
  const settings::LanguageRow* row = settings::FindLanguage(language);
  if (row == nullptr || row->captionFace.empty()) return "sans-serif";
  return std::string(row->captionFace) + ",sans-serif";
}

uint32_t SlideCaptionColor(int softwareId) { return softwareId == 10 ? 0xFFFFFFFF : 0xFF4A4A4A; }

int SlideCopyIndex(int frameCount) { return frameCount >= 2 && frameCount <= 5 ? frameCount : 3; }

SlideCaptions ReadSlideCaptions(const kit::WindowImplBase& window) {
  SlideCaptions captions;
  // Numbers with only one of the two controls do not stop the search but shift the other list:
  // with main texts 1 and 3 and extra text 2, main text 3 becomes the second entry and goes with
  // slide 2.
  for (int a = 1;; ++a) {
    const kit::Control* main = window.FindControl("anima_text_" + std::to_string(a));
    const kit::Control* extra = window.FindControl("anima_text_extra_" + std::to_string(a));
    if (main == nullptr && extra == nullptr) break;
    if (main != nullptr) captions.main.push_back(main->GetText());
    if (extra != nullptr) captions.extra.push_back(extra->GetText());
  }
  return captions;
}

int BuildSlideStrip(kit::ImageCache& images, int frameCount, const SlideCaptions& captions,
                    const SlideStripStyle& style) {
  bool haveFirst = images.Find(kFirstFrameImage) != nullptr;
  bool haveStrip = images.Find(kSlideStripImage) != nullptr;
  // If just one image is registered, everything is composed again but only the absent one is
  // added.
  if (haveFirst && haveStrip) return 0;
  if (style.width <= 0 || style.height <= 0 || frameCount < 0) return 0;

  cairo_surface_t* strip =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, (frameCount + 1) * style.width, style.height);
  // Cairo reports failure through an error surface, not null, so the status is tested and the
  // surface still destroyed.
  if (cairo_surface_status(strip) != CAIRO_STATUS_SUCCESS) {
    VQ_LOG << " Slide strip not created for " << frameCount << " slides";
    cairo_surface_destroy(strip);
    return 0;
  }
  cairo_t* cr = cairo_create(strip);
  int composed = 0;
  // The loop ends at the first picture that does not load, not at frameCount, which only sets the
  // strip's width and the copy's place.
  for (int i = 1;; ++i) {
    cairo_surface_t* slide = ComposeSlide(images, i, captions, style);
    if (slide == nullptr) break;
    ++composed;
    if (i == 1) {
      if (!haveFirst) images.Add(kFirstFrameImage, slide);
      DrawAt(cr, slide, 0);
      // With 4 slides of 650 pixels the copy starts at 2600 in a strip 3250 wide. With one slide,
      // position 3 lies outside the strip and nothing is drawn.
      DrawAt(cr, slide, SlideCopyIndex(frameCount) * style.width);
    } else {
      DrawAt(cr, slide, (i - 1) * style.width);
    }
    // Drops this loop's own reference, after the slide's last use here.
    cairo_surface_destroy(slide);
  }
  cairo_destroy(cr);
  cairo_surface_flush(strip);
  if (!haveStrip) images.Add(kSlideStripImage, strip);
  cairo_surface_destroy(strip);
  return composed;
}

}  // namespace ui
