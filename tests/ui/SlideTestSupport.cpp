#include "SlideTestSupport.h"

#include <cairo.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kit/Fonts.h"
#include "kit/Containers.h"
#include "kit/Resources.h"
#include "kit/SkinArchive.h"
#include "ui/LanguageFile.h"
#include "ui/MainWindowManifest.h"
#include "ui/SlideStrip.h"
#include "ui/UiLanguage.h"

namespace ui_test {
namespace {

// A file that cannot be opened yields an empty vector, not an error, so the failure has to show up
// in the registration.
std::vector<uint8_t> ProductSkinBytes() {
  std::ifstream in(VQ_PRODUCT_SKIN_ZIP, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Works on one input character at a time, so the ampersand of an inserted entity is not escaped
// again. Apostrophes may stay, since the layout puts its attributes in double quotes.
std::string EscapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Adds one gradient stop; the alpha byte is ignored and the stop is opaque.
void SetSource(cairo_pattern_t* p, double offset, uint32_t argb) {
  cairo_pattern_add_color_stop_rgb(p, offset, ((argb >> 16) & 0xFF) / 255.0,
                                   ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0);
}

void WritePicture(const std::filesystem::path& file, const FolderSkin::Picture& picture) {
  // The file still has to exist here, so that decoding fails rather than the lookup.
  if (!picture.decodes) {
    std::ofstream(file, std::ios::binary) << "not a picture";
    return;
  }
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ui::kSlideWidth, ui::kSlideHeight);
  cairo_t* cr = cairo_create(s);
  // The colour changes from left to right, so a slide placed at a wrong x in the strip does not
  // match its picture.
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, ui::kSlideWidth, 0);
  SetSource(p, 0, picture.left);
  SetSource(p, 1, picture.right);
  cairo_set_source(cr, p);
  cairo_paint(cr);
  cairo_pattern_destroy(p);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, file.c_str());
  cairo_surface_destroy(s);
}

}  // namespace

bool RegisterProductSkin() {
  static const bool registered = kit::Resources::RegisterZip(kProductSkinId, ProductSkinBytes());
  kit::FontSystem::Ready();  // the font loader reads the environment, which tests change
  return registered;
}

kit::Rect SlideWindow::HostRect() {
  GetPaintManager().LayoutIfNeeded();
  kit::Control* host = FindControl("image_play");
  return host != nullptr ? host->GetPos() : kit::Rect{};
}

std::unique_ptr<SlideWindow> OpenProductRunningPage() {
  if (!RegisterProductSkin()) return nullptr;
  auto w = std::make_unique<SlideWindow>(kit::ResourceType::ZipResource, "InstallMainWnd.xml");
  if (!w->Create(0, "Quorbel", 0, 0, 0, 0, 600, 400)) return nullptr;
  ui::ApplyLanguageTexts(w->GetPaintManager(), kit::Resources::Zip(kProductSkinId),
                         ui::UILANG_ENGLISH, 0);
  auto* pages = w->FindControl<kit::TabLayout>(std::string(ui::kRunningPage.tab));
  if (pages == nullptr || !pages->SelectItem(ui::kRunningPage.index)) return nullptr;
  w->ResizeClient(650, 360);
  w->ShowWindow(true);
  return w;
}

std::vector<FolderSkin::Picture> DistinctPictures(int count) {
  std::vector<FolderSkin::Picture> pictures;
  for (int i = 0; i < count; ++i) {
    // Each picture shifts its colours by 40: the first runs from 0xFFC80030 to 0xFF20B43C. The
    // range holds for up to five pictures, where c is 160 and the smallest channel, 180 - c, is
    // 20.
    auto c = static_cast<uint32_t>(i * 40);
    pictures.push_back({0xFF000000u | ((200 - c) << 16) | (c << 8) | 0x30u,
                        0xFF000000u | (0x20u << 16) | ((180 - c) << 8) | (60 + c), true, true});
  }
  return pictures;
}

