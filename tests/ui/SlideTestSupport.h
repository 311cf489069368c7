// Windows and pixels for the slide show tests: the product skin's main window on its running
// page, small folder skins with drawn slide pictures, and comparisons of image regions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/Geometry.h"
#include "kit/Messages.h"
#include "kit/WindowImplBase.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ui_test {

constexpr int kProductSkinId = 138;

// Registers the product skin archive under its resource id (once per process).
bool RegisterProductSkin();

// A window that counts its paints.
class SlideWindow : public kit::WindowImplBase {
 public:
  SlideWindow(kit::ResourceType type, std::string file) : type_(type), file_(std::move(file)) {}
  std::string GetWindowClassName() const override { return "SlideShowTest"; }
  std::string GetSkinFolder() override { return "skin\\"; }
  std::string GetSkinFile() override { return file_; }
  kit::ResourceType GetResourceType() const override { return type_; }
  int GetResourceID() const override { return kProductSkinId; }
  void OnPainted() override { ++paints; }

  // The slide host's place after the pending layout.
  kit::Rect HostRect();

  int paints = 0;

 private:
  kit::ResourceType type_;
  std::string file_;
};

// The product's main window with the English texts applied, 650 x 360, on its running page,
// shown (offscreen). Null when the skin does not load.
std::unique_ptr<SlideWindow> OpenProductRunningPage();

// A skin folder with `pictures.size()` slide pictures and a layout "slides.xml" (650 x 300)
// holding the slide host "image_play", two dots and hidden caption labels.
struct FolderSkin {
  // Per picture: the colours at its left and right edge (a horizontal gradient), whether its
  // file decodes and whether the file exists at all.
  struct Picture {
    uint32_t left = 0;
    uint32_t right = 0;
    bool decodes = true;
    bool exists = true;
  };
  std::vector<Picture> pictures;
  // Caption labels as "name" -> text, written in this order.
  std::vector<std::pair<std::string, std::string>> captions;
};
// Pictures that differ from each other: slide i has its own pair of edge colours.
std::vector<FolderSkin::Picture> DistinctPictures(int count);
// Writes the skin below `root` and makes `root` the file root of folder skins.
void WriteFolderSkin(const std::string& root, const FolderSkin& skin);
// A window on the folder skin written last (shown, offscreen). Null when it does not load.
std::unique_ptr<SlideWindow> OpenFolderSkinWindow();

// 0xAARRGGBB of a pixel (premultiplied as stored; every compared pixel is opaque or empty).
uint32_t PixelAt(cairo_surface_t* s, int x, int y);
// Whether the w x h region at (ax, ay) of a equals the one at (bx, by) of b, pixel for pixel.
// Parts outside a surface count as transparent.
bool SameRegion(cairo_surface_t* a, int ax, int ay, cairo_surface_t* b, int bx, int by, int w,
                int h);
// Whether every pixel of the region is fully transparent.
bool TransparentRegion(cairo_surface_t* s, const kit::Rect& r);
// The bounding box of the pixels of `r` where `drawn` (at r) differs from `bare` (at r shifted
// by the offset); empty when none do.
kit::Rect InkBox(cairo_surface_t* drawn, const kit::Rect& r, cairo_surface_t* bare, int bareDx = 0);
// How many pixels of the region have exactly the colour.
int CountColor(cairo_surface_t* s, const kit::Rect& r, uint32_t argb);
// A new w x h image cut from `s` at (x, 0) (caller owns it).
cairo_surface_t* Cut(cairo_surface_t* s, int x, int w, int h);

}  // namespace ui_test
