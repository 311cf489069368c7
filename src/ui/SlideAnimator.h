// The running page's slide show: scrolls the slide host sideways from one slide to another.
// A transition from slide f to slide t shows 25 cuts of the picture strip (SlideStrip.h), moving
// from the start to the end position of key 10*f + t, at least 50 ms apart; each cut becomes the
// host's background and the host's rectangle is painted at once, so the slide dots above the
// host are drawn over every step. After a transition the host keeps showing the target slide.
// The cuts are registered in the window's image cache as "%02d%02d" (key, step) and built only
// once. A transition occupies the main thread for its 25 steps. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "kit/Geometry.h"
#include "ui/SlideStrip.h"

namespace kit {
class Control;
class WindowImplBase;
}  // namespace kit

namespace ui {

inline constexpr int kSlideSteps = 25;
inline constexpr int kSlideStepIntervalMs = 50;
// Slide dots that take part in the slide show: "image_play_option1" ... "image_play_option5".
inline constexpr int kMaxSlideDots = 5;

// Start and end of a transition in the strip, in slide widths.
struct SlideSpan {
  int start = 0;
  int end = 0;
  bool operator==(const SlideSpan&) const = default;
};

// The positions of the transition from slide `from` to slide `to` (1-based) with `frameCount`
// slides; nothing for the same slide or a slide beyond 5. Going to slide 1 from the last slide
// ends on the copy of slide 1 at the strip's end.
std::optional<SlideSpan> SlideTransitionSpan(int from, int to, int frameCount);

// The strip offset in pixels of step `step` (1..25) between two pixel positions: the distance
// divided by 25 (truncated toward zero) times the step, from the start.
int SlideStepOffset(int startPx, int endPx, int step);

// The cache name of step `step` of transition `key`: "%02d%02d", for example "1203".
std::string SlideStepImageName(int key, int step);

// The dot the slide timer selects next: dot cur+1 when that many dots exist and cur is 1 to 4,
// else dot 1.
int NextSlideDot(int currentSlide, int dotCount);

struct SlideAnimatorSetup {
  kit::Control* host = nullptr;  // the slide host; its background shows the slides
  kit::Rect hostRect;            // repainted at each step; empty: the host's position
  int frameCount = 0;            // N, from CountSlideFrames
  int width = kSlideWidth;       // W
  int height = kSlideHeight;     // H
  bool enabled = true;
  int language = 0;    // UiLanguage: picks the caption face
  int softwareId = 0;  // the configuration's Software_id: picks the caption colour
  std::chrono::milliseconds stepInterval{kSlideStepIntervalMs};  // least time between steps
};

class SlideAnimator {
 public:
  // Reads the captions from the window's controls; nothing is drawn yet.
  SlideAnimator(kit::WindowImplBase& window, SlideAnimatorSetup setup);
  SlideAnimator(const SlideAnimator&) = delete;
  SlideAnimator& operator=(const SlideAnimator&) = delete;

  // Registers "FirstFrame" and "Merge" unless the window has them already (BuildSlideStrip).
  // Returns the number of slide pictures composed.
  int BuildStrip();

  // Scrolls from slide `from` to slide `to`. Nothing happens with one slide, when disabled, for
  // a pair without positions or without a strip. Returns the number of steps shown (25 or 0).
  int Transition(int from, int to);

  void SetEnabled(bool enabled) { m_setup.enabled = enabled; }
  bool IsEnabled() const { return m_setup.enabled; }
  const SlideCaptions& Captions() const { return m_captions; }
  const SlideAnimatorSetup& Setup() const { return m_setup; }

 private:
  void ShowStep(const std::string& image);

  kit::WindowImplBase& m_window;
  SlideAnimatorSetup m_setup;
  SlideCaptions m_captions;
  std::optional<std::chrono::steady_clock::time_point> m_lastStep;
};

}  // namespace ui
