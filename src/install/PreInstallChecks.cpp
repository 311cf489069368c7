#include "install/PreInstallChecks.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "install/IInstallWindow.h"
#include "install/InstallEvents.h"
#include "install/InstallMessages.h"
#include "platform/Disk.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "config/CConfigure.h"
#include "logging/Logging.h"
#include "telemetry/FlowErrors.h"

namespace {

constexpr char kSessionManagerKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char kPendingRenameValue[] = "PendingFileRenameOperations";

// Bus numbers as the Windows storage property reports them.
constexpr int kBusTypeUnknown = 0;
constexpr int kBusTypeUsb = 7;
constexpr int kBusTypeSata = 11;

std::mutex g_probeMutex;
FreeSpaceProbe g_probe;  // empty: platform::FreeBytesForUser

int64_t FreeBytes(const std::string& path) {
  FreeSpaceProbe probe;
  {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    probe = g_probe;
  }
  return probe ? probe(path) : platform::FreeBytesForUser(path);
}

// A drive as the checks see it: the mount point that holds a path ("" when unknown).
std::string DriveOf(const std::string& path) { return platform::MountOf(path).mount_point; }

// Free bytes of the drive, read at its mount point; at the path when the drive is unknown.
// nullopt when they cannot be read.
std::optional<uint64_t> DriveFreeBytes(const std::string& drive, const std::string& path) {
  const int64_t bytes = FreeBytes(drive.empty() ? path : drive);
  if (bytes < 0) return std::nullopt;
  return static_cast<uint64_t>(bytes);
}

// The part of path below the mount point drive, without a leading "/". Symbolic links and
// "."/".." are resolved first, since the mount table names resolved paths.
std::string BelowMountPoint(const std::string& path, const std::string& drive) {
  std::error_code ec;
  std::string resolved = std::filesystem::weakly_canonical(path, ec).string();
  if (ec || resolved.empty()) resolved = path;
  std::string rest;
  if (drive == "/") {
    rest = resolved;
  } else if (!drive.empty() && resolved.compare(0, drive.size(), drive) == 0 &&
             (resolved.size() == drive.size() || resolved[drive.size()] == '/')) {
    rest = resolved.substr(drive.size());
  } else {
    rest = resolved;
  }
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  return rest;
}

std::string JoinPath(const std::string& root, const std::string& rest) {
  if (rest.empty()) return root;
  if (root.empty() || root.back() == '/') return root + rest;
  return root + "/" + rest;
}

}  // namespace

void SetFreeSpaceProbe(FreeSpaceProbe probe) {
  std::lock_guard<std::mutex> lock(g_probeMutex);
  g_probe = std::move(probe);
}

bool AppIsRunning(IInstallWindow& window) {
  const std::string processName = window.InstallConfig().Snapshot().ProcessName;
  const std::vector<platform::ProcessEntry> processes = platform::ListProcesses();
  if (processes.empty()) {
    VQ_LOG << " Process list cannot be read";
    return false;
  }
  // The first entry stands for the idle task.
  for (size_t i = 1; i < processes.size(); ++i) {
    const platform::ProcessEntry& entry = processes[i];
    if (entry.name != processName) continue;
    VQ_LOG << entry.name << "," << processName << "ID:" << entry.pid;
    window.ShowMessageBox(MSG_APP_EXIST);
    return false;
  }
  return true;
}

int EnoughFreeSpace(IInstallWindow& window, bool /*flag*/, int64_t size, uint64_t& free) {
  if (size == 0) return 1;

  const std::string tempPath = platform::TempPath();
  const std::string tempDrive = DriveOf(tempPath);
  if (auto bytes = DriveFreeBytes(tempDrive, tempPath);
      bytes && size > 0 && *bytes <= static_cast<uint64_t>(size)) {
    free = *bytes;
    VQ_LOG << " PC space not enough1: " << free << "<=" << size;
    RaiseFlowError(FlowError::DL008);
    InstallEvent("Other", "NoEnoughSpace", "download_" + std::to_string(free));
    return -1;
  }

  std::string installDir;
  window.GetInstallDir(installDir);
  const std::string installDrive = DriveOf(installDir);
  const int64_t factor = installDrive == tempDrive ? 3 : 2;
  // A size no drive can hold needs more than any drive has.
  const int64_t needed = size > INT64_MAX / factor ? INT64_MAX : factor * size;
  if (auto bytes = DriveFreeBytes(installDrive, installDir);
      bytes && needed > 0 && *bytes <= static_cast<uint64_t>(needed)) {
    free = *bytes;
    VQ_LOG << " PC space not enough2: " << free << "<=" << needed;
    return -2;
  }
  return 1;
}

