#include "SkinFolder.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "skin/draw/SkinPictures.h"
#include "skin/draw/SkinStyle.h"

namespace vqtool {

std::optional<int> DrawSkinFolder(const std::filesystem::path& folder, std::ostream& err) {
  const std::filesystem::path stylePath = folder / kStyleFile;
  std::ifstream in(stylePath, std::ios::binary);
  if (!in) {
    err << stylePath.string() << ": cannot be read (vqtool skin-init writes it)\n";
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<std::string> problems;
  const std::optional<skin::Style> style =
      skin::ParseStyle(text.str(), stylePath.string(), &problems);
  if (!style) {
    for (const std::string& p : problems) err << p << "\n";
    return std::nullopt;
  }
  std::error_code ec;
  const std::filesystem::path logo = folder / kLogoFile;
  std::string error;
  const std::optional<int> drawn = skin::DrawSkinPictures(
      *style, folder, std::filesystem::exists(logo, ec) ? logo : std::filesystem::path(), &error);
  if (!drawn) err << error << "\n";
  return drawn;
}

}  // namespace vqtool
