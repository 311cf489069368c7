/*
 * Turns a pair of slide numbers into a timed scroll across the strip image. BuildStrip has to
 * succeed before Transition shows anything, because Transition only looks the strip up in the
 * window's image cache and returns 0 without it. Captions are read once in the constructor, so the
 * window's controls must exist by then. The free functions hold the arithmetic; the time of the
 * last step is the state carried from one transition to the next.
 */
#include "ui/SlideAnimator.h"

#include <cairo.h>

#include <cstdio>
#include <thread>

#include "kit/Control.h"
#include "kit/ImageCache.h"
#include "kit/PaintManager.h"
#include "kit/WindowImplBase.h"

namespace ui {

// The ternaries choose between slide 1 and its copy at the strip's end. With 4 slides, 1 to 4 runs
// from position 4 to 3, one slide back; with 5 slides it runs from 0 to 3.
std::optional<SlideSpan> SlideTransitionSpan(int from, int to, int frameCount) {
  const int n = frameCount;
  switch (10 * from + to) {
    case 12: return SlideSpan{0, 1};
    case 13: return SlideSpan{0, 2};
    case 14: return SlideSpan{n == 4 ? 4 : 0, 3};
    case 15: return SlideSpan{n == 5 ? 5 : 0, 4};
    case 21: return SlideSpan{1, n == 2 ? 2 : 0};
    case 23: return SlideSpan{1, 2};
    case 24: return SlideSpan{1, 3};
    case 25: return SlideSpan{1, 4};
    case 31: return SlideSpan{2, n == 3 ? 3 : 0};
    case 32: return SlideSpan{2, 1};
    case 34: return SlideSpan{2, 3};
    case 35: return SlideSpan{2, 4};
    case 41: return SlideSpan{3, n == 4 ? 4 : 0};
    case 42: return SlideSpan{3, 1};
    case 43: return SlideSpan{3, 2};
    case 45: return SlideSpan{3, 4};
    case 51: return SlideSpan{4, n == 5 ? 5 : 0};
    case 52: return SlideSpan{4, 1};
    case 53: return SlideSpan{4, 2};
    case 54: return SlideSpan{4, 3};
    default: return std::nullopt;
  }
}

int SlideStepOffset(int startPx, int endPx, int step) {
  // Dividing first makes every step equally wide: 0 to 650 gives 26 pixels a step, so step 3 is at
  // 78 and step 25 at 650. The last step meets endPx exactly only when the distance is a multiple
  // of 25.
  return startPx + (endPx - startPx) / kSlideSteps * step;
}

std::string SlideStepImageName(int key, int step) {
  char name[24];
  std::snprintf(name, sizeof name, "%02d%02d", key, step);
  return name;
}

int NextSlideDot(int currentSlide, int dotCount) {
  if (currentSlide >= 1 && currentSlide <= 4 && currentSlide + 1 <= dotCount)
    return currentSlide + 1;
  return 1;
}

SlideAnimator::SlideAnimator(kit::WindowImplBase& window, SlideAnimatorSetup setup)
    : m_window(window), m_setup(setup), m_captions(ReadSlideCaptions(window)) {}

int SlideAnimator::BuildStrip() {
  SlideStripStyle style;
  style.width = m_setup.width;
  style.height = m_setup.height;
  style.face = SlideCaptionFace(m_setup.language);
  style.color = SlideCaptionColor(m_setup.softwareId);
  return BuildSlideStrip(m_window.GetPaintManager().Images(), m_setup.frameCount, m_captions,
                         style);
}

int SlideAnimator::Transition(int from, int to) {
  if (m_setup.frameCount == 1 || !m_setup.enabled) return 0;
  std::optional<SlideSpan> span = SlideTransitionSpan(from, to, m_setup.frameCount);
  if (!span) return 0;
  kit::ImageCache& images = m_window.GetPaintManager().Images();
  cairo_surface_t* strip = images.Find(kSlideStripImage);
  if (strip == nullptr) return 0;

  const int key = 10 * from + to;
  const int startPx = span->start * m_setup.width;
  const int endPx = span->end * m_setup.width;
  for (int step = 1; step <= kSlideSteps; ++step) {
    std::string name = SlideStepImageName(key, step);
    // A cut's name holds only the slide pair and the step, so reuse relies on width, height and
    // frame count staying as set at construction.
    if (images.Find(name) == nullptr) {
      const int x = SlideStepOffset(startPx, endPx, step);
      cairo_surface_t* cut =
          cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_setup.width, m_setup.height);
      cairo_t* cr = cairo_create(cut);
      // The negative offset shifts the strip left until its column x falls on the cut's left edge;
      // the cut's own size crops the rest.
      cairo_set_source_surface(cr, strip, -x, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(cut);
      images.Add(name, cut);
      cairo_surface_destroy(cut);
    }
    // The gap counts from the start of the previous step, even one from an earlier transition, so
    // 20 ms of painting leaves 30 ms to wait. The very first step has no predecessor and shows at
    // once.
    if (m_lastStep) {
      const auto due = *m_lastStep + m_setup.stepInterval;
      while (std::chrono::steady_clock::now() < due) std::this_thread::sleep_until(due);
    }
    m_lastStep = std::chrono::steady_clock::now();
    ShowStep(name);
  }
  return kSlideSteps;
}

void SlideAnimator::ShowStep(const std::string& image) {
  if (m_setup.host == nullptr) return;
  m_setup.host->SetBkImage(image);
  m_window.GetPaintManager().Invalidate(m_setup.hostRect.Empty() ? m_setup.host->GetPos()
                                                                 : m_setup.hostRect);
  // The stepping loop does not return to the message loop, so the invalidated area has to be
  // painted here.
  m_window.UpdateWindow();
}

}  // namespace ui
