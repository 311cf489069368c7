// The installer run: the silent command line of the downloaded installer package, its start, the
// wait with the configured time limit, and the events and window messages of this stage.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "config/CConfigure.h"

class IInstallWindow;

// Installer log file name: "%s_Setup_%.4d%.2d%.2d%.2d%.2d%.2d.log" with the product name
// (limited and cleaned, see kMaxAnswerNamePartBytes) and the local time.
std::string InstallerLogFileName(const std::string& softwareName, const std::tm& local);

// The folder of a file path, with its trailing "/"; "" for a bare name.
std::string FolderOf(const std::string& path);

// The value of the build's last switch: the running executable's file name when it holds "_",
// else "null".
std::string InstallerSourceValue(const std::string& executablePath);

struct InstallerCommandLine {
  std::string text;               // as logged: " /VERYSILENT /SP- /NORESTART /DIR=\"...\" ..."
  std::vector<std::string> argv;  // the same switches, one item each, without the quotes
};

// Builds the command line: /VERYSILENT /SP- /NORESTART /DIR="installDir" /LANG=code, then
// /LOG="logFolder + log name" when logFolder (ending in "/") is not empty, then the build's last
// switch and its value. argv[0] is packagePath; the other items are the switches without the quotes
// and the blanks between them. Nothing is cut at any length: each argv item reaches the package
// whole.
InstallerCommandLine BuildInstallerCommandLine(
    const std::string& packagePath, const std::string& installDir, const std::string& languageCode,
    const std::string& logFolder, const std::string& logFileName, const std::string& sourceValue);

enum class InstallerRunResult { kFinished, kTimedOut };

// Runs the installer stage for the package with the window's install folder and language and
// the record's name, id, time limit and version; the package's /LOG file goes into the package's
// own folder (private, see SafeWorkFolder): events, UM_INSTALLER_STARTED, the wait in
// steps of InstallFlowOptions::installerWaitStepMs (limit + 2 steps at most). The package gets
// the owner's execute permission first (refused for a link or a file not ours). On a time-out
// (also at once when the package cannot be started) sends DL016 and posts UM_INSTALL_FAILED;
// the installer process is left running. The installer's exit status is only logged.
InstallerRunResult RunInstaller(IInstallWindow& window, const std::string& packagePath,
                                const ConfigureData& config);
