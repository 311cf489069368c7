// High-resolution renderings: a window drawn at 2 device pixels per layout pixel is its 1x
// layout at twice the size, its text is drawn at the higher resolution (sharp edges, not an
// enlarged 1x picture), and pictures come from their @2x variants where the skin has them.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "KitTestSupport.h"
#include "kit/ImageCache.h"
#include "kit/Resources.h"

using kit::Rect;
using kit_test::Distance;
using kit_test::Pixel;

namespace {

class ScaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test::RegisterSampleSkin();
    ASSERT_TRUE(w_.CreateDefault());
    w_.ShowWindow();
  }
  Rect Pos(const char* name) {
    w_.GetPaintManager().LayoutIfNeeded();
    return w_.FindControl(name)->GetPos();
  }
  kit_test::RecordingWindow w_{"scale.xml"};
};

// The share of a text's ink pixels that are edge pixels (neither paper nor full ink): crisp
// text drawn at twice the resolution has half as many edge pixels per ink pixel as at 1x, a
// 1x picture enlarged has at least as many.
double EdgeShare(cairo_surface_t* s, const Rect& r) {
  int ink = 0, edge = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const int d = Distance(Pixel(s, x, y), 0xFFFFFFFFu);
      if (d <= 24) continue;
      ++ink;
      if (d < 231) ++edge;
    }
  return ink == 0 ? 1.0 : static_cast<double>(edge) / ink;
}

// The mean of the 2x2 block of `s` that covers 1x pixel (x, y), as 0xAARRGGBB.
uint32_t BlockMean(cairo_surface_t* s, int x, int y) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    unsigned sum = 0;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) sum += (Pixel(s, 2 * x + dx, 2 * y + dy) >> shift) & 0xFF;
    out |= ((sum + 2) / 4) << shift;
  }
  return out;
}

}  // namespace

TEST(HighResolutionNames, VariantNameGoesBeforeTheExtension) {
  const struct {
    const char* name;
    const char* variant;
  } kNames[] = {
      {"skin/logo.png", "skin/logo@2x.png"},
      {"skin\\anima\\1.png", "skin\\anima\\1@2x.png"},
      {"logo", "logo@2x"},
      {"skin.d/logo", "skin.d/logo@2x"},
  };
  for (const auto& n : kNames) EXPECT_EQ(kit::ImageCache::HighResolutionName(n.name), n.variant);
}

TEST(HighResolutionNames, VariantChosenAboveScaleOneOnlyWhenTheSkinHasIt) {
  kit_test::RegisterSampleSkin();
  kit::ImageCache cache(kit::Resources::Zip(kit_test::kSkinId), "skin");
  kit_test::LogRecorder log;
  const struct {
    const char* name;
    double scale;
    int pixels_per_unit;
    int width;
  } kCases[] = {
      {"skin\\sharp.png", 1.0, 1, 10}, {"skin\\sharp.png", 1.5, 2, 20},
      {"skin/sharp.png", 2.0, 2, 20},  {"sharp.png", 2.0, 2, 20},
      {"skin/logo.png", 2.0, 1, 32},  // no variant: the 1x picture
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.scale));
    int pixels_per_unit = 0;
    cairo_surface_t* s = cache.GetForScale(c.name, c.scale, &pixels_per_unit);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(pixels_per_unit, c.pixels_per_unit);
    EXPECT_EQ(cairo_image_surface_get_width(s), c.width);
  }
  EXPECT_FALSE(log.Contains("logo@2x"));  // a missing variant is no problem of the skin
  // A picture code registered has no variant, even under an archive picture's name.
  cairo_surface_t* own = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
  cache.Add("skin/sharp.png", own);
  cairo_surface_destroy(own);
  int pixels_per_unit = 0;
  EXPECT_EQ(cache.GetForScale("skin/sharp.png", 2.0, &pixels_per_unit),
            cache.Find("skin/sharp.png"));
  EXPECT_EQ(pixels_per_unit, 1);
}