void WriteFolderSkin(const std::string& root, const FolderSkin& skin) {
  namespace fs = std::filesystem;
  fs::remove_all(fs::path(root) / "skin");
  fs::create_directories(fs::path(root) / "skin" / "anima");
  for (size_t i = 0; i < skin.pictures.size(); ++i) {
    // A skipped picture keeps its number, which leaves a gap: with the third one absent, the
    // fourth is still 4.png.
    if (!skin.pictures[i].exists) continue;
    WritePicture(fs::path(root) / "skin" / "anima" / (std::to_string(i + 1) + ".png"),
                 skin.pictures[i]);
  }
  std::ofstream layout(fs::path(root) / "skin" / "slides.xml");
  layout << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         << "<Window size=\"650,300\">\n  <Container>\n"
         << "    <Control name=\"image_play\" bkimage=\"skin\\anima\\1.png\"/>\n";
  for (const auto& [name, text] : skin.captions)
    layout << "    <Label name=\"" << name << "\" visible=\"false\" text=\"" << EscapeXml(text)
           << "\"/>\n";
  layout << "  </Container>\n</Window>\n";
  // Closed first, so the layout is complete on disk before the folder becomes the file root.
  layout.close();
  kit::Resources::SetFileRoot(root);
}

std::unique_ptr<SlideWindow> OpenFolderSkinWindow() {
  auto w = std::make_unique<SlideWindow>(kit::ResourceType::File, "slides.xml");
  if (!w->Create(0, "Slides", 0, 0, 0, 0, 650, 300)) return nullptr;
  w->ShowWindow(true);
  return w;
}

// A point outside the image reads as 0, fully transparent, so regions may reach over an edge. Rows
// are found by the stride, which cairo may make longer than width * 4 bytes.
uint32_t PixelAt(cairo_surface_t* s, int x, int y) {
  if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(s) ||
      y >= cairo_image_surface_get_height(s))
    return 0;
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  return *reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride +
                                            static_cast<size_t>(x) * 4);
}

// Parts that lie outside both images compare equal, so an image's size needs its own check.
bool SameRegion(cairo_surface_t* a, int ax, int ay, cairo_surface_t* b, int bx, int by, int w,
                int h) {
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (PixelAt(a, ax + x, ay + y) != PixelAt(b, bx + x, by + y)) return false;
  return true;
}

bool TransparentRegion(cairo_surface_t* s, const kit::Rect& r) {
  cairo_surface_flush(s);
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if ((PixelAt(s, x, y) >> 24) != 0) return false;
  return true;
}

kit::Rect InkBox(cairo_surface_t* drawn, const kit::Rect& r, cairo_surface_t* bare, int bareDx) {
  cairo_surface_flush(drawn);
  cairo_surface_flush(bare);
  kit::Rect box;
  bool any = false;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      if (PixelAt(drawn, x, y) == PixelAt(bare, x + bareDx, y)) continue;
      // The first differing pixel starts the box. Growing the default box instead would stretch it
      // to the origin. Right and bottom are exclusive: pixels at (40, 50) and (45, 52) give {40,
      // 50, 46, 53}.
      if (!any) box = kit::Rect{x, y, x + 1, y + 1};
      box = kit::Rect{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                      std::max(box.bottom, y + 1)};
      any = true;
    }
  return box;
}

int CountColor(cairo_surface_t* s, const kit::Rect& r, uint32_t argb) {
  cairo_surface_flush(s);
  int count = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (PixelAt(s, x, y) == argb) ++count;
  return count;
}

cairo_surface_t* Cut(cairo_surface_t* s, int x, int w, int h) {
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(out);
  // Drawing the source at -x brings its column x to column 0. Whatever reaches past the source
  // stays transparent.
  cairo_set_source_surface(cr, s, -x, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // PixelAt reads the memory directly, so pending drawing has to be written out first.
  cairo_surface_flush(out);
  return out;
}

}  // namespace ui_test

// ThreadSanitizer: pango hands font matching to a helper thread and waits for it with GLib's
// futex-based locks, which TSan cannot see; the reads of fontconfig's results on the main
// thread then look like races inside fontconfig and pango.
extern "C" const char* __tsan_default_suppressions() {
  // The sanitizer runtime looks this function up by its plain name, hence the C linkage outside
  // the namespace. Each rule stands on its own line.
  return "race:libfontconfig.so\n"
         "race:libpangoft2-1.0.so\n";
}
