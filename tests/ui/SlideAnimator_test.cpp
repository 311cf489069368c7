// The slide transitions: the positions of every pair of slides for two to five slides, the 25
// step offsets, the step images cut from the strip once and reused, the pacing between steps,
// no transition with one slide, and the slide host of a rendered window showing the target
// slide after the last step.
#include "ui/SlideAnimator.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SlideTestSupport.h"
#include "kit/Control.h"
#include "kit/ImageCache.h"
#include "tests/support/Sandbox.h"
#include "ui/SlideStrip.h"

namespace {

// Checks the slide transitions from the arithmetic up to the painted window. The first tests call
// the functions that choose a transition's start and end, the offset of each step and the next
// dot, with no window involved. The others open a window, build the strip and play transitions
// through a SlideAnimator, whose step images land in the window's image cache, where the tests
// find them by name. The strip has to be built before a transition is played, as each step is a
// cut from it.
constexpr int kWidth = ui::kSlideWidth;
constexpr int kHeight = ui::kSlideHeight;

// The key is 10 * from + to, and column N - 2 holds the span. A transition between the first and
// last slide can use the copy of slide 1 at the strip's end: with N = 3, 3 -> 1 runs from 2 to 3
// rather than back to 0, and with N = 4, 1 -> 4 starts on the copy at 4 and moves back to 3.
TEST(SlideAnimator, TransitionPositionsForTwoToFiveSlides) {
  // key -> (start, end) in slide widths for N = 2, 3, 4, 5.
  const std::map<int, std::vector<ui::SlideSpan>> table = {
      {12, {{0, 1}, {0, 1}, {0, 1}, {0, 1}}}, {13, {{0, 2}, {0, 2}, {0, 2}, {0, 2}}},
      {14, {{0, 3}, {0, 3}, {4, 3}, {0, 3}}}, {15, {{0, 4}, {0, 4}, {0, 4}, {5, 4}}},
      {21, {{1, 2}, {1, 0}, {1, 0}, {1, 0}}}, {23, {{1, 2}, {1, 2}, {1, 2}, {1, 2}}},
      {24, {{1, 3}, {1, 3}, {1, 3}, {1, 3}}}, {25, {{1, 4}, {1, 4}, {1, 4}, {1, 4}}},
      {31, {{2, 0}, {2, 3}, {2, 0}, {2, 0}}}, {32, {{2, 1}, {2, 1}, {2, 1}, {2, 1}}},
      {34, {{2, 3}, {2, 3}, {2, 3}, {2, 3}}}, {35, {{2, 4}, {2, 4}, {2, 4}, {2, 4}}},
      {41, {{3, 0}, {3, 0}, {3, 4}, {3, 0}}}, {42, {{3, 1}, {3, 1}, {3, 1}, {3, 1}}},
      {43, {{3, 2}, {3, 2}, {3, 2}, {3, 2}}}, {45, {{3, 4}, {3, 4}, {3, 4}, {3, 4}}},
      {51, {{4, 0}, {4, 0}, {4, 0}, {4, 5}}}, {52, {{4, 1}, {4, 1}, {4, 1}, {4, 1}}},
      {53, {{4, 2}, {4, 2}, {4, 2}, {4, 2}}}, {54, {{4, 3}, {4, 3}, {4, 3}, {4, 3}}},
  };
  for (int n = 2; n <= 5; ++n) {
    // Goes past both ends, so 0, 6 and 7 must give no span, and neither may a slide paired with
    // itself. Slides above N do give one: 4 -> 5 is (3, 4) even for N = 2, so the function leaves
    // it to its caller to pass slides that exist.
    for (int from = 0; from <= 7; ++from) {
      for (int to = 0; to <= 7; ++to) {
        SCOPED_TRACE(testing::Message() << "N " << n << ", " << from << " -> " << to);
        std::optional<ui::SlideSpan> span = ui::SlideTransitionSpan(from, to, n);
        auto row = table.find(10 * from + to);
        if (row == table.end() || from == 0 || to == 0) {
          EXPECT_FALSE(span.has_value());
        } else {
          ASSERT_TRUE(span.has_value());
          EXPECT_EQ(*span, row->second[static_cast<size_t>(n - 2)]);
        }
      }
    }
  }
}

// The distance is divided by 25 in whole numbers first and then multiplied by the step. From 1300
// to 0 that is -52 a step, so step 10 is at 1300 - 520 = 780. Step 25 reaches the end exactly when
// the distance divides by 25; 640 doesn't, and stops 15 short in either direction.
TEST(SlideAnimator, StepOffsets) {
  const struct {
    int start, end, step, expected;
  } cases[] = {
      {0, kWidth, 1, 26},
      {0, kWidth, 13, 338},
      {0, kWidth, 25, kWidth},
      {2 * kWidth, kWidth, 1, 1274},
      {2 * kWidth, kWidth, 25, kWidth},
      {4 * kWidth, 3 * kWidth, 25, 3 * kWidth},
      {kWidth, 4 * kWidth, 25, 4 * kWidth},
      {2 * kWidth, 0, 10, 780},
      {0, 640, 25, 625},  // 640 / 25 -> 25
      {640, 0, 25, 15},   // -640 / 25 -> -25, truncated toward zero
      {0, 0, 7, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::SlideStepOffset(c.start, c.end, c.step), c.expected)
        << c.start << " -> " << c.end << " step " << c.step;
  // The name is the pair's key followed by the step in two digits. The leading zero keeps all
  // names four characters long.
  EXPECT_EQ(ui::SlideStepImageName(12, 3), "1203");
  EXPECT_EQ(ui::SlideStepImageName(54, 25), "5425");
}

// The rows with 6 dots show the upper limit: after dot 5 comes dot 1 however many there are. A
// current dot of 0 leads to dot 1.
TEST(SlideAnimator, NextDot) {
  const struct {
    int current, dots, expected;
  } cases[] = {{1, 3, 2}, {2, 3, 3}, {3, 3, 1}, {4, 5, 5}, {5, 5, 1},
               {4, 6, 5}, {5, 6, 1}, {1, 1, 1}, {0, 3, 1}, {2, 2, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(ui::NextSlideDot(c.current, c.dots), c.expected) << c.current << " of " << c.dots;
}

// Members are destroyed in reverse order, so the animator goes before the window it was built on;
// keep the window declared first. The host is a plain pointer to a control found in that window
// and is of no use once the window is gone.
struct ProductShow {
  std::unique_ptr<ui_test::SlideWindow> window;
  kit::Control* host = nullptr;
  std::unique_ptr<ui::SlideAnimator> animator;
};

// On failure it returns early with a null animator, so a test needs to check just that one member
// before it uses the others.
ProductShow StartProductShow(std::chrono::milliseconds interval) {
  ProductShow show;
  show.window = ui_test::OpenProductRunningPage();
  if (!show.window) return show;
  show.host = show.window->FindControl("image_play");
  if (show.host == nullptr) return show;
  ui::SlideAnimatorSetup setup;
  setup.host = show.host;
  setup.hostRect = show.window->HostRect();
  setup.frameCount = ui::CountSlideFrames(show.window->GetPaintManager().Images());
  setup.stepInterval = interval;
  show.animator = std::make_unique<ui::SlideAnimator>(*show.window, setup);
  // The strip comes first: building it is what puts the first-frame image into the cache, and the
  // next line makes that image the host's background.
  show.animator->BuildStrip();
  show.host->SetBkImage(std::string(ui::kFirstFrameImage));
  return show;
}

TEST(SlideAnimator, StepImagesAreCutFromTheStripOnce) {
  ProductShow show = StartProductShow(std::chrono::milliseconds(1));
  ASSERT_NE(show.animator, nullptr);
  kit::ImageCache& images = show.window->GetPaintManager().Images();
  cairo_surface_t* strip = images.Find(ui::kSlideStripImage);
  ASSERT_NE(strip, nullptr);

  // Slide 3 starts at 2 widths and slide 2 lies at 1, so step i is cut at 2 * 650 - 26 * i: 1274
  // for step 1 and 650, slide 2 itself, for step 25.
  ASSERT_EQ(show.animator->Transition(3, 2), ui::kSlideSteps);
  std::vector<cairo_surface_t*> steps;
  for (int i = 1; i <= ui::kSlideSteps; ++i) {
    SCOPED_TRACE(i);
    cairo_surface_t* step = images.Find(ui::SlideStepImageName(32, i));
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(step), kWidth);
    EXPECT_EQ(cairo_image_surface_get_height(step), kHeight);
    EXPECT_TRUE(ui_test::SameRegion(step, 0, 0, strip, 2 * kWidth - 26 * i, 0, kWidth, kHeight));
    steps.push_back(step);
  }
  // The opposite direction has names of its own, and playing 3 -> 2 must not create them.
  EXPECT_EQ(images.Find(ui::SlideStepImageName(23, 1)), nullptr);

  const size_t count = images.Count();
  ASSERT_EQ(show.animator->Transition(3, 2), ui::kSlideSteps);
  EXPECT_EQ(images.Count(), count);
  // An equal count would not reveal an image replaced under the same name, so the surfaces are
  // compared as well.
  for (int i = 1; i <= ui::kSlideSteps; ++i)
    EXPECT_EQ(images.Find(ui::SlideStepImageName(32, i)), steps[static_cast<size_t>(i - 1)]) << i;
}

TEST(SlideAnimator, StepsKeepTheirInterval) {
  const auto interval = std::chrono::milliseconds(8);
  ProductShow show = StartProductShow(interval);
  ASSERT_NE(show.animator, nullptr);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(show.animator->Transition(1, 2), ui::kSlideSteps);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // 25 steps have 24 pauses between them, at least 192 ms here. There is no upper limit, so a busy
  // machine doesn't fail the test.
  EXPECT_GE(elapsed, (ui::kSlideSteps - 1) * interval);
}

TEST(SlideAnimator, NoTransitionWithOneSlideOrWhenDisabled) {
  vqtest::Sandbox box;
  ui_test::WriteFolderSkin(box.Path("skin-root"),
                           ui_test::FolderSkin{ui_test::DistinctPictures(1), {}});
  auto w = ui_test::OpenFolderSkinWindow();
  ASSERT_NE(w, nullptr);
  kit::ImageCache& images = w->GetPaintManager().Images();
  kit::Control* host = w->FindControl("image_play");
  ASSERT_NE(host, nullptr);
  ui::SlideAnimatorSetup setup;
  setup.host = host;
  setup.hostRect = w->HostRect();
  setup.frameCount = ui::CountSlideFrames(images);
  ASSERT_EQ(setup.frameCount, 1);
  ui::SlideAnimator one(*w, setup);
  EXPECT_EQ(one.BuildStrip(), 1);
  const std::string before = host->GetBkImage();
  // The result is the number of steps played. With a single picture even the pairs that have a
  // span in the table must return 0 and leave the host's background alone.
  for (int to : {2, 3, 1}) EXPECT_EQ(one.Transition(1, to), 0) << to;
  EXPECT_EQ(images.Find(ui::SlideStepImageName(12, 1)), nullptr);
  EXPECT_EQ(host->GetBkImage(), before);

  ProductShow show = StartProductShow(std::chrono::milliseconds(1));
  ASSERT_NE(show.animator, nullptr);
  show.animator->SetEnabled(false);
  EXPECT_EQ(show.animator->Transition(1, 2), 0);
  EXPECT_EQ(show.window->GetPaintManager().Images().Find(ui::SlideStepImageName(12, 1)), nullptr);
  // Enabled again so that the two zeros below come from the slide pair, which has no span, and not
  // from the switch.
  show.animator->SetEnabled(true);
  EXPECT_EQ(show.animator->Transition(2, 2), 0);
  EXPECT_EQ(show.animator->Transition(1, 6), 0);
}

TEST(SlideAnimator, LastStepShowsTheTargetSlideInTheWindow) {
  ProductShow show = StartProductShow(std::chrono::milliseconds(1));
  ASSERT_NE(show.animator, nullptr);
  ui_test::SlideWindow& w = *show.window;
  kit::ImageCache& images = w.GetPaintManager().Images();
  cairo_surface_t* strip = images.Find(ui::kSlideStripImage);
  ASSERT_NE(strip, nullptr);
  const kit::Rect host = w.HostRect();
  ASSERT_FALSE(host.Empty());
  // The selected dot sits on the slide host.
  kit::Control* dot = w.FindControl("image_play_option1");
  ASSERT_NE(dot, nullptr);
  const kit::Point dotMiddle = dot->GetPos().Center();
  ASSERT_TRUE(host.Contains(dotMiddle));

  // Each target slide, cut from the strip here, shown as the host's background the way the
  // window shows it: the window after the transition must look exactly like that.
  const struct {
    // The six rows are all ordered pairs of three slides, and each starts on the slide where the
    // one before ended. 3 -> 1 ends on the copy at 3 widths but is compared with slide 1 at 0, so
    // the two must look the same.
    int from, to, slideAt;  // slide width units in the strip
  } cases[] = {{1, 2, 1}, {2, 3, 2}, {3, 1, 0}, {1, 3, 2}, {3, 2, 1}, {2, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    const int paintsBefore = w.paints;
    ASSERT_EQ(show.animator->Transition(c.from, c.to), ui::kSlideSteps);
    // At least one paint for each step, counted before Render is called; painting just the final
    // state would fail here.
    EXPECT_GE(w.paints - paintsBefore, ui::kSlideSteps) << "a step was not painted at once";
    cairo_surface_t* shown = w.Render();

    cairo_surface_t* target = ui_test::Cut(strip, c.slideAt * kWidth, kWidth, kHeight);
    images.Add("test-target", target);
    const std::string current = show.host->GetBkImage();
    show.host->SetBkImage("test-target");
    cairo_surface_t* expected = w.Render();
    // Puts back the background that the transition left, so the next row doesn't start from the
    // test's own picture.
    show.host->SetBkImage(current);

    EXPECT_TRUE(ui_test::SameRegion(shown, host.left, host.top, expected, host.left, host.top,
                                    host.Width(), host.Height()));
    // The dot is drawn over the slide.
    EXPECT_NE(ui_test::PixelAt(shown, dotMiddle.x, dotMiddle.y),
              ui_test::PixelAt(target, dotMiddle.x - host.left, dotMiddle.y - host.top));
    cairo_surface_destroy(expected);
    cairo_surface_destroy(target);
    cairo_surface_destroy(shown);
  }
  // The slides differ, so the comparison above tells them apart.
  EXPECT_FALSE(ui_test::SameRegion(strip, 0, 0, strip, kWidth, 0, kWidth, kHeight));
  EXPECT_FALSE(ui_test::SameRegion(strip, kWidth, 0, strip, 2 * kWidth, 0, kWidth, kHeight));
}

}  // namespace
