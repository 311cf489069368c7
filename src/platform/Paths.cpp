// Well-known folders, each movable by an environment variable.
#include "platform/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Detail.h"
#include "platform/EnvironmentSettings.h"
#include "platform/PrivateFolder.h"

namespace platform {

using detail::Env;
using detail::FirstEnv;

std::string TempPath() {
  std::string dir = FirstEnv({env::kTempDir, "TMPDIR"});
  if (dir.empty()) dir = "/var/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string LongPath(const std::string& path) {
  if (path.empty()) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string out(resolved);
  std::free(resolved);
  if (path.back() == '/' && out.back() != '/') out += '/';
  return out;
}

std::string HomeDir() {
  std::string home = Env("HOME");
  if (!home.empty()) return detail::StripTrailingSlashes(home);
  return detail::StripTrailingSlashes(detail::HomeOfUid(::geteuid()));
}

namespace {

std::string XdgConfigHome() {
  std::string dir = Env("XDG_CONFIG_HOME");
  if (!dir.empty() && dir.front() == '/') return detail::StripTrailingSlashes(dir);
  return HomeDir() + "/.config";
}

// The value of XDG_DESKTOP_DIR in user-dirs.dirs: a quoted text that is either absolute or
// starts with "$HOME". "" when the file or the entry is missing or malformed.
std::string DesktopFromUserDirs() {
  std::ifstream in(XdgConfigHome() + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=";
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.pop_back();
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
    value = value.substr(1, value.size() - 2);
    // Backslash escapes are allowed in the file; keep the escaped character.
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped += value[i];
    }
    if (unescaped.rfind("$HOME", 0) == 0) return HomeDir() + unescaped.substr(5);
    if (!unescaped.empty() && unescaped.front() == '/') return unescaped;
    return {};
  }
  return {};
}

}  // namespace

std::string ProgramFilesDir() {
  std::string dir = Env(env::kProgramDir);
  if (!dir.empty()) return detail::StripTrailingSlashes(dir);
  if (::geteuid() == 0) return "/opt";
  dir = Env("XDG_DATA_HOME");
  if (!dir.empty() && dir.front() == '/') return detail::StripTrailingSlashes(dir);
  return HomeDir() + "/.local/share";
}

std::string DesktopDir() {
  std::string dir = Env(env::kDesktopDir);
  if (dir.empty()) dir = DesktopFromUserDirs();
  if (dir.empty()) dir = HomeDir() + "/Desktop";
  return detail::StripTrailingSlashes(dir);
}

std::string ExecutablePath() {
  std::string path = Env(env::kExePath);
  if (!path.empty()) return path;
  path = detail::ReadLink("/proc/self/exe");
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

std::string ExecutableDir() {
  std::string path = ExecutablePath();
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

namespace {

// A runtime folder named by a variable is used when it is a folder of ours that no other user
// can write (made, with its parents, when absent).
bool UsableRuntimeFolder(const std::string& dir) {
  const std::string bare = detail::StripTrailingSlashes(dir);
  struct stat st;
  if (::stat(bare.c_str(), &st) != 0 && errno == ENOENT) {
    const size_t slash = bare.find_last_of('/');
    if (slash != std::string::npos && slash > 0) CreateDirectories(bare.substr(0, slash));
    ::mkdir(bare.c_str(), 0700);
  }
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

PrivateFolder ChooseRuntimeDir(const std::string& shared_parent) {
  PrivateFolder choice;
  for (const char* variable : {env::kRuntimeDir, "XDG_RUNTIME_DIR"}) {
    const std::string dir = Env(variable);
    if (dir.empty()) continue;
    if (UsableRuntimeFolder(dir)) {
      choice.path = detail::StripTrailingSlashes(dir) + "/";
      return choice;
    }
    if (choice.refused.empty())
      choice.refused = std::string(variable) + "=" + dir + " is not a folder of ours alone";
  }
  const PrivateFolder own = PrivateFolderIn(shared_parent, "vq-" + std::to_string(::geteuid()));
  choice.path = own.path;
  if (!own.refused.empty()) {
    if (!choice.refused.empty()) choice.refused += "; ";
    choice.refused +=
        shared_parent + "/vq-" + std::to_string(::geteuid()) + " is not used: " + own.refused;
  }
  return choice;
}

std::string RuntimeDir() { return detail::StripTrailingSlashes(ChooseRuntimeDir("/tmp").path); }

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

}  // namespace platform
