// The test sandbox: a fresh temporary folder, and every environment variable the program reads
// (platform/EnvironmentSettings.h) saved, cleared, and put back when the sandbox ends. The folder
// settings point into the sandbox (below), so nothing a test does reaches the user's folders or
// stores, and nothing of the developer's environment reaches the test. A setting added to the
// list is cleared here without further work.
//
//   vqtest::Sandbox box;                       // per test, or one per process (TelemetrySandbox.h)
//   platform::RegSetString(...);               // lands in box.Path("hklm")
//   box.Set(platform::env::kUrlOpener, path);  // restored with everything else at the end
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/EnvironmentSettings.h"
#include "tests/support/TempFolders.h"

namespace vqtest {

struct SandboxOptions {
  // The program's file name in <root>/bin, given as VQ_EXE_PATH (so vq_downloader.cfg is read
  // from <root>/bin). Empty: VQ_EXE_PATH stays unset and the test binary is the executable.
  std::string exeName{};
};

class Sandbox {
 public:
  // The settings that point into the sandbox, with their folder below the root.
  struct Folder {
    const char* variable;
    const char* folder;
  };
  static constexpr Folder kFolders[] = {
      {platform::env::kTempDir, "temp"},
      {platform::env::kRuntimeDir, "run"},
      {platform::env::kRegistryMachineDir, "hklm"},
      {platform::env::kRegistryUserDir, "hkcu"},
      {platform::env::kProgramDir, "program"},
      {platform::env::kDesktopDir, "desktop"},
      {"XDG_CONFIG_HOME", "config"},
  };
  // System variables that keep their value inside the sandbox (programs are still found, the
  // home folder still exists); they are put back at the end like every other.
  static constexpr const char* kKept[] = {"PATH", "HOME"};
  // The desktop GIO sees (the desktop proxy settings, device/Proxy.h): GNOME's settings in the
  // memory store, which holds only their defaults (no proxy), so the machine's own desktop
  // settings never reach a test. A test that wants a desktop proxy writes it there
  // (g_settings_set_* on "org.gnome.system.proxy"). GIO picks its store once per process: the
  // first sandbox must exist before anything of GIO reads a setting.
  struct Setting {
    const char* variable;
    const char* value;
  };
  static constexpr Setting kDesktop[] = {{"GSETTINGS_BACKEND", "memory"},
                                         {"XDG_CURRENT_DESKTOP", "GNOME"}};

  explicit Sandbox(SandboxOptions options = {}) {
    root_ = MakeTempFolder("vq-sandbox-");
    if (root_.empty()) throw std::runtime_error("cannot make the sandbox folder");
    for (const platform::env::Variable& v : platform::env::kVariables) {
      Save(v.name);
      if (!IsKept(v.name)) ::unsetenv(v.name);
    }
    std::filesystem::create_directories(Path("bin"));
    for (const Folder& f : kFolders) {
      std::filesystem::create_directories(Path(f.folder));
      ::setenv(f.variable, Path(f.folder).c_str(), 1);
    }
    for (const Setting& d : kDesktop) Set(d.variable, d.value);
    if (!options.exeName.empty()) {
      exePath_ = Path("bin/" + options.exeName);
      ::setenv(platform::env::kExePath, exePath_.c_str(), 1);
    }
  }

  ~Sandbox() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  // <root>/bin: the program's folder when SandboxOptions::exeName is given.
  std::string BinDir() const { return Path("bin"); }
  // VQ_EXE_PATH as the sandbox set it; "" without SandboxOptions::exeName.
  const std::string& ExePath() const { return exePath_; }

  // Sets any environment variable until the sandbox ends, when its value before the sandbox
  // (listed variables) or before this call (others) is put back.
  void Set(const char* name, const std::string& value) {
    Save(name);
    ::setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    Save(name);
    ::unsetenv(name);
  }

  static bool IsKept(std::string_view name) {
    for (const char* kept : kKept)
      if (name == kept) return true;
    return false;
  }

 private:
  void Save(const char* name) {
    for (const auto& entry : saved_)
      if (entry.first == name) return;
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }

  std::string root_;
  std::string exePath_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vqtest
