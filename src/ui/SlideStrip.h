// The picture strip of the running page's slide show. The slide pictures of the skin
// ("skin\anima\1.png", "skin\anima\2.png", ...) get their captions drawn on and are laid side by
// side into one image, "Merge", (N+1) slides wide: slide i at (i-1) slide widths and a copy of
// slide 1 after the last one, so that scrolling from the last slide to the first keeps going the
// same way. Slide 1 with its captions is also kept on its own as "FirstFrame". Both are
// registered in the window's image cache and stay there for the window's life; a name already
// registered is not built again. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kit {
class ImageCache;
class WindowImplBase;
}  // namespace kit

namespace ui {

inline constexpr int kSlideWidth = 650;
inline constexpr int kSlideHeight = 300;
inline constexpr std::string_view kFirstFrameImage = "FirstFrame";
inline constexpr std::string_view kSlideStripImage = "Merge";

// The skin name of slide picture `index` (1-based): "skin\anima\<index>.png".
std::string SlidePictureName(int index);

// How many slide pictures load from the skin, counting 1, 2, ... up to the first that is
// missing or does not decode.
int CountSlideFrames(kit::ImageCache& images);

// The caption face of a language: its face from the language table with the generic sans-serif
// face behind it, so text still draws where that face is not installed.
std::string SlideCaptionFace(int language);
// Captions are white for software id 10 (pictures with dark tops), grey #4A4A4A otherwise.
uint32_t SlideCaptionColor(int softwareId);

// The slide at which the strip repeats slide 1: N for 2 to 5 slides, else 3.
int SlideCopyIndex(int frameCount);

// Captions read from the window's controls "anima_text_<a>" (main) and
// "anima_text_extra_<a>" (extra) for a = 1, 2, ... up to the first a for which neither exists.
// Each list keeps only the texts found, so caption j of a list goes with slide j+1.
struct SlideCaptions {
  std::vector<std::string> main;
  std::vector<std::string> extra;
};
SlideCaptions ReadSlideCaptions(const kit::WindowImplBase& window);

struct SlideStripStyle {
  int width = kSlideWidth;
  int height = kSlideHeight;
  std::string face = "sans-serif";
  uint32_t color = 0xFF4A4A4A;  // ARGB
};

// Registers "FirstFrame" and "Merge" in `images` for `frameCount` slides, unless both are
// registered already (then nothing is built). Slides are the pictures that load, from 1 on;
// picture j+1 gets main caption j (first "{n}" as a line break, bold, 11 points, centred in
// x 30, y 40, width W-60, height 100) and extra caption j (regular, centred both ways in
// x 194, y 40, width 178, height 65); empty captions draw nothing. Returns the number of
// pictures composed (0 when nothing was built).
int BuildSlideStrip(kit::ImageCache& images, int frameCount, const SlideCaptions& captions,
                    const SlideStripStyle& style);

}  // namespace ui
