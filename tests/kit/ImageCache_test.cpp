// The per-window image cache: archive paths in either separator style, registered images,
// missing and broken images, image references, and nine-slice drawing of sprite parts.
#include <cairo.h>
#include <gtest/gtest.h>

#include "KitTestSupport.h"
#include "kit/ImageCache.h"
#include "kit/Painter.h"
#include "kit/Resources.h"
#include "kit/SkinArchive.h"

using kit_test::Pixel;

class ImageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test::RegisterSampleSkin();
    cache_ = std::make_unique<kit::ImageCache>(kit::Resources::Zip(kit_test::kSkinId), "skin");
  }
  std::unique_ptr<kit::ImageCache> cache_;
};

TEST_F(ImageCacheTest, ArchivePathsInEitherFormFindOneImage) {
  cairo_surface_t* a = cache_->Get("skin\\anima\\1.png");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(cache_->Get("skin/anima/1.png"), a);
  EXPECT_EQ(cache_->Get("SKIN/Anima/1.PNG"), a);
  EXPECT_EQ(cache_->Get("anima/1.png"), a);  // below the skin folder
  EXPECT_EQ(cairo_image_surface_get_width(a), 120);
  EXPECT_EQ(cairo_image_surface_get_height(a), 60);
  EXPECT_EQ(Pixel(a, 2, 2), 0xFF8E44ADu);
}

TEST_F(ImageCacheTest, MissingAndBrokenImagesAreNullAndLoggedOnce) {
  kit_test::LogRecorder log;
  EXPECT_EQ(cache_->Get("skin/anima/3.png"), nullptr);
  EXPECT_EQ(cache_->Get("skin\\anima\\3.png"), nullptr);
  EXPECT_EQ(cache_->Get("skin/broken.png"), nullptr);
  EXPECT_EQ(cache_->Get(""), nullptr);
  int missing = 0;
  for (const auto& l : log.Lines()) missing += l.find("anima/3.png") != std::string::npos;
  EXPECT_EQ(missing, 1);
  EXPECT_TRUE(log.Contains("Image does not decode: skin/broken.png"));
}

TEST_F(ImageCacheTest, CodeRegistersReplacesAndRemovesImages) {
  EXPECT_EQ(cache_->Find("Merge"), nullptr);
  cairo_surface_t* strip = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 30, 10);
  cache_->Add("Merge", strip);
  cairo_surface_destroy(strip);  // the cache keeps its own reference
  ASSERT_NE(cache_->Find("merge"), nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(cache_->Get("Merge")), 30);
  cairo_surface_t* other = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 7, 7);
  cache_->Add("Merge", other);
  cairo_surface_destroy(other);
  EXPECT_EQ(cairo_image_surface_get_width(cache_->Find("Merge")), 7);
  // A registered name hides an archive image of the same name.
  cairo_surface_t* logo = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 3);
  cache_->Add("skin/logo.png", logo);
  cairo_surface_destroy(logo);
  EXPECT_EQ(cairo_image_surface_get_width(cache_->Get("skin\\logo.png")), 3);
  cache_->Remove("skin/logo.png");
  EXPECT_EQ(cairo_image_surface_get_width(cache_->Get("skin\\logo.png")),
            32);  // back from the archive
  // Find never loads.
  EXPECT_EQ(cache_->Find("skin/dot.png"), nullptr);
}

TEST(ImageSpecTest, ParsesBareNamesAndQuotedProperties) {
  kit::ImageSpec bare = kit::ImageSpec::Parse(" skin\\bg.png ");
  EXPECT_EQ(bare.file, "skin\\bg.png");
  EXPECT_FALSE(bare.source.has_value());
  kit::ImageSpec full = kit::ImageSpec::Parse(
      "file='skin/btn.png' source='40,0,80,20' corner='4,4,4,4' dest='1,2,3,4' fade='128'");
  EXPECT_EQ(full.file, "skin/btn.png");
  EXPECT_EQ(*full.source, (kit::Rect{40, 0, 80, 20}));
  EXPECT_EQ(full.corner, (kit::Rect{4, 4, 4, 4}));
  EXPECT_EQ(*full.dest, (kit::Rect{1, 2, 3, 4}));
  EXPECT_EQ(full.fade, 128);
  kit::ImageSpec broken = kit::ImageSpec::Parse("file='unterminated source='1");
  EXPECT_TRUE(broken.source == std::nullopt);
}

