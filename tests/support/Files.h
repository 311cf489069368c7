// Whole-file reads and writes for tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vqtest {

// Replaces the file's content (creates the file).
inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The file's bytes; "" when it cannot be opened, what was read before a read error otherwise
// (a file below /proc of a process that ends while it is read fails with ESRCH). A stream
// insertion stops at the error; reading through a streambuf iterator would throw.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The nearest folder above path that other users cannot search (no execute bit for others), or
// "" when every one can be. A program started as another user reaches path only through them; a
// private TMPDIR (mode 0700) is one such folder.
inline std::string FolderClosedToOthers(const std::string& path) {
  for (std::filesystem::path p = std::filesystem::path(path).parent_path(); !p.empty();
       p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) return p.string();
    if (p == p.root_path()) break;
  }
  return "";
}

}  // namespace vqtest
