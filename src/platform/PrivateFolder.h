// Working folders that no other local user can take over. The folder names the product uses
// sit in shared places (the temporary folder, /tmp), where another user may have created the
// folder first or left a symbolic link in its place; files written there could then be
// redirected. A folder we did not create is never changed: one that others could write is not
// used at all.
#pragma once

#include <string>

namespace platform {

struct PrivateFolder {
  std::string path;     // ends in "/"; empty when no safe folder could be made
  std::string refused;  // why the wanted folder was not used ("" when it was)
  bool FellBack() const { return !path.empty() && !refused.empty(); }
};

// Why an existing folder is not safe for our files; empty when it is: a real folder (not a
// symbolic link), owned by us, that neither its group nor other users can write, and that we
// can write. Nothing is changed.
std::string UnsafeFolderReason(const std::string& folder);

// A private folder of ours (owned by us, mode 0700) named `name` in the shared folder `parent`:
// `<parent>/<name>/` itself, made when absent. When that one is taken (another user's folder, a
// link, a file, a folder open to others), a private folder beside it,
// `<parent>/<name>-XXXXXX/`: the one this process or an earlier run made (found again, so a
// resume still finds its files), else a fresh one. So nobody can keep us from having a private
// folder by creating the expected one first. `refused` tells why the expected folder was not
// used. The path is empty only when `parent` cannot hold a folder of ours or `name` is not a
// single file name.
PrivateFolder PrivateFolderIn(const std::string& parent, const std::string& name);

// The folder `wanted` (created with mode 0700 and its missing parents when absent) when it is
// safe; otherwise the private per-user folder of the long form of TempPath()
// (PrivateFolderIn(..., "vq-<uid>")) or, with a fallback_name, its subfolder `<fallback_name>/`,
// with the reason in `refused`. An empty `wanted` or the temporary folder itself is never used
// (refused as "no folder name"). A fallback name that is not a single file name ("..", "a/b")
// is not used. The path is empty when neither folder is safe.
PrivateFolder MakePrivateFolder(const std::string& wanted, const std::string& fallback_name);

}  // namespace platform
