// vqtool install --config FILE [--install-dir DIR] [--language N] [--verbose]
//               [--read-digests-after]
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
// also copies its lines to standard output. --read-digests-after computes the package's MD5 and
// signature digests from the file after the download instead of while it downloads (for
// comparisons).
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleInstallWindow.h"
#include "Subcommand.h"
#include "platform/ThreadHandle.h"
#include "install/InstallFlowOptions.h"
#include "install/InstallThread.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "ui/ProductName.h"
#include "settings/Languages.h"
#include "settings/LocalSettings.h"
#include "startup/ProcessEntry.h"
#include "logging/Logging.h"
#include "telemetry/SingleUserLog.h"

namespace {

constexpr const char* kUsage =
    "--config FILE [--install-dir DIR] [--language N] [--verbose] [--read-digests-after]";

struct Options {
  std::string configFile;
  std::optional<std::string> installDir;
  int language = 0;
  bool verbose = false;
  bool readDigestsAfter = false;
};

bool ParseLanguage(const std::string& text, int& language) {
  if (text.empty() || text.size() > 2) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  language = std::stoi(text);
  return language < settings::LanguageCount();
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
        std::cerr << "vqtool install: --language takes a UI language number 0.."
                  << settings::LanguageCount() - 1 << "\n";
        return std::nullopt;
      }
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--read-digests-after") {
      options.readDigestsAfter = true;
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

void SetUpLog(const std::string& path, bool verbose) {
  logging::ConfigureDefaultLogger(path);
  platform::MarkCloseOnExec(path);  // the log library opens it without the flag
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
  if (options->readDigestsAfter) {
    InstallFlowOptions flow = GetInstallFlowOptions();
    flow.streamDigests = false;
    SetInstallFlowOptions(flow);
  }

  // What the process entry does before the window exists. There is no window to raise: a
  // second run is refused by the lock alone.
  const startup::EntrySettings entry = startup::ReadEntrySettings(*labels);
  startup::InstanceLock instance(entry.downloaderId);
  switch (instance.Acquire(IsAutoRun())) {
    case startup::InstanceLock::Result::kMayRun: break;
    case startup::InstanceLock::Result::kUnavailable:
      std::cerr << "vqtool install: cannot create the single-instance lock " << instance.Name()
                << " in " << platform::RuntimeDir() << "\n";
      return vqtool::kExitFailed;
    case startup::InstanceLock::Result::kAnotherRunning:
      std::cerr << "vqtool install: another installer of downloader " << entry.downloaderId
                << " is running\n";
      return vqtool::kExitFailed;
  }
  const std::string entryWorkFolder = startup::EntryWorkFolder(entry.downloadUrl);

  // What the main window's initialisation does: time stamp, edit box, working folder, log.
  const std::string stamp = logging::RunTimeStamp();
  const std::string installPath =
      options->installDir ? *options->installDir
                          : platform::ProgramFilesDir() + "/" +
                                ui::ProductDisplayName(labels->LabelText("Software_name"));
  const std::string workDir = startup::WindowWorkFolder(*labels);
  const std::string logFile =
      logging::LogFilePath(workDir, labels->LabelText("Extra_download_url"), stamp);
  SetUpLog(logFile, options->verbose);

  startup::HandOverProductIdentity(entry, entryWorkFolder);
  startup::PublishDownloadUrl(entry);
  CSingleUserLog& userLog = *CSingleUserLog::GetInstance();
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
    window.Say(
        "configuration: no usable answer (the install asks again, then uses the embedded values)");
  }

  ThreadHandle installThread;
  vqtool::ConsoleInstallWindow::Outcome outcome = vqtool::ConsoleInstallWindow::Outcome::kFailed;
  std::string installDir;
  window.GetInstallDir(installDir);
  window.Say("checking: product not running, disk space, install folder " + installDir);
  switch (startup::RunInstallChecks(window)) {
    case startup::InstallChecks::kProductRunning:
      window.Say("not installing: " + record.ProcessName + " is running");
      break;
    case startup::InstallChecks::kCheckFailed:
      window.Say("not installing: a pre-install check failed");
      break;
    case startup::InstallChecks::kPassed:
      if (!installThread.Start([&window] {
            InstallThreadFunc(&window);
            window.InstallThreadEnded();
          })) {
        window.Say("not installing: the install thread cannot be started");
        break;
      }
      outcome = window.RunMessageLoop();
      break;
  }

  // Shutdown as the process entry does it; the install thread is the window's only worker
  // still running (the query was waited for above).
  ThreadHandle* const windowThreads[] = {&installThread};
  const bool ended = startup::ShutDown(instance, windowThreads);
  const bool done = outcome == vqtool::ConsoleInstallWindow::Outcome::kInstalled ||
                    outcome == vqtool::ConsoleInstallWindow::Outcome::kDownloaded;
  window.Say("log: " + logFile);
  // A thread still running after the waits ends with the process; nothing it uses is freed.
  return startup::EndProcess(
      ended,
      [&] {
        installThread.Close();
        SetConfigureOwner(nullptr);
        userLog.SetMainWindow(nullptr);
      },
      done ? vqtool::kExitOk : vqtool::kExitFailed);
}

const vqtool::Registration kInstall{
    "install", kUsage,
    "run the whole install flow on this machine without a window (configure.xml labels in FILE)",
    &RunInstall};

}  // namespace
