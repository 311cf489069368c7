// vqtool install --config FILE [--install-dir DIR] [--language N] [--verbose]
//
// Runs the whole install flow on this machine without a window: the configuration service
// query, the pre-install checks, the install thread (address, download, digest and signature
// check, silent installer run, language hand-over) and the product start, with a terminal
// window (ConsoleInstallWindow) in place of the main window. FILE is a configure.xml with the
// embedded configuration's labels. Exit 0 when the product was installed (or a package that is
// not an installer was downloaded), 1 when the flow failed, 2 on a usage error.
//
// Everything else comes from the program's settings (VQ_CONFIG_HOST, VQ_CA_BUNDLE,
// VQ_TEMP_DIR, VQ_PROGRAM_DIR, ...). The run's log file lies in the working folder; --verbose
// also copies its lines to standard output.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleInstallWindow.h"
#include "Subcommand.h"
#include "base/Numbers.h"
#include "install/InstallThread.h"
#include "install/PackageFiles.h"
#include "install/PreInstallChecks.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "settings/LocalSettings.h"
#include "config/UrlKinds.h"
#include "logging/Logging.h"
#include "telemetry/SingleUserLog.h"

namespace {

constexpr const char* kUsage = "--config FILE [--install-dir DIR] [--language N] [--verbose]";
constexpr int kLanguageCount = 20;

struct Options {
  std::string configFile;
  std::optional<std::string> installDir;
  int language = 0;
  bool verbose = false;
};

bool ParseLanguage(const std::string& text, int& language) {
  if (text.empty() || text.size() > 2) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  language = std::stoi(text);
  return language < kLanguageCount;
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--config" && hasValue) {
      options.configFile = args[++i];
    } else if (arg == "--install-dir" && hasValue && !args[i + 1].empty()) {
      options.installDir = args[++i];
    } else if (arg == "--language" && hasValue) {
      if (!ParseLanguage(args[++i], options.language)) {
        std::cerr << "vqtool install: --language takes a UI language number 0..19\n";
        return std::nullopt;
      }
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else {
      std::cerr << "vqtool install: unexpected argument '" << arg << "'\n";
      return std::nullopt;
    }
  }
  if (options.configFile.empty()) return std::nullopt;
  return options;
}

std::optional<LayoutTextTable> ReadConfiguration(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "vqtool install: cannot read " << file << "\n";
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::optional<LayoutTextTable> labels = LayoutTextTable::FromConfigureXml(text.str());
  if (!labels) std::cerr << "vqtool install: " << file << " is not well-formed XML\n";
  return labels;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The process's download address: the first of Download_url and Extra_download_url that is
// given and is not a CDN address.
std::string EntryDownloadUrl(const LayoutTextTable& labels) {
  for (const char* key : {"Download_url", "Extra_download_url"}) {
    const std::string url = labels.LabelText(key);
    if (!url.empty() && !IsCdnUrl(url)) return url;
  }
  return "";
}

// The process's working folder: the temporary folder, and below it the download address's file
// name up to its first "." when the address has both; created.
std::string EntryWorkFolder(const std::string& downloadUrl) {
  std::string folder = platform::TempPath();
  const size_t slash = downloadUrl.rfind('/');
  if (slash == std::string::npos) return folder;
  const size_t dot = downloadUrl.find('.', slash);
  if (dot == std::string::npos) return folder;
  folder += downloadUrl.substr(slash + 1, dot - slash - 1) + "/";
  platform::CreateDirectories(folder);
  return folder;
}

// The main window's working folder: the temporary folder for an installer package, else the
// desktop; its long form and the package stem; created.
std::string WindowWorkFolder(const LayoutTextTable& labels) {
  const std::string base = IsExeUrl(labels.LabelText("Extra_download_url")) ? platform::TempPath()
                                                                            : platform::DesktopDir();
  const std::string folder = WithoutTrailingSlash(platform::LongPath(base)) + "/" + GetPackageStem(labels);
  platform::CreateDirectories(folder);
  return folder;
}

void SetUpLog(const std::string& path, bool verbose) {
  logging::ConfigureDefaultLogger(path);
  if (verbose) return;
  el::Logger* logger = el::Loggers::getLogger("default");
  el::Configurations conf = *logger->configurations();
  conf.set(el::Level::Info, el::ConfigurationType::ToStandardOutput, "false");
  el::Loggers::reconfigureLogger(logger, conf);
}

std::string SizeText(int64_t bytes) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(1);
  text << static_cast<double>(bytes) / (1024.0 * 1024.0) << " MiB";
  return text.str();
}

