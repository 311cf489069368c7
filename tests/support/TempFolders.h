// Where tests make their temporary folders. Each test process keeps all of them below one folder
// of its own, "<temp>/vq-tests-<pid>-XXXXXX" (<temp>: TMPDIR, else /tmp), and removes that folder
// when it exits, so the folders of fixtures that live as long as the process (one server or
// sandbox per test binary) go too. A process killed by its time-out cannot: at the end of every
// ctest run the fixture "test_folders" removes the folders of this build's test processes that no
// longer run (tests/support/remove-test-folders, which reads the owner file written here).
//
//   std::string dir = vqtest::MakeTempFolder("vq-sandbox-");  // <root>/vq-sandbox-XXXXXX
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vqtest {

namespace detail {

struct ProcessFolder {
  std::string path;  // "" when it could not be made
  pid_t owner = 0;
};

inline ProcessFolder& TheProcessFolder() {
  // On the heap: the exit handler that removes the folder runs after static objects are gone.
  static ProcessFolder* folder = [] {
    auto* made = new ProcessFolder;
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    std::string pattern = (temp / ("vq-tests-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return made;
    // Searchable by everyone, like the temporary folder itself: a test that lets another user
    // into one of its folders opens only that folder (its own folders stay 0700).
    ::chmod(pattern.c_str(), 0755);
    made->path = pattern;
    made->owner = ::getpid();
    // Which program made it: the clean-up after a run removes only its own build's folders.
    std::error_code exeError;
    std::ofstream(pattern + "/.owner")
        << std::filesystem::read_symlink("/proc/self/exe", exeError).string() << "\n";
    // A forked child that exits normally runs this too: only the process that made the folder
    // removes it.
    std::atexit([] {
      std::error_code removeError;
      if (folder->owner == ::getpid()) std::filesystem::remove_all(folder->path, removeError);
    });
    return made;
  }();
  return *folder;
}

}  // namespace detail

// This process's folder for temporary files ("" when it cannot be made).
inline const std::string& ProcessTempRoot() { return detail::TheProcessFolder().path; }

// A fresh empty folder "<ProcessTempRoot()>/<prefix>XXXXXX" (mode 0700); "" when it cannot be
// made.
inline std::string MakeTempFolder(const std::string& prefix) {
  const std::string& root = ProcessTempRoot();
  if (root.empty()) return {};
  std::string pattern = root + "/" + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace vqtest
