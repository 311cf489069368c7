// vqtool's skin folder commands as a maker runs them: skin-init writes a complete editable skin
// (the product skin's files, the picture style and the drawn pictures), skin-draw redraws the
// pictures from an edited style and a logo of the maker's, skin-zip writes the archive pack
// would embed. Real processes on real folders.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kit/SkinArchive.h"
#include "platform/ElfSection.h"
#include "platform/Resource.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"
#include "tests/tools/VqtoolRun.h"

namespace {

namespace fs = std::filesystem;
using vqtest::ReadFile;
using vqtest::WriteFile;

// The files below folder, by their path with "/".
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

// The colour (0xRRGGBB) of a PNG picture's pixel, or -1 when it does not read.
int64_t PixelAt(const std::string& png, int x, int y) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  int64_t rgb = -1;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    const unsigned char* data = cairo_image_surface_get_data(s);
    const auto* row = reinterpret_cast<const uint32_t*>(
        data + static_cast<size_t>(y) * cairo_image_surface_get_stride(s));
    rgb = row[x] & 0xFFFFFF;  // opaque pixels: premultiplied equals straight
  }
  cairo_surface_destroy(s);
  return rgb;
}

// A square PNG of one opaque colour.
void WriteSolidPng(const std::string& path, int size, double r, double g, double b) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
}

void SetStyle(const std::string& skin, const std::string& key, const std::string& value) {
  const std::string path = skin + "/draw/style.txt";
  std::string text = ReadFile(path);
  const size_t at = text.find("\n" + key + " = ");
  ASSERT_NE(at, std::string::npos) << key;
  const size_t end = text.find('\n', at + 1);
  text.replace(at + 1, end - at - 1, key + " = " + value);
  WriteFile(path, text);
}

TEST(VqtoolSkin, InitWritesACompleteEditableSkin) {
  vqtest::Sandbox box;
  const std::string skin = box.Path("acme");
  const ToolRun run = Vqtool(box, {"skin-init", skin});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("wrote " + skin), std::string::npos) << run.out;
  // Every text file of the product skin's sources byte for byte (layouts, configuration,
  // language files and their guide, licences, fonts.conf), the picture style, and pictures
  // that make a sound skin.
  for (const auto& e : fs::recursive_directory_iterator(VQ_SKIN_SOURCE_DIR)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".xml" && ext != ".conf" && ext != ".md")) continue;
    const std::string name = fs::relative(e.path(), VQ_SKIN_SOURCE_DIR).generic_string();
    EXPECT_EQ(ReadFile(skin + "/" + name), ReadFile(e.path().string())) << name;
  }
  EXPECT_NE(ReadFile(skin + "/draw/style.txt").find("\naccent = #3B5BDB\n"), std::string::npos);
  EXPECT_EQ(PixelAt(skin + "/skin/btn_primary_normal.png", 12, 12), 0x3B5BDB);
  const std::vector<std::string> files = FilesBelow(skin);
  EXPECT_GT(std::count_if(files.begin(), files.end(),
                          [](const std::string& f) { return f.ends_with(".png"); }),
            100);
  const ToolRun lint = Vqtool(box, {"skin-lint", skin});
  EXPECT_EQ(lint.exitCode, 0) << lint.out;

  // A folder that holds something, or a file, is never written into.
  const std::string before = ReadFile(skin + "/InstallMainWnd.xml");
  WriteFile(skin + "/InstallMainWnd.xml", "mine");
  const ToolRun again = Vqtool(box, {"skin-init", skin});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("not an empty folder"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFile(skin + "/InstallMainWnd.xml"), "mine");
  WriteFile(box.Path("file"), "x");
  EXPECT_EQ(Vqtool(box, {"skin-init", box.Path("file")}).exitCode, 1);
  EXPECT_EQ(Vqtool(box, {"skin-init"}).exitCode, 2);
}

