// The slide strip: how many slide pictures a skin has, the captions read from the window, the
// strip's layout (slide i at (i-1) widths, slide 1 again at the end) and the captions drawn on
// the slides, on small drawn skins and on the product skin.
#include "ui/SlideStrip.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SlideTestSupport.h"
#include "kit/ImageCache.h"
#include "kit/SkinArchive.h"
#include "tests/support/Sandbox.h"
#include "ui/UiLanguage.h"

namespace {

using ui_test::FolderSkin;

// Checks how the slide strip is put together from a skin's pictures and captions. Most tests write
// a small skin folder with known pictures and labels, open a window on it, read the captions and
// build the strip into the window's image cache; the product skin is checked in the same way.
// Strip and first frame are then fetched from the cache by name and compared pixel by pixel with
// the bare pictures. A cache that already holds both images is not built into again, so a test
// that wants another strip opens a new window.
constexpr int kWidth = ui::kSlideWidth;
constexpr int kHeight = ui::kSlideHeight;
// Left, top, right, bottom within one slide: 30 pixels free at either side and 100 rows, from 40
// to 140. For slide i it is moved right by (i - 1) widths.
const kit::Rect kMainCaption{30, 40, kWidth - 30, 140};
// 178 by 65 pixels, lying inside the main rectangle, so a slide carrying both captions could draw
// one over the other. The drawing test therefore fills just one of them on each slide.
const kit::Rect kExtraCaption{194, 40, 194 + 178, 40 + 65};

// The default colour is the one SlideCaptionColor gives for 0.
ui::SlideStripStyle Style(uint32_t color = 0xFF4A4A4A) {
  ui::SlideStripStyle style;
  style.face = ui::SlideCaptionFace(ui::UILANG_ENGLISH);
  style.color = color;
  return style;
}

TEST(SlideStrip, CountsPicturesUpToTheFirstThatDoesNotLoad) {
  vqtest::Sandbox box;
  const std::string root = box.Path("skin-root");
  FolderSkin::Picture ok = ui_test::DistinctPictures(1)[0];
  FolderSkin::Picture broken = ok;
  broken.decodes = false;
  FolderSkin::Picture missing = ok;
  missing.exists = false;
  // The count ends at the first gap and doesn't go on behind it: with pictures 1, 2 and 4 present
  // it is 2, the same as when picture 3 exists but can't be decoded.
  const struct {
    const char* name;
    std::vector<FolderSkin::Picture> pictures;
    int expected;
  } cases[] = {
      {"one picture", {ok}, 1},
      {"five pictures", {ok, ok, ok, ok, ok}, 5},
      {"no picture", {}, 0},
      {"gap after two", {ok, ok, missing, ok}, 2},
      {"third does not decode", {ok, ok, broken, ok}, 2},
      {"first missing", {missing, ok}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases write to the same folder, so each write has to clear away the pictures of the one
    // before: "no picture" comes right after five pictures and must count 0.
    ui_test::WriteFolderSkin(root, FolderSkin{c.pictures, {}});
    // A new cache for each case, so that no picture loaded for an earlier case can answer for a
    // file that is now missing.
    kit::ImageCache images(kit::SkinArchive::FromFolder(root), "skin");
    EXPECT_EQ(ui::CountSlideFrames(images), c.expected);
  }

  auto product = ui_test::OpenProductRunningPage();
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(ui::CountSlideFrames(product->GetPaintManager().Images()), 3);
}

TEST(SlideStrip, CaptionsAreReadUntilNeitherLabelExists) {
  vqtest::Sandbox box;
  // Number 2 has just a main label and number 3 just an extra one, and reading goes on past both.
  // Number 4 has neither, which ends it, so the label numbered 5 is not read.
  ui_test::WriteFolderSkin(box.Path("skin-root"),
                           FolderSkin{ui_test::DistinctPictures(1),
                                      {{"anima_text_1", "one"},
                                       {"anima_text_extra_1", "extra one"},
                                       {"anima_text_2", "two"},
                                       {"anima_text_extra_3", "extra three"},
                                       {"anima_text_5", "five, after the gap"}}});
  auto w = ui_test::OpenFolderSkinWindow();
  ASSERT_NE(w, nullptr);
  ui::SlideCaptions captions = ui::ReadSlideCaptions(*w);
  EXPECT_EQ(captions.main, (std::vector<std::string>{"one", "two"}));
  // A missing label leaves no empty entry: the text of extra label 3 is second in the list. The
  // place in the list is therefore the slide number only while no label is left out.
  EXPECT_EQ(captions.extra, (std::vector<std::string>{"extra one", "extra three"}));
}

TEST(SlideStrip, SlidesSitSideBySideWithSlideOneRepeated) {
  vqtest::Sandbox box;
  const struct {
    int count;
    // Equal to the count from two slides on. For a single slide it is 3, while the strip is just 2
    // widths long, so the copy has no room and the second width stays transparent.
    int copyAt;  // slide width units
  } cases[] = {{1, 3}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(ui::SlideCopyIndex(c.count), c.copyAt);
    ui_test::WriteFolderSkin(box.Path("skin-root"),
                             FolderSkin{ui_test::DistinctPictures(c.count), {}});
    auto w = ui_test::OpenFolderSkinWindow();
    ASSERT_NE(w, nullptr);
    kit::ImageCache& images = w->GetPaintManager().Images();
    ASSERT_EQ(ui::BuildSlideStrip(images, c.count, ui::ReadSlideCaptions(*w), Style()), c.count);
    cairo_surface_t* strip = images.Find(ui::kSlideStripImage);
    cairo_surface_t* first = images.Find(ui::kFirstFrameImage);
    ASSERT_NE(strip, nullptr);
    ASSERT_NE(first, nullptr);
    // One width for each slide and one more for the copy of slide 1.
    EXPECT_EQ(cairo_image_surface_get_width(strip), (c.count + 1) * kWidth);
    EXPECT_EQ(cairo_image_surface_get_height(strip), kHeight);
    EXPECT_EQ(cairo_image_surface_get_width(first), kWidth);
    EXPECT_EQ(cairo_image_surface_get_height(first), kHeight);
    for (int i = 1; i <= c.count; ++i) {
      // The skins here have no caption labels, so each slide must match its picture over the whole
      // area.
      cairo_surface_t* picture = images.Get(ui::SlidePictureName(i));
      EXPECT_TRUE(ui_test::SameRegion(strip, (i - 1) * kWidth, 0, picture, 0, 0, kWidth, kHeight))
          << "slide " << i;
    }
    EXPECT_TRUE(ui_test::SameRegion(first, 0, 0, images.Get(ui::SlidePictureName(1)), 0, 0, kWidth,
                                    kHeight));
    if (c.copyAt <= c.count)
      EXPECT_TRUE(ui_test::SameRegion(strip, c.copyAt * kWidth, 0, first, 0, 0, kWidth, kHeight));
    else  // the copy falls beyond the strip; the last slide width stays empty
      EXPECT_TRUE(ui_test::TransparentRegion(
          strip, kit::Rect{c.count * kWidth, 0, (c.count + 1) * kWidth, kHeight}));
  }
}

TEST(SlideStrip, RegisteredImagesAreNotBuiltAgain) {
  vqtest::Sandbox box;
  ui_test::WriteFolderSkin(box.Path("skin-root"), FolderSkin{ui_test::DistinctPictures(2), {}});
  auto w = ui_test::OpenFolderSkinWindow();
  ASSERT_NE(w, nullptr);
  kit::ImageCache& images = w->GetPaintManager().Images();
  ASSERT_EQ(ui::BuildSlideStrip(images, 2, {}, Style()), 2);
  cairo_surface_t* strip = images.Find(ui::kSlideStripImage);
  cairo_surface_t* first = images.Find(ui::kFirstFrameImage);
  size_t count = images.Count();
  // The second call returns 0, the number of slides built, and the new caption has no effect.
  // Changed captions therefore need a cache without these images.
  EXPECT_EQ(ui::BuildSlideStrip(images, 2, {{"new caption"}, {}}, Style()), 0);
  EXPECT_EQ(images.Find(ui::kSlideStripImage), strip);
  EXPECT_EQ(images.Find(ui::kFirstFrameImage), first);
  EXPECT_EQ(images.Count(), count);
}

TEST(SlideStrip, CaptionsAreDrawnInTheirPlaces) {
  vqtest::Sandbox box;
  // The empty texts are there on purpose: a label left out would move the later captions of its
  // kind up to an earlier slide, so "Extra" would land on slide 1 instead of 3.
  ui_test::WriteFolderSkin(box.Path("skin-root"),
                           FolderSkin{ui_test::DistinctPictures(3),
                                      {{"anima_text_1", "Alpha{n}Beta {n} Gamma"},
                                       {"anima_text_extra_1", ""},
                                       {"anima_text_2", "Alpha Beta Gamma"},
                                       {"anima_text_extra_2", ""},
                                       {"anima_text_3", ""},
                                       {"anima_text_extra_3", "Extra"}}});
  for (const uint32_t color : {ui::SlideCaptionColor(0), ui::SlideCaptionColor(10)}) {
    SCOPED_TRACE(color);
    // A new window for each colour, because a strip already in the cache would keep the first
    // colour.
    auto w = ui_test::OpenFolderSkinWindow();
    ASSERT_NE(w, nullptr);
    kit::ImageCache& images = w->GetPaintManager().Images();
    ASSERT_EQ(ui::BuildSlideStrip(images, 3, ui::ReadSlideCaptions(*w), Style(color)), 3);
    cairo_surface_t* strip = images.Find(ui::kSlideStripImage);
    ASSERT_NE(strip, nullptr);
    // The picture without captions; what differs from it in the strip is caption ink.
    auto bare = [&](int i) { return images.Get(ui::SlidePictureName(i)); };
    const kit::Rect whole{0, 0, kWidth, kHeight};

    // Slide 1: two lines ("{n}" once replaced), top-aligned and centred in the main rectangle.
    kit::Rect twoLines = ui_test::InkBox(strip, whole, bare(1));
    ASSERT_FALSE(twoLines.Empty());
    // The intersection equals the ink box exactly when the box lies wholly inside the caption
    // rectangle.
    EXPECT_EQ(twoLines.Intersect(kMainCaption), twoLines) << "ink outside the caption rectangle";
    EXPECT_LT(twoLines.top, kMainCaption.top + 12);
    EXPECT_NEAR((twoLines.left + twoLines.right) / 2.0, kWidth / 2.0, 4);
    EXPECT_GT(ui_test::CountColor(strip, twoLines, color), 0) << "no pixel in the caption colour";

    // Slide 2: the words without a line break on one line, so less tall.
    kit::Rect oneLine =
        ui_test::InkBox(strip, kit::Rect{kWidth, 0, 2 * kWidth, kHeight}, bare(2), -kWidth);
    ASSERT_FALSE(oneLine.Empty());
    // Compares the two captions with each other and not with a fixed height, so it holds for
    // whichever font is found: 10 rows of ink for one line would require more than 15 for two.
    EXPECT_GT(twoLines.Height(), oneLine.Height() * 3 / 2);

    // Slide 3: no main caption; the extra caption is centred both ways in its rectangle.
    kit::Rect extra =
        ui_test::InkBox(strip, kit::Rect{2 * kWidth, 0, 3 * kWidth, kHeight}, bare(3), -2 * kWidth);
    ASSERT_FALSE(extra.Empty());
    // Back to positions within one slide, where the extra rectangle is given. Its centre is at 283
    // across and 72.5 down, and the ink may be 4 pixels off either way.
    extra = extra.Offset(-2 * kWidth, 0);
    EXPECT_EQ(extra.Intersect(kExtraCaption), extra) << "ink outside the extra rectangle";
    EXPECT_NEAR((extra.top + extra.bottom) / 2.0, (kExtraCaption.top + kExtraCaption.bottom) / 2.0,
                4);
    EXPECT_NEAR((extra.left + extra.right) / 2.0, (kExtraCaption.left + kExtraCaption.right) / 2.0,
                4);

    // "FirstFrame" is slide 1 with its captions.
    EXPECT_TRUE(
        ui_test::SameRegion(images.Find(ui::kFirstFrameImage), 0, 0, strip, 0, 0, kWidth, kHeight));
  }
}

TEST(SlideStrip, ProductSlidesCarryTheirCaptions) {
  auto w = ui_test::OpenProductRunningPage();
  ASSERT_NE(w, nullptr);
  kit::ImageCache& images = w->GetPaintManager().Images();
  ui::SlideCaptions captions = ui::ReadSlideCaptions(*w);
  // The product has five captions for three pictures. The strip takes its number of slides from
  // the count passed in, so the last two captions get no slide.
  ASSERT_EQ(captions.main.size(), 5u);
  EXPECT_TRUE(captions.extra.empty());
  ASSERT_EQ(ui::BuildSlideStrip(images, 3, captions, Style()), 3);
  cairo_surface_t* strip = images.Find(ui::kSlideStripImage);
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(strip), 4 * kWidth);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    cairo_surface_t* bare = images.Get(ui::SlidePictureName(i));
    const int x = (i - 1) * kWidth;
    // Looks just inside this slide's caption rectangle, with x both moving the rectangle into the
    // strip and, negated, leading back to the picture.
    kit::Rect ink = ui_test::InkBox(strip, kMainCaption.Offset(x, 0), bare, -x);
    EXPECT_FALSE(ink.Empty());
    // Every product caption has a line break: two lines of 15-pixel text.
    EXPECT_GT(ink.Height(), 26);
    // Below the captions the slide is the bare picture.
    EXPECT_TRUE(ui_test::SameRegion(strip, x, kMainCaption.bottom, bare, 0, kMainCaption.bottom,
                                    kWidth, kHeight - kMainCaption.bottom));
  }
  // Compared with slide 1 in the strip and not with the bare picture, so the copy must carry the
  // caption too. Without it the text would vanish or jump when a transition ends on the copy.
  EXPECT_TRUE(ui_test::SameRegion(strip, 3 * kWidth, 0, strip, 0, 0, kWidth, kHeight));
}

TEST(SlideStrip, CaptionFaceAndColour) {
  EXPECT_EQ(ui::SlideCaptionFace(ui::UILANG_JAPANESE), "Meiryo UI,sans-serif");
  EXPECT_EQ(ui::SlideCaptionFace(ui::UILANG_KOREAN), "batang,sans-serif");
  // The numbers just outside the languages, which run from 0 to 19, fall back to the general face
  // instead of reading beyond the list.
  EXPECT_EQ(ui::SlideCaptionFace(-1), "sans-serif");
  EXPECT_EQ(ui::SlideCaptionFace(20), "sans-serif");
  // Of the values tried, 10 gives white and its neighbour 11 the same dark grey as 0.
  EXPECT_EQ(ui::SlideCaptionColor(10), 0xFFFFFFFFu);
  EXPECT_EQ(ui::SlideCaptionColor(0), 0xFF4A4A4Au);
  EXPECT_EQ(ui::SlideCaptionColor(11), 0xFF4A4A4Au);
}

}  // namespace
