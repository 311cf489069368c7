// vqtool skin-zip DIR OUT.zip: writes the skin archive that `vqtool pack` would put into an
// installer: the files of the folder the installer reads (SkinInput.h), checked first like pack
// does. For VQ_SKIN_ARCHIVE (trying a skin without packing) and the build's product skin.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "SkinInput.h"
#include "Subcommand.h"
#include "base/Files.h"
#include "kit/SkinArchive.h"
#include "ui/SkinLint.h"

namespace {

int RunSkinZip(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::cerr << "usage: vqtool skin-zip SKIN_DIR OUT.zip\n";
    return vqtool::kExitUsage;
  }
  vqtool::QuietEngine();
  std::string error;
  const std::optional<std::string> bytes = vqtool::SkinArchiveBytes(args[0], &error);
  if (!bytes) {
    std::cerr << "vqtool skin-zip: " << error << "\n";
    return vqtool::kExitFailed;
  }
  const auto archive =
      kit::SkinArchive::FromZipBytes(std::vector<uint8_t>(bytes->begin(), bytes->end()));
  if (archive == nullptr) {
    std::cerr << "vqtool skin-zip: " << args[0] << ": not a skin folder or ZIP archive\n";
    return vqtool::kExitFailed;
  }
  const std::vector<ui::SkinProblem> problems = ui::LintSkin(*archive);
  if (!problems.empty()) {
    for (const ui::SkinProblem& problem : problems) std::cerr << ui::ToString(problem) << "\n";
    return vqtool::kExitFailed;
  }
  if (!base::WriteFileAtomically(args[1], *bytes)) {
    std::cerr << "vqtool skin-zip: cannot write " << args[1] << "\n";
    return vqtool::kExitFailed;
  }
  std::cout << "wrote " << args[1] << " (" << bytes->size() << " bytes)" << std::endl;
  return vqtool::kExitOk;
}

const vqtool::Registration kSkinZip{
    "skin-zip", "SKIN_DIR_OR_ZIP OUT.zip",
    "write the checked skin archive pack would put into an installer (for VQ_SKIN_ARCHIVE)",
    &RunSkinZip};

}  // namespace