int RunInstall(const std::vector<std::string>& args) {
  const std::optional<Options> options = ParseOptions(args);
  if (!options) {
    std::cerr << "usage: vqtool install " << kUsage << "\n";
    return vqtool::kExitUsage;
  }
  const std::optional<LayoutTextTable> labels = ReadConfiguration(options->configFile);
  if (!labels) return vqtool::kExitUsage;

  // What the process entry does before the window exists.
  const int downloaderId = base::LeadingInt<int>(labels->LabelText("Downloader_id"));
  const int siteId = base::LeadingInt<int>(labels->LabelText("Site_id"));
  const int mainPid = base::LeadingInt<int>(labels->LabelText("MainPid"));
  const std::string softwareName = labels->LabelText("Software_name");
  const std::string downloadUrl = EntryDownloadUrl(*labels);

  platform::NamedMutex instance("ZEB_Downloader_" + std::to_string(downloaderId));
  if (!instance.CreateOwned()) {
    std::cerr << "vqtool install: cannot create the single-instance lock " << instance.name()
              << " in " << platform::RuntimeDir() << "\n";
    return vqtool::kExitFailed;
  }
  if (instance.AlreadyExisted() && !IsAutoRun()) {
    std::cerr << "vqtool install: another installer of downloader " << downloaderId
              << " is running\n";
    return vqtool::kExitFailed;
  }
  const std::string entryWorkFolder = EntryWorkFolder(downloadUrl);

  // What the main window's initialisation does: time stamp, edit box, working folder, log.
  const std::string stamp = logging::RunTimeStamp();
  const std::string installPath =
      options->installDir ? *options->installDir : platform::ProgramFilesDir() + "/Quorbel";
  const std::string workDir = WindowWorkFolder(*labels);
  const std::string logFile =
      logging::LogFilePath(workDir, labels->LabelText("Extra_download_url"), stamp);
  SetUpLog(logFile, options->verbose);

  CSingleUserLog& userLog = *CSingleUserLog::GetInstance();
  userLog.SetProductInfo(siteId, downloaderId == 277 || downloaderId == 278, mainPid, softwareName,
                         downloadUrl, entryWorkFolder);
  userLog.SetDownloadUrl(downloadUrl);
  userLog.SetLogFilePath(logFile);

  vqtool::ConsoleInstallWindow window(*labels, installPath, options->language, workDir, stamp,
                                      std::cout);
  window.SetSingleInstance(&instance);
  userLog.SetMainWindow(&window);
  SetConfigureOwner(&window);

  // The background configuration query; the console clicks Install once it has answered.
  window.Say("asking the configuration service");
  std::thread query(AsyncGetCbsInfoThreadFunc, &window);
  query.join();
  const ConfigureData record = window.InstallConfig().Snapshot();
  if (record.m_nLoadState == kLoadStateLoaded) {
    window.Say("configuration: " + record.Software_name + " " + record.Software_version + ", " +
               SizeText(record.Filesize));
  } else {
    window.Say("configuration: no usable answer (the install asks again, then uses the embedded values)");
  }

  std::thread installThread;
  vqtool::ConsoleInstallWindow::Outcome outcome = vqtool::ConsoleInstallWindow::Outcome::kFailed;
  std::string installDir;
  window.GetInstallDir(installDir);
  window.Say("checking: product not running, disk space, install folder " + installDir);
  if (!AppIsRunning(window)) {
    userLog.AddUserLog("Other", "FlowError", "DL024", false);
    VQ_LOG << "app is running";
    window.Say("not installing: " + record.ProcessName + " is running");
  } else if (!CheckDownloadEnv(window)) {
    window.Say("not installing: a pre-install check failed");
  } else {
    installThread = std::thread([&window] {
      InstallThreadFunc(&window);
      window.InstallThreadEnded();
    });
    outcome = window.RunMessageLoop();
  }

  // Shutdown as the process entry does it.
  window.ReleaseSingleInstance();
  VQ_LOG << " Wait exit 1";
  VQ_LOG << "InstallUIMainWnd WaitForAllThreadExit";
  if (installThread.joinable()) installThread.join();
  VQ_LOG << " Wait exit 2";
  userLog.WaitThreadForExit();
  VQ_LOG << " Wait exit 3";
  SetConfigureOwner(nullptr);
  userLog.SetMainWindow(nullptr);
  window.Say("log: " + logFile);

  const bool done = outcome == vqtool::ConsoleInstallWindow::Outcome::kInstalled ||
                    outcome == vqtool::ConsoleInstallWindow::Outcome::kDownloaded;
  return done ? vqtool::kExitOk : vqtool::kExitFailed;
}

const vqtool::Registration kInstall{
    "install", kUsage,
    "run the whole install flow on this machine without a window (configure.xml labels in FILE)",
    &RunInstall};

}  // namespace
