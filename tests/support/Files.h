// Whole-file reads and writes for tests.
#pragma once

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

}  // namespace vqtest
