// vqtool skin-draw DIR [--logo FILE]: redraws the pictures of a skin folder (DIR/skin/...) from
// its picture style DIR/draw/style.txt and, when there is one, its logo DIR/draw/logo.png in
// place of the drawn product mark. --logo copies FILE (a PNG picture) to DIR/draw/logo.png
// first, so later runs keep it. Pictures of the same names are replaced; others stay.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "SkinFolder.h"
#include "Subcommand.h"
#include "base/Files.h"
#include "skin/draw/SkinPictures.h"

namespace {

namespace fs = std::filesystem;

int RunSkinDraw(const std::vector<std::string>& args) {
  std::optional<std::string> logo;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--logo" && i + 1 < args.size()) logo = args[++i];
    else rest.push_back(args[i]);
  }
  if (rest.size() != 1 || (logo && logo->empty())) {
    std::cerr << "usage: vqtool skin-draw DIR [--logo FILE.png]\n";
    return vqtool::kExitUsage;
  }
  vqtool::QuietEngine();
  const fs::path dir = rest[0];
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    std::cerr << "vqtool skin-draw: " << dir.string() << " is not a folder\n";
    return vqtool::kExitFailed;
  }
  if (logo) {
    std::string error;
    if (!skin::CanReadLogo(*logo, &error)) {
      std::cerr << "vqtool skin-draw: " << error << "\n";
      return vqtool::kExitFailed;
    }
    std::ifstream in(*logo, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    const fs::path target = dir / vqtool::kLogoFile;
    fs::create_directories(target.parent_path(), ec);
    if (!in || !base::WriteFileAtomically(target.string(), data.str())) {
      std::cerr << "vqtool skin-draw: cannot copy " << *logo << " to " << target.string() << "\n";
      return vqtool::kExitFailed;
    }
  }
  const std::optional<int> pictures = vqtool::DrawSkinFolder(dir, std::cerr);
  if (!pictures) return vqtool::kExitFailed;
  std::cout << "vqtool skin-draw: drew " << *pictures << " pictures into "
            << (dir / "skin").string() << std::endl;
  return vqtool::kExitOk;
}

const vqtool::Registration kSkinDraw{
    "skin-draw", "DIR [--logo FILE.png]",
    "redraw a skin folder's pictures from draw/style.txt (and draw/logo.png, which --logo sets)",
    &RunSkinDraw};

}  // namespace
