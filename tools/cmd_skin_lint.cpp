// vqtool skin-lint SKIN: checks a skin folder or ZIP archive against what the installer's
// windows read from it and prints each problem as FILE:LINE: message. Exit 0 when sound.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "Subcommand.h"
#include "kit/SkinArchive.h"
#include "ui/SkinLint.h"

namespace {

int RunSkinLint(const std::vector<std::string>& args) {
  vqtool::QuietEngine();
  if (args.size() != 1) {
    std::cerr << "usage: vqtool skin-lint SKIN_DIR_OR_ZIP\n";
    return vqtool::kExitUsage;
  }
  const std::filesystem::path path = args[0];
  std::error_code ec;
  std::shared_ptr<kit::SkinArchive> skin;
  if (std::filesystem::is_directory(path, ec)) {
    skin = kit::SkinArchive::FromFolder(path);
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "vqtool skin-lint: cannot open " << args[0] << "\n";
      return vqtool::kExitFailed;
    }
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    skin = kit::SkinArchive::FromZipBytes(std::move(bytes));
  }
  if (!skin) {
    std::cerr << "vqtool skin-lint: " << args[0] << " is neither a folder nor a ZIP archive\n";
    return vqtool::kExitFailed;
  }
  const std::vector<ui::SkinProblem> problems = ui::LintSkin(*skin);
  for (const ui::SkinProblem& p : problems) std::cout << ui::ToString(p) << "\n";
  if (!problems.empty()) {
    std::cerr << "vqtool skin-lint: " << problems.size() << " problem(s) in " << args[0] << "\n";
    return vqtool::kExitFailed;
  }
  std::cout << "vqtool skin-lint: " << args[0] << " is sound\n";
  return vqtool::kExitOk;
}

const vqtool::Registration kSkinLint{"skin-lint", "SKIN_DIR_OR_ZIP",
                                     "check a skin against what the installer reads from it",
                                     &RunSkinLint};

}  // namespace