TEST(VqtoolSkin, DrawTakesTheStyleAndTheMakersLogo) {
  vqtest::Sandbox box;
  const std::string skin = box.Path("acme");
  ASSERT_EQ(Vqtool(box, {"skin-init", skin}).exitCode, 0);
  const std::string button = skin + "/skin/btn_primary_normal.png";
  EXPECT_EQ(PixelAt(button, 12, 12), 0x3B5BDB);

  SetStyle(skin, "accent", "#0CA678");
  WriteSolidPng(box.Path("logo.png"), 200, 1.0, 0.0, 1.0);
  const ToolRun run = Vqtool(box, {"skin-draw", skin, "--logo", box.Path("logo.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("drew "), std::string::npos) << run.out;
  EXPECT_EQ(PixelAt(button, 12, 12), 0x0CA678);
  EXPECT_EQ(ReadFile(skin + "/draw/logo.png"), ReadFile(box.Path("logo.png")));
  // The logo fills the product mark's pictures (the drawn mark is a gradient with a ring).
  for (const char* picture : {"skin/logo.png", "skin/icon.png", "skin/logo_running.png"})
    EXPECT_EQ(PixelAt(skin + "/" + picture, 8, 32), 0xFF00FF) << picture;
  // Later runs keep the logo the folder holds.
  SetStyle(skin, "accent", "#E8590C");
  ASSERT_EQ(Vqtool(box, {"skin-draw", skin}).exitCode, 0);
  EXPECT_EQ(PixelAt(button, 12, 12), 0xE8590C);
  EXPECT_EQ(PixelAt(skin + "/skin/logo.png", 8, 32), 0xFF00FF);
  EXPECT_EQ(Vqtool(box, {"skin-lint", skin}).exitCode, 0);
}

TEST(VqtoolSkin, DrawRefusesAWrongStyleOrLogoAndChangesNothing) {
  vqtest::Sandbox box;
  const std::string skin = box.Path("acme");
  ASSERT_EQ(Vqtool(box, {"skin-init", skin}).exitCode, 0);
  const std::string style = skin + "/draw/style.txt";
  const std::string original = ReadFile(style);
  WriteFile(box.Path("not.png"), "no picture");
  // The style with one line replaced (or, for an empty `from`, one line added at the end), and
  // the number of that line.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = original;
    size_t at = from.empty() ? text.size() : text.find("\n" + from + "\n") + 1;
    if (from.empty()) text += to + "\n";
    else text.replace(at, from.size(), to);
    return std::make_pair(text,
                          1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n')));
  };
  struct Case {
    const char* name;
    std::pair<std::string, int> style;  // text and the line with the problem; empty: as written
    std::vector<std::string> args;
    int exitCode;
    std::string error;
  };
  const Case cases[] = {
      {"a colour that is none",
       edited("accent = #3B5BDB", "accent = blue"),
       {"skin-draw", skin},
       1,
       "accent: \"blue\" is not a colour #RRGGBB"},
      {"a key set twice",
       edited("", "accent = #112233"),
       {"skin-draw", skin},
       1,
       "accent: set a second time"},
      {"an unknown key",
       edited("", "glow = #FFFFFF"),
       {"skin-draw", skin},
       1,
       "glow: not a key of the picture style"},
      {"a size out of range",
       edited("badge = 28", "badge = 100000"),
       {"skin-draw", skin},
       1,
       "badge: \"100000\" is not a whole number from 1 to 2048"},
      {"a line without =",
       edited("", "accent"),
       {"skin-draw", skin},
       1,
       "expected \"key = value\""},
      {"a logo that is no PNG",
       {},
       {"skin-draw", skin, "--logo", box.Path("not.png")},
       1,
       "not a PNG picture"},
      {"no folder", {}, {"skin-draw", box.Path("none")}, 1, "is not a folder"},
      {"no argument", {}, {"skin-draw"}, 2, "usage: vqtool skin-draw"},
  };
  const std::string button = ReadFile(skin + "/skin/btn_primary_normal.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(style, c.style.first.empty() ? original : c.style.first);
    const ToolRun run = Vqtool(box, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    // A style problem names the file and its line.
    if (!c.style.first.empty()) {
      EXPECT_NE(run.err.find(style + ":" + std::to_string(c.style.second) + ": " + c.error),
                std::string::npos)
          << run.err;
    }
    EXPECT_EQ(ReadFile(skin + "/skin/btn_primary_normal.png"), button);
    EXPECT_FALSE(fs::exists(skin + "/draw/logo.png"));
  }
}

TEST(VqtoolSkin, ZipWritesTheArchivePackEmbeds) {
  vqtest::Sandbox box;
  const std::string skin = box.Path("acme");
  ASSERT_EQ(Vqtool(box, {"skin-init", skin}).exitCode, 0);
  ASSERT_TRUE(fs::copy_file(VQ_PLATFORM_HELPER, box.Path("installer")));
  ASSERT_EQ(Vqtool(box, {"pack", skin, box.Path("installer")}).exitCode, 0);
  const ToolRun run = Vqtool(box, {"skin-zip", skin, box.Path("skin.zip")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string zip = ReadFile(box.Path("skin.zip"));
  EXPECT_EQ(zip, platform::ReadElfSection(box.Path("installer"), platform::kSkinSection));
  const auto archive = kit::SkinArchive::FromZipBytes(std::vector<uint8_t>(zip.begin(), zip.end()));
  ASSERT_NE(archive, nullptr);
  EXPECT_FALSE(archive->Contains("draw/style.txt"));
  EXPECT_TRUE(archive->Contains("skin/logo.png"));
  // A skin the check refuses is not written.
  WriteFile(skin + "/transWnd.xml", "<Window");
  const ToolRun refused = Vqtool(box, {"skin-zip", skin, box.Path("refused.zip")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("transWnd.xml:"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(box.Path("refused.zip")));
}

}  // namespace
