// Working folders that no other local user can take over. The folder names the product uses
// sit in shared places (the temporary folder), where another user may have created the folder
// first or left a symbolic link in its place; files written there could then be redirected.
#pragma once

#include <string>

namespace platform {

struct PrivateFolder {
  std::string path;     // ends in "/"; empty when no safe folder could be made
  std::string refused;  // why the wanted folder was not used ("" when it was)
  bool FellBack() const { return !path.empty() && !refused.empty(); }
};

// Why an existing folder is not safe for our files; empty when it is: a real folder (not a
// symbolic link), owned by us (or by root when we are root), that we can write. A folder of ours
// that others could write loses that permission here; one that keeps it is refused.
std::string UnsafeFolderReason(const std::string& folder);

// The folder `wanted` (created with mode 0700 and its missing parents when absent) when it is
// safe; otherwise a private per-user folder `vq-<uid>/<fallbackName>/` in the long form of
// TempPath() (mode 0700, checked the same way; `vq-<uid>/` itself when fallbackName is empty),
// with the reason in `refused`. A fallback name that is not a single file name ("..", "a/b") is
// not used. The path is empty when neither folder is safe.
PrivateFolder MakePrivateFolder(const std::string& wanted, const std::string& fallbackName);

}  // namespace platform
