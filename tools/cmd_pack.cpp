// vqtool pack SKIN INSTALLER [OUT]: gives a built installer another skin without building.
// SKIN is a folder (zipped here: entries are the paths below it with "/", in byte order, with a
// fixed date, so the same folder always gives the same archive) or a ZIP file taken as it is.
// The skin must pass the skin check (ui/SkinLint.h); its problems go to standard error, one a
// line, and nothing is written. The archive then replaces the ".vqskin" section of INSTALLER,
// written to OUT (default: INSTALLER itself). Prints one line saying what was written.
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SkinInput.h"
#include "Subcommand.h"
#include "kit/SkinArchive.h"
#include "platform/ElfSection.h"
#include "platform/Resource.h"
#include "ui/SkinLint.h"

namespace {

int RunPack(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) {
    std::cerr << "usage: vqtool pack SKIN_DIR_OR_ZIP INSTALLER [OUT]\n";
    return vqtool::kExitUsage;
  }
  vqtool::QuietEngine();
  const std::string& skin = args[0];
  const std::string& installer = args[1];
  const std::string& out = args.size() == 3 ? args[2] : installer;

  std::string error;
  const std::optional<std::string> bytes = vqtool::SkinArchiveBytes(skin, &error);
  if (!bytes) {
    std::cerr << "vqtool pack: " << error << "\n";
    return vqtool::kExitFailed;
  }
  const auto archive =
      kit::SkinArchive::FromZipBytes(std::vector<uint8_t>(bytes->begin(), bytes->end()));
  if (archive == nullptr) {
    std::cerr << "vqtool pack: " << skin << ": not a ZIP archive\n";
    return vqtool::kExitFailed;
  }
  const std::vector<ui::SkinProblem> problems = ui::LintSkin(*archive);
  if (!problems.empty()) {
    for (const ui::SkinProblem& problem : problems) std::cerr << ui::ToString(problem) << "\n";
    return vqtool::kExitFailed;
  }

  error = platform::ReplaceElfSection(installer, out, platform::kSkinSection, *bytes);
  if (!error.empty()) {
    std::cerr << "vqtool pack: " << error << "\n";
    return vqtool::kExitFailed;
  }
  std::cout << "wrote " << out << " with a skin archive of " << bytes->size() << " bytes"
            << std::endl;
  return vqtool::kExitOk;
}

const vqtool::Registration kPack{
    "pack", "SKIN_DIR_OR_ZIP INSTALLER [OUT]",
    "put a skin (folder or ZIP) into a built installer, written to OUT (default: INSTALLER)",
    &RunPack};

}  // namespace
