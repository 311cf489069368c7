// Checks a skin archive against what the installer's windows read from it: layouts the kit can
// build (known controls and attributes, well-formed XML, includes that exist), every picture a
// layout or the program names, the language files of the registry (settings/Languages.h) with
// every key and the placeholders the window fills in, the items of a language combo that lists
// its own, the licence controls, the embedded product configuration, and the two built-in
// control names. The installer itself still starts with a skin that fails: the kit skips what it
// cannot use and the window keeps its defaults; this check is for makers and CI.
#pragma once

#include <string>
#include <vector>

namespace kit {
class SkinArchive;
}

namespace ui {

struct SkinProblem {
  std::string file;  // archive entry, as stored; "" for the archive as a whole
  int line = 0;      // 1-based; 0 when the problem has no line
  std::string message;
};

// Every problem found, in archive-entry order; empty when the skin is sound.
std::vector<SkinProblem> LintSkin(const kit::SkinArchive& skin);

// "file:line: message", "file: message" or "message".
std::string ToString(const SkinProblem& problem);

}  // namespace ui
