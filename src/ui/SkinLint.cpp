#include "ui/SkinLint.h"

#include "kit/SkinArchive.h"

namespace ui {

std::vector<SkinProblem> LintSkin(const kit::SkinArchive&) { return {}; }

std::string ToString(const SkinProblem& problem) {
  std::string out;
  if (!problem.file.empty()) {
    out = problem.file;
    if (problem.line > 0) out += ":" + std::to_string(problem.line);
    out += ": ";
  }
  return out + problem.message;
}

}  // namespace ui
