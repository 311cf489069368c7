// vqtool skin-lint SKIN: checks a skin folder or ZIP archive against what the installer's
// windows read from it and prints each problem as FILE:LINE: message. Exit 0 when sound.
#include <iostream>
#include <optional>
#include <vector>

#include "SkinInput.h"
#include "Subcommand.h"
#include "kit/SkinArchive.h"
#include "ui/SkinLint.h"

namespace {

// Bad usage exits with 2; an unreadable skin, a non-ZIP file and a skin with problems all exit
// with 1.
int RunSkinLint(const std::vector<std::string>& args) {
  vqtool::QuietEngine();
  if (args.size() != 1) {
    std::cerr << "usage: vqtool skin-lint SKIN_DIR_OR_ZIP\n";
    return vqtool::kExitUsage;
  }
  std::string error;
  const std::optional<std::string> bytes = vqtool::SkinArchiveBytes(args[0], &error);
  if (!bytes) {
    std::cerr << "vqtool skin-lint: " << error << "\n";
    return vqtool::kExitFailed;
  }
  // SkinArchiveBytes passes a file through unchecked, so this is where one that is not a ZIP
  // archive is turned down. A folder arrives already zipped and takes the same route.
  const auto skin =
      kit::SkinArchive::FromZipBytes(std::vector<uint8_t>(bytes->begin(), bytes->end()));
  if (!skin) {
    std::cerr << "vqtool skin-lint: " << args[0] << " is neither a folder nor a ZIP archive\n";
    return vqtool::kExitFailed;
  }
  const std::vector<ui::SkinProblem> problems = ui::LintSkin(*skin);
  // Problems go to standard output and their count to standard error, so redirected output holds
  // just the problem lines.
  for (const ui::SkinProblem& p : problems) std::cout << ui::ToString(p) << "\n";
  if (!problems.empty()) {
    std::cerr << "vqtool skin-lint: " << problems.size() << " problem(s) in " << args[0] << "\n";
    return vqtool::kExitFailed;
  }
  std::cout << "vqtool skin-lint: " << args[0] << " is sound\n";
  return vqtool::kExitOk;
}

// Constructing this static object registers the subcommand before main runs; RunSkinLint is local
// to this file and is reached through the pointer given here.
const vqtool::Registration kSkinLint{"skin-lint", "SKIN_DIR_OR_ZIP",
                                     "check a skin against what the installer reads from it",
                                     &RunSkinLint};

}  // namespace