TEST(ImageDecodeTest, DecodesPngBytesAndRejectsOthers) {
  EXPECT_EQ(kit::ImageCache::Decode(""), nullptr);
  EXPECT_EQ(kit::ImageCache::Decode("GIF89a but not really"), nullptr);
  kit_test::RegisterSampleSkin();
  auto archive = kit::Resources::Zip(kit_test::kSkinId);
  auto bytes = archive->Read("skin/logo.png");
  ASSERT_TRUE(bytes.has_value());
  cairo_surface_t* s = kit::ImageCache::Decode(*bytes);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Pixel(s, 0, 0) >> 24, 0u);  // transparent corner of the round logo
  EXPECT_EQ(Pixel(s, 3, 16), 0xFFFF8800u);
  // A PNG cut inside its header gives no image; one cut in its pixel data may give what was
  // there, at the full size; neither crashes.
  EXPECT_EQ(kit::ImageCache::Decode(bytes->substr(0, 20)), nullptr);
  if (cairo_surface_t* part = kit::ImageCache::Decode(bytes->substr(0, bytes->size() / 2))) {
    EXPECT_EQ(cairo_image_surface_get_width(part), 32);
    cairo_surface_destroy(part);
  }
  cairo_surface_destroy(s);
}

TEST_F(ImageCacheTest, NineSliceKeepsCornersAndStretchesTheMiddle) {
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 60);
  cairo_t* cr = cairo_create(target);
  // The hot part of the button sprite (40x20, 4 px frame) into 200x60.
  kit::paint::DrawImage(
      cr, *cache_, kit::Rect{0, 0, 200, 60},
      kit::ImageSpec::Parse("file='skin/btn.png' source='40,0,80,20' corner='4,4,4,4'"));
  cairo_destroy(cr);
  const uint32_t frame = 0xFF21702A, fill = 0xFF3FAE49;
  EXPECT_EQ(Pixel(target, 0, 0), frame);
  EXPECT_EQ(Pixel(target, 3, 30), frame);  // left edge stays 4 px wide
  EXPECT_EQ(Pixel(target, 4, 30), fill);
  EXPECT_EQ(Pixel(target, 196, 30), frame);  // right edge
  EXPECT_EQ(Pixel(target, 195, 30), fill);
  EXPECT_EQ(Pixel(target, 100, 3), frame);  // top edge
  EXPECT_EQ(Pixel(target, 100, 4), fill);
  EXPECT_EQ(Pixel(target, 100, 56), frame);  // bottom edge
  EXPECT_EQ(Pixel(target, 100, 55), fill);
  cairo_surface_destroy(target);
}

TEST_F(ImageCacheTest, DestinationRectangleAndFade) {
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 50, 50);
  cairo_t* cr = cairo_create(target);
  kit::paint::DrawImage(
      cr, *cache_, kit::Rect{10, 10, 50, 50},
      kit::ImageSpec::Parse("file='skin/progress_fg.png' dest='5,5,15,15' fade='128'"));
  cairo_destroy(cr);
  EXPECT_EQ(Pixel(target, 14, 14) >> 24, 0u);  // outside dest
  uint32_t p = Pixel(target, 20, 20);
  EXPECT_NEAR(static_cast<int>(p >> 24), 128, 2);
  EXPECT_EQ(Pixel(target, 26, 26) >> 24, 0u);
  cairo_surface_destroy(target);
}
