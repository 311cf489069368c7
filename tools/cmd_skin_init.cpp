// vqtool skin-init DIR: writes a complete editable skin into DIR, a new or empty folder: the
// product skin's layouts, language files, licences, configure/configure.xml, fonts.conf and
// translator's guide (carried by vqtool itself, in its section ".vqskin.src"), the picture
// style draw/style.txt, and the pictures drawn from it. The maker edits them, redraws the
// pictures with skin-draw, checks with skin-lint and stamps an installer with pack.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "SkinFolder.h"
#include "Subcommand.h"
#include "base/Files.h"
#include "kit/SkinArchive.h"
#include "platform/Resource.h"
#include "skin/draw/SkinStyle.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSourcesSection[] = ".vqskin.src";

// An archive entry's path below dir, or nothing for a name that would leave it.
std::optional<fs::path> EntryPath(const fs::path& dir, const std::string& name) {
  const fs::path relative = fs::path(name).lexically_normal();
  if (name.empty() || relative.is_absolute() || relative.empty() ||
      *relative.begin() == fs::path(".."))
    return std::nullopt;
  return dir / relative;
}

int RunSkinInit(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: vqtool skin-init DIR\n";
    return vqtool::kExitUsage;
  }
  vqtool::QuietEngine();
  const fs::path dir = args[0];
  std::error_code ec;
  if (fs::exists(dir, ec) && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec))) {
    std::cerr << "vqtool skin-init: " << dir.string()
              << " exists and is not an empty folder; nothing was written\n";
    return vqtool::kExitFailed;
  }
  const std::optional<std::string> bytes =
      platform::ReadElfSection("/proc/self/exe", kSourcesSection);
  const auto sources =
      bytes ? kit::SkinArchive::FromZipBytes(std::vector<uint8_t>(bytes->begin(), bytes->end()))
            : nullptr;
  if (sources == nullptr) {
    std::cerr << "vqtool skin-init: this vqtool carries no product skin (section "
              << kSourcesSection << ")\n";
    return vqtool::kExitFailed;
  }

  int files = 0;
  for (const std::string& name : sources->Names()) {
    const std::optional<fs::path> path = EntryPath(dir, name);
    const std::optional<std::string> data = sources->Read(name);
    fs::create_directories(path ? path->parent_path() : dir, ec);
    if (!path || !data || !base::WriteFileAtomically(path->string(), *data)) {
      std::cerr << "vqtool skin-init: cannot write " << (path ? path->string() : name) << "\n";
      return vqtool::kExitFailed;
    }
    ++files;
  }
  const fs::path style = dir / vqtool::kStyleFile;
  fs::create_directories(style.parent_path(), ec);
  if (!base::WriteFileAtomically(style.string(), skin::FormatStyle(skin::Style{}))) {
    std::cerr << "vqtool skin-init: cannot write " << style.string() << "\n";
    return vqtool::kExitFailed;
  }
  const std::optional<int> pictures = vqtool::DrawSkinFolder(dir, std::cerr);
  if (!pictures) return vqtool::kExitFailed;
  std::cout << "vqtool skin-init: wrote " << dir.string() << ": " << files + 1 << " files and "
            << *pictures << " pictures" << std::endl;
  return vqtool::kExitOk;
}

const vqtool::Registration kSkinInit{
    "skin-init", "DIR",
    "write a complete editable skin (layouts, languages, licences, configuration, pictures and "
    "their style draw/style.txt) into a new folder",
    &RunSkinInit};

}  // namespace