TEST_F(ScaleTest, TwiceTheScaleIsTheSameLayoutAtTwiceTheSize) {
  cairo_surface_t* one = w_.Render(1.0);
  const Rect a = Pos("box_a"), b = Pos("box_b"), sharp = Pos("sharp"), words = Pos("words");
  cairo_surface_t* two = w_.Render(2.0);
  // The layout does not change with the scale.
  EXPECT_EQ(Pos("box_a"), a);
  EXPECT_EQ(Pos("words"), words);
  ASSERT_EQ(cairo_image_surface_get_width(two), 2 * cairo_image_surface_get_width(one));
  ASSERT_EQ(cairo_image_surface_get_height(two), 2 * cairo_image_surface_get_height(one));

  // Each box covers exactly twice its rectangle: its corners inside, the pixels beyond outside.
  const struct {
    Rect r;
    uint32_t color;
  } kBoxes[] = {{a, 0xFF2E7DDBu}, {b, 0xFFC0392Bu}};
  for (const auto& box : kBoxes) {
    const Rect r{2 * box.r.left, 2 * box.r.top, 2 * box.r.right, 2 * box.r.bottom};
    SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top));
    EXPECT_EQ(Pixel(two, r.left, r.top), box.color);
    EXPECT_EQ(Pixel(two, r.right - 1, r.bottom - 1), box.color);
    EXPECT_NE(Pixel(two, r.left - 1, r.top), box.color);
    EXPECT_NE(Pixel(two, r.right, r.bottom - 1), box.color);
    EXPECT_NE(Pixel(two, r.left, r.bottom), box.color);
  }

  // Reduced to 1x again, the 2x picture is the 1x one (text differs only along its edges;
  // the picture with an @2x variant is another picture on purpose).
  int different = 0;
  for (int y = 0; y < cairo_image_surface_get_height(one); ++y)
    for (int x = 0; x < cairo_image_surface_get_width(one); ++x) {
      const kit::Point p{x, y};
      if (sharp.Contains(p) || words.Contains(p)) continue;
      different += Distance(BlockMean(two, x, y), Pixel(one, x, y)) > 8;
    }
  EXPECT_EQ(different, 0);
  cairo_surface_destroy(one);
  cairo_surface_destroy(two);
}

TEST_F(ScaleTest, TextIsDrawnAtTheDeviceResolution) {
  cairo_surface_t* one = w_.Render(1.0);
  cairo_surface_t* two = w_.Render(2.0);
  const Rect words = Pos("words");
  const Rect twice{2 * words.left, 2 * words.top, 2 * words.right, 2 * words.bottom};
  // The 1x picture enlarged, for comparison: what a window that ignored the scale would show.
  cairo_surface_t* enlarged = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(two), cairo_image_surface_get_height(two));
  cairo_t* cr = cairo_create(enlarged);
  cairo_scale(cr, 2, 2);
  cairo_set_source_surface(cr, one, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_paint(cr);
  cairo_destroy(cr);

  const double at_one = EdgeShare(one, words);
  const double at_two = EdgeShare(two, twice);
  const double blurred = EdgeShare(enlarged, twice);
  EXPECT_LT(at_two, 0.75 * at_one) << at_one << " " << at_two;
  EXPECT_LT(at_two, 0.6 * blurred) << blurred << " " << at_two;
  cairo_surface_destroy(enlarged);
  cairo_surface_destroy(one);
  cairo_surface_destroy(two);
}

TEST_F(ScaleTest, PicturesComeFromTheirHighResolutionVariant) {
  const Rect r = Pos("sharp");
  const struct {
    double scale;
    uint32_t top_left;      // the picture's top-left quarter
    uint32_t bottom_right;  // its bottom-right quarter
  } kCases[] = {
      {1.0, 0xFFFF0000u, 0xFFFF0000u},  // the 1x picture: red
      {2.0, 0xFF0000FFu, 0xFF00C000u},  // the @2x variant: blue quarter, green elsewhere
      {1.5, 0xFF0000FFu, 0xFF00C000u},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.scale);
    cairo_surface_t* s = w_.Render(c.scale);
    auto at = [&](double x, double y) {
      return Pixel(s, static_cast<int>(std::floor(x * c.scale)),
                   static_cast<int>(std::floor(y * c.scale)));
    };
    EXPECT_EQ(at(r.left + 1.5, r.top + 1.5), c.top_left);
    EXPECT_EQ(at(r.right - 1.5, r.bottom - 1.5), c.bottom_right);
    cairo_surface_destroy(s);
  }
}
