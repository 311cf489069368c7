// A fresh temporary folder per test with every VQ_* folder variable pointing into it, plus
// helpers to wait on conditions and to reach the helper program.
#pragma once

#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace platform_test {

// The sandbox saves, clears and later restores exactly these names. A test that sets a variable
// not listed here would leak it into the tests that follow, so new variables belong in this list.
inline const char* kVariables[] = {
    "VQ_TEMP_DIR",          "VQ_PROGRAM_DIR",     "VQ_DESKTOP_DIR",   "VQ_EXE_PATH",
    "VQ_RUNTIME_DIR",       "VQ_REGISTRY_MACHINE_DIR", "VQ_REGISTRY_USER_DIR", "VQ_MOUNTS_FILE",
    "VQ_SYSFS_DIR",         "VQ_OS_RELEASE",      "VQ_URL_OPENER",    "VQ_NETWORK_ALIVE",
    "VQ_ROOT_UUID",         "VQ_SKIN_ARCHIVE",    "XDG_CONFIG_HOME",  "XDG_DATA_HOME",
    "PKEXEC_UID",           "SUDO_UID",           "LANGUAGE",         "LC_ALL",
    "LC_MESSAGES",          "LANG",               "TMPDIR",           "XDG_RUNTIME_DIR",
    "DBUS_SESSION_BUS_ADDRESS", "DISPLAY",        "WAYLAND_DISPLAY"};

// The environment belongs to the whole process, so sandboxes must not overlap except strictly
// nested, and should be created before threads that read variables are started.
class Sandbox {
 public:
  Sandbox() {
    for (const char* v : kVariables) {
      const char* old = std::getenv(v);
      // An unset variable is stored as nullopt and an empty one as "", so that the destructor can
      // restore either state exactly.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
    // TMPDIR has been cleared by now and no longer influences where the folder is created.
    std::string pattern = (std::filesystem::temp_directory_path() / "vq-platform-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy of
    // the pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = buf.data();
    for (const char* sub : {"temp", "run", "hklm", "hkcu", "program", "desktop", "config"})
      std::filesystem::create_directories(root_ + "/" + sub);
    ::setenv("VQ_TEMP_DIR", (root_ + "/temp").c_str(), 1);
    ::setenv("VQ_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    ::setenv("VQ_REGISTRY_MACHINE_DIR", (root_ + "/hklm").c_str(), 1);
    ::setenv("VQ_REGISTRY_USER_DIR", (root_ + "/hkcu").c_str(), 1);
    ::setenv("VQ_PROGRAM_DIR", (root_ + "/program").c_str(), 1);
    ::setenv("VQ_DESKTOP_DIR", (root_ + "/desktop").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  }
  ~Sandbox() {
    std::error_code ec;
    // The error_code overload does not throw on a failed removal, which matters inside a
    // destructor.
    std::filesystem::remove_all(root_, ec);
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  const std::string& root() const { return root_; }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
  // Previous values in the order of kVariables.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

using vqtest::WaitUntil;

// A file that cannot be opened yields empty text, the same as an empty file; use Exists to tell
// them apart.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is closed on return, so a reader opened afterwards sees the full content.
inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The helper program built beside the tests (see PlatformTestHelper.cpp).
#ifdef VQ_PLATFORM_HELPER
inline std::string HelperPath() { return VQ_PLATFORM_HELPER; }
#endif

// Items of a file of NUL-terminated strings.
inline std::vector<std::string> SplitNul(const std::string& data) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < data.size()) {
    size_t j = data.find('\0', i);
    // A last item without its terminator is kept: "a\0b" gives "a" and "b", just as "a\0b\0" does.
    if (j == std::string::npos) j = data.size();
    out.push_back(data.substr(i, j - i));
    // Steps over the terminator. Two in a row produce an empty item, and after an unterminated
    // tail i passes the end and the loop stops.
    i = j + 1;
  }
  return out;
}

}  // namespace platform_test
