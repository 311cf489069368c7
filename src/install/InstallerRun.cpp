#include "install/InstallerRun.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "base/Files.h"
#include "install/IInstallWindow.h"
#include "install/InstallEvents.h"
#include "install/InstallFlowOptions.h"
#include "install/InstallerLanguage.h"
#include "install/PackageFiles.h"
#include "platform/Disk.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"
#include "settings/ScrambledStrings.h"
#include "logging/Logging.h"
#include "telemetry/FlowErrors.h"

namespace {

std::string WholeSecondsSince(uint32_t startTick) {
  return std::to_string((platform::GetTickCount() - startTick) / 1000);
}

std::tm LocalNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// The switch as one argv item: without the blank(s) that separate it in the command line text.
std::string WithoutLeadingBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

std::string InstallerLogFileName(const std::string& softwareName, const std::tm& local) {
  char name[260];
  std::snprintf(name, sizeof name, "%s_Setup_%.4d%.2d%.2d%.2d%.2d%.2d.log",
                base::FileNamePart(softwareName, kMaxAnswerNamePartBytes).c_str(),
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec);
  return name;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string InstallerSourceValue(const std::string& executablePath) {
  const size_t slash = executablePath.find_last_of('/');
  const std::string name =
      slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
  return name.find('_') != std::string::npos ? name : "null";
}

InstallerCommandLine BuildInstallerCommandLine(
    const std::string& packagePath, const std::string& installDir, const std::string& languageCode,
    const std::string& logFolder, const std::string& logFileName, const std::string& sourceValue) {
  InstallerCommandLine line;
  line.argv = {packagePath,  "/VERYSILENT",        "/SP-",
               "/NORESTART", "/DIR=" + installDir, "/LANG=" + languageCode};
  line.text = " /VERYSILENT /SP- /NORESTART /DIR=\"" + installDir + "\" /LANG=" + languageCode;
  if (!logFolder.empty()) {
    line.text += " /LOG=\"" + logFolder + logFileName + "\"";
    line.argv.push_back("/LOG=" + logFolder + logFileName);
  }
  const std::string sourceSwitch = UnscrambleString(scrambled::kInstallerSourceSwitch);
  line.text += sourceSwitch + sourceValue;
  line.argv.push_back(WithoutLeadingBlanks(sourceSwitch) + sourceValue);
  return line;
}

InstallerRunResult RunInstaller(IInstallWindow& window, const std::string& packagePath,
                                const ConfigureData& config) {
  std::string installDir;
  window.GetInstallDir(installDir);
  const std::string languageCode = InstallerLanguageCode(window.Language(), config.Downloader_id);
  // The command line is not cut to a fixed length: every switch reaches the package as its own
  // argument, whatever the length of the install folder.
  // The package's log goes beside the package, into the private package folder: in the shared
  // temporary folder its predictable name could be planted as a link to any file.
  const InstallerCommandLine commandLine =
      BuildInstallerCommandLine(packagePath, installDir, languageCode, FolderOf(packagePath),
                                InstallerLogFileName(config.Software_name, LocalNow()),
                                InstallerSourceValue(platform::ExecutablePath()));

  const uint32_t startTick = platform::GetTickCount();
  VQ_LOG << " [Download File Path]: " << packagePath;
  VQ_LOG << " [Start Install CmdLine]: " << commandLine.text;
  const std::string attempt = window.IsRetried() ? "Retry" : "First";
  InstallEvent("Download", "5.ProgramInstall", attempt);
  InstallFunnelStep(0, "Installing", "CoreFuncStart");
  InstallFunnelStep(1, "Installing", "ProgramInstall");

  // A downloaded package carries no execute permission; only the owner gets it. The checked
  // package is started only from a folder no other user can change, so it cannot be swapped
  // between its check and its start.
  int pid = -1;
  if (platform::OnlyOwnerCanReplace(packagePath) && platform::MakeExecutableForOwner(packagePath)) {
    pid = platform::SpawnProcess(commandLine.argv);
    if (pid < 0) VQ_LOG << " Installer start failed, errno " << errno;
  } else {
    VQ_LOG << " Installer start refused: " << packagePath
           << " is missing, a link, not ours or in a folder others can change";
  }

  bool finished = false;
  int64_t waits = 0;
  const int64_t limit = config.InstallTimeout;
  if (pid > 0) {
    window.SetInstallerDone(false);
    window.PostWindowMessage(UM_INSTALLER_STARTED, 0);
    const int stepMs = static_cast<int>(GetInstallFlowOptions().installerWaitStepMs);
    for (;;) {
      int exitCode = -1;
      const platform::WaitResult waited = platform::WaitProcess(pid, stepMs, &exitCode);
      // kFailed: the process is no longer ours to wait for, so it has ended (reaped elsewhere).
      if (waited != platform::WaitResult::kTimeout) {
        finished = true;
        if (waited == platform::WaitResult::kExited) VQ_LOG << " Installer exit code: " << exitCode;
        break;
      }
      if (waits > limit) break;
      ++waits;
    }
  }

  if (!finished) {
    // The installer is left running; whenever it ends it is reaped, so a Try again after a
    // time-out never leaves a zombie behind.
    if (pid > 0) platform::ReapWhenEnded(pid);
    RaiseFlowError(FlowError::DL016);
    InstallFunnelStep(0, "Installing", "CoreFuncEnd");
    VQ_LOG << " Cmd nWaitSeconds timed out: " << config.InstallTimeout;
    window.PostWindowMessage(UM_INSTALL_FAILED, 0);
    return InstallerRunResult::kTimedOut;
  }

  InstallEvent("Other", "MInstallTime", WholeSecondsSince(startTick));
  InstallFunnelStep(2, "Installing", "ProgramFinsh");
  VQ_LOG << " install Finished, nWaitSeconds: " << waits;
  window.SetInstallerDone(true);
  InstallEvent("Download", "6.ProgramFinsh", attempt);
  InstallFunnelStep(0, "Installing", "CoreFuncEnd");
  InstallEvent("Other", "InstallTime", WholeSecondsSince(startTick));
  if (!config.Software_version.empty())
    InstallEvent("Other", "ProductVersion", config.Software_version);
  return InstallerRunResult::kFinished;
}
