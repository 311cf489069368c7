// Shared pieces of the platform tests: the path of PlatformTestHelper (the "other process" of
// the cross-process tests), running a program to its end, and files of NUL-terminated items. Every
// test runs in the shared sandbox (support/Sandbox.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitUntil.h"

namespace platform_test {

using vqtest::ReadFile;
using vqtest::WaitUntil;
using vqtest::WriteFile;

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The helper program built beside the tests (see PlatformTestHelper.cpp).
#ifdef VQ_PLATFORM_HELPER
inline std::string HelperPath() { return VQ_PLATFORM_HELPER; }
#endif

// Runs a program to its end; its exit code, -1 when it did not start or end within a minute.
inline int RunProgram(const std::vector<std::string>& argv) {
  int pid = platform::SpawnProcess(argv);
  if (pid <= 0) return -1;
  int code = -1;
  if (platform::WaitProcess(pid, 60000, &code) != platform::WaitResult::kExited) return -1;
  return code;
}

// Items of a file of NUL-terminated strings.
inline std::vector<std::string> SplitNul(const std::string& data) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < data.size()) {
    size_t j = data.find('\0', i);
    if (j == std::string::npos) j = data.size();
    out.push_back(data.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace platform_test