bool IsPathPendingRename(const std::string& folder) {
  const auto entries = platform::RegGetMultiString(platform::RegRoot::kLocalMachine,
                                                   kSessionManagerKey, kPendingRenameValue);
  if (!entries) return false;
  const std::string needle = folder + "/";
  for (const std::string& entry : *entries) {
    if (entry.find(needle) != std::string::npos) return true;
  }
  return false;
}

void MoveToLargestFixedDrive(IInstallWindow& window) {
  const std::string text = window.InstallPathText();
  const std::string ownDrive = DriveOf(text);
  std::string bestRoot = ownDrive;
  uint64_t bestFree = 0;
  const std::string below = BelowMountPoint(text, ownDrive);
  for (const platform::Mount& mount : platform::ListMounts()) {
    if (!mount.fixed || GetDriveBusType(mount.mount_point) == kBusTypeUsb) continue;
    const int64_t bytes = FreeBytes(mount.mount_point);
    if (bytes < 0 || static_cast<uint64_t>(bytes) <= bestFree) continue;
    // A drive where the folder would sit in (or be) a folder another user could change is no
    // place for the product.
    if (mount.mount_point != ownDrive) {
      const std::string candidate = JoinPath(mount.mount_point, below);
      if (const std::string unsafe = platform::UnsafeDestinationReason(candidate);
          !unsafe.empty()) {
        VQ_LOG << " Install folder " << candidate << " passed over: " << unsafe;
        continue;
      }
    }
    bestFree = static_cast<uint64_t>(bytes);
    bestRoot = mount.mount_point;
  }
  // On its own drive already (or no drive found): the text stays exactly as the user wrote it.
  if (bestRoot == ownDrive) return;
  const std::string moved = JoinPath(bestRoot, below);
  VQ_LOG << " Install folder moved to the drive with the most room: " << text << " -> " << moved;
  window.SetInstallPathText(moved);
}

int GetDriveBusType(const std::string& path) {
  if (path.empty()) return kBusTypeUnknown;
  const platform::Mount mount = platform::MountOf(path);
  if (mount.mount_point.empty()) return kBusTypeUnknown;
  switch (platform::MountBusType(mount)) {
    case platform::BusType::kUsb: return kBusTypeUsb;
    case platform::BusType::kOther: return kBusTypeSata;
    case platform::BusType::kUnknown: break;
  }
  return kBusTypeUnknown;
}

bool CheckDownloadEnv(IInstallWindow& window) {
  const ConfigureData config = window.InstallConfig().Snapshot();
  if (config.m_nLoadState == kLoadStateLoaded && config.m_nLoadSource == kLoadSourceService) {
    uint64_t free = 0;
    int result = EnoughFreeSpace(window, false, config.Filesize, free);
    if (result == -1) {
      window.ShowMessageBox(MSG_NO_ENOUGH_SPACE);
      return false;
    }
    if (result == -2) {
      MoveToLargestFixedDrive(window);
      result = EnoughFreeSpace(window, false, config.Filesize, free);
      if (result == -1) {
        window.ShowMessageBox(MSG_NO_ENOUGH_SPACE);
        return false;
      }
      if (result == -2) {
        RaiseFlowError(FlowError::DL008);
        InstallEvent("Other", "NoEnoughSpace", "install_" + std::to_string(free));
        window.ShowMessageBox(MSG_NO_ENOUGH_SPACE);
        return false;
      }
    }
  }

  std::string folder;
  window.GetInstallDir(folder);
  // The package runs with this folder as its destination: it must be ours or root's and no
  // other user may be able to change it or any folder on the way (a folder another user made
  // in advance is refused, not taken over).
  std::string unsafe = platform::UnsafeDestinationReason(folder);
  const bool made = unsafe.empty() && platform::CreateDirectories(folder);
  if (made) unsafe = platform::UnsafeDestinationReason(folder);
  if (!made || !unsafe.empty()) {
    VQ_LOG << " Install folder " << folder
           << " cannot be used: " << (unsafe.empty() ? "it cannot be made" : unsafe);
    RaiseFlowError(FlowError::DL009);
    window.ShowMessageBox(MSG_PATH_ERROR);
    return false;
  }
  // The settings panel shows the folder the package gets.
  if (window.InstallPathText() != folder) window.SetInstallPathText(folder);
  VQ_LOG << " Install folder: " << folder;

  InstallParameterEvent("DownloadEnvReady", "", "");

  if (IsPathPendingRename(folder)) {
    InstallEvent("Other", "ProcessNeedRestartSign", "");
    // A free name beside the folder is worked out and noted in the log; the install still goes
    // into the folder itself, whose pending renames only take effect at the next restart.
    std::string freeName;
    for (int n = 1;; ++n) {
      freeName = folder + " " + std::to_string(n);
      if (!IsPathPendingRename(freeName)) break;
    }
    VQ_LOG << " Install path has pending renames, free name beside it: " << freeName;
  }

  window.ShowRunningPage();
  return true;
}
