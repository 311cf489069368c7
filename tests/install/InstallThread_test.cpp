// The install thread end to end: the configuration service, the package server, the alert
// service and the telemetry collector are loopback stand-ins; the packages are real signed
// (and unsigned, tampered, slow) installer packages; the product is really installed into a
// sandbox folder. Telemetry is checked where it arrives, at the collector.
//
// The pieces: FlowProduct.h (the test product and its configuration), FlowPackages.h (its
// installer packages), FlowServices.h (the loopback stand-ins), TestInstallWindow.h (the main
// window's stand-in) and FlowExpectations.h (what arrived where, and in which order).
#include "install/InstallThread.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/DownloadInfoQuery.h"
#include "device/Proxy.h"
#include "download/DownloadTypes.h"
#include "download/EngineLimits.h"
#include "tests/download/PlanFile.h"
#include "tests/install/FlowExpectations.h"
#include "tests/install/FlowLimits.h"
#include "tests/install/FlowPackages.h"
#include "tests/install/FlowProduct.h"
#include "tests/install/FlowServices.h"
#include "install/InstallFlowOptions.h"
#include "tests/install/InstalledProduct.h"
#include "tests/install/TestInstallWindow.h"
#include "logging/Logging.h"
#include "platform/EnvironmentSettings.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "settings/ScrambledStrings.h"
#include "tests/support/Json.h"
#include "tests/support/ScopedOverride.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TelemetrySandbox.h"
#include "telemetry/SingleUserLog.h"

namespace {

namespace fs = std::filesystem;
using namespace install_test;
using namespace std::chrono_literals;
using download_test::PlanState;
using download_test::ReadPlan;
using install_test::TestInstallWindow;
using vqtest::JsonArray;
using vqtest::JsonObject;

CSingleUserLog::Options TelemetryOptions() {
  CSingleUserLog::Options o;
  o.idleSleep = 10ms;
  o.exitWait = 60s;
  o.httpConnectTimeoutSec = 3;
  o.httpTimeoutSec = 5;
  o.currentDir = Services().env.sandbox.Root();
  return o;
}

// Drops the message parameters, so a test can compare the full sequence with one equality: a
// missing, extra or reordered message fails it. Tests that care about the failure code read
// Messages() and look at wParam themselves.
std::vector<InstallWindowMessage> MessageKinds(const TestInstallWindow& w) {
  std::vector<InstallWindowMessage> out;
  for (const auto& m : w.Messages()) out.push_back(m.message);
  return out;
}

using install_test::ReadInstallerIni;

// The language recorded for the installed product, under either uninstall key.
std::optional<std::string> StoredLanguage() {
  // The WOW6432Node key is tried first, and the first value found wins. SetUp deletes the
  // product's key under both paths, so a value found here was written during the current case.
  for (const char* base : {"SoftWare\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
                           "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"}) {
    auto value = platform::RegGetString(platform::RegRoot::kLocalMachine,
                                        std::string(base) + "{" + kProduct + "}_is1",
                                        "Inno Setup: Language");
    if (value) return value;
  }
  // An empty optional means that neither key holds the value. The time limit test relies on
  // telling this apart from a stored language.
  return std::nullopt;
}

class InstallFlowTest : public ::testing::Test {
 public:
  FlowServices& services = Services();
  // The process-wide knobs of the flow, short for the tests and restored after each.
  vqtest::ScopedOverride<EngineLimits> engineLimits{GetEngineLimits, SetEngineLimits,
                                                    FastEngineLimits()};
  vqtest::ScopedOverride<InstallFlowOptions> flowOptions{GetInstallFlowOptions,
                                                         SetInstallFlowOptions, FastFlowOptions()};
  vqtest::ScopedOverride<DownloadInfoQueryLimits> queryLimits{
      GetDownloadInfoQueryLimits,
      SetDownloadInfoQueryLimits,
      {.timeoutSec = 10, .connectTimeoutSec = 3}};
  vqtest::ScopedUserLog userLog{services.env.UserLogOptions()};

  void SetUp() override {
    ASSERT_TRUE(services.error.empty()) << services.error;
    setenv("VQ_NETWORK_ALIVE", "1", 1);
    ServeFile(services.signedPkg.path);
    ASSERT_TRUE(services.config.Control(
        JsonObject{{"status", 200},
                   {"hold", false},
                   {"prefix", ""},
                   {"suffix", ""},
                   {"answer", ServiceAnswer(PackageUrl(), services.signedPkg.md5)}}));
    // Nothing of an earlier case survives: package folder, product, pages, language, settings.
    fs::remove_all(DownloadDir());
    fs::remove_all(InstallDir());
    fs::remove_all(WorkDir());
    fs::create_directories(WorkDir());
    fs::remove(services.openerLog);
    fs::remove(services.env.Path("bin/vq_downloader.cfg"));
    fs::remove(services.env.Path("bin/VQSetup_tag7.exe"));
    for (const auto& e : fs::directory_iterator(services.env.Path("temp")))
      if (e.path().filename().string().rfind(std::string(kProduct) + "_Setup_", 0) == 0)
        fs::remove(e.path());
    // The machine's uninstall key exists on every system; the product's own keys do not yet.
    platform::RegCreateKey(platform::RegRoot::kLocalMachine,
                           "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    for (const char* base :
         {"SoftWare\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
          "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"}) {
      platform::RegDeleteKey(platform::RegRoot::kLocalMachine,
                             std::string(base) + "{" + kProduct + "}_is1");
      platform::RegDeleteKey(platform::RegRoot::kLocalMachine, std::string(base) + kProduct);
    }
  }

  void TearDown() override {
    setenv("VQ_NETWORK_ALIVE", "1", 1);
    setenv("VQ_TEMP_DIR", services.env.Path("temp").c_str(), 1);
    unsetenv("https_proxy");
    unsetenv(platform::env::kDoNotTrack);
    fs::remove(services.env.Path("bin/vq_downloader.cfg"));
    fs::remove(services.env.Path("bin/VQSetup_tag7.exe"));
    services.packages.Control(JsonObject{{"release", true}});
    KillLeftInstallers();
  }

  // The package server serves path as /pkg/FlowProduct_setup.exe, without faults.
  void ServeFile(const std::string& path) {
    ASSERT_TRUE(services.packages.Control(JsonObject{{"files", JsonObject{{kServedName, path}}},
                                                     {"faults", JsonArray{}},
                                                     {"fault_counts", JsonObject{}},
                                                     {"head_status", 200},
                                                     {"rate", 0},
                                                     {"headers", JsonArray{}},
                                                     {"release", false}}));
  }
  void Answer(const std::string& answer) {
    ASSERT_TRUE(services.config.Control(JsonObject{{"answer", answer}}));
  }

  std::string PackageUrl(const std::string& path = std::string("/pkg/") + kServedName) const {
    return services.packages.BaseUrl() + path;
  }
  std::string DownloadDir() const {
    return fs::weakly_canonical(services.env.Path("temp")).string() + "/FlowProduct_setup/";
  }
  std::string PackagePath() const {
    return DownloadDir() + "FlowProduct_setup_" + kVersion + ".exe";
  }
  std::string InstallDir() const { return services.env.Path("program") + "/" + kProduct; }
  std::string WorkDir() const { return services.env.Path("temp/work"); }

  // The window as the main window is right after its initialisation: the record holds the
  // embedded values without being loaded.
  std::unique_ptr<TestInstallWindow> MakeWindow(LayoutTextTable labels, int language = kSpanish) {
    auto w = std::make_unique<TestInstallWindow>(std::move(labels));
    w->SetLanguage(language);
    w->SetInstallPathText(services.env.Path("program"));
    w->SetWorkDir(WorkDir());
    w->InstallConfig().loadFromLayout(*w, false);
    return w;
  }

  // What a run returned and the request marks taken around it. The tests see three codes: 0 when
  // the product was installed, -1 on failure and 1 when the package was only downloaded. The marks
  // hold one position per server; from is exclusive, so requests with a number above it belong to
  // the run.
  struct RunResult {
    int code = 0;
    Marks from, to;
  };
  // One run of the install thread as one process would run it: fresh telemetry, the thread on
  // its own, then the telemetry queues drained.
  RunResult Run(TestInstallWindow& w) {
    // Started before the first mark is taken: a start drains what is still queued, and anything it
    // sends then lies before this run's range instead of being counted in it.
    userLog.Start(TelemetryOptions());
    RunResult r;
    r.from = MarkNow();
    // A thread cannot be joined with a time limit, so the result travels through a future, which
    // can be waited for with one.
    std::promise<int> done;
    std::future<int> result = done.get_future();
    std::thread thread([&] { done.set_value(InstallThreadFunc(&w)); });
    if (result.wait_for(240s) != std::future_status::ready) {
      std::fprintf(stderr, "the install thread did not end within 240 s\n");
      // There is no way to go on from here. The thread still uses the window and the promise on
      // this stack, and destroying a thread object that was not joined would end the process
      // anyway, without the message above.
      std::abort();
    }
    thread.join();
    r.code = result.get();
    // The second mark must come after this drain. Taken earlier, it would cut off reports still in
    // the queue: the ordered checks would miss their last steps, and the checks that expect no
    // error would pass without having seen everything.
    userLog.Start(TelemetryOptions());  // drains the queues
    r.to = MarkNow();
    return r;
  }

  // The funnel records of the run in order of arrival, each made into one string of four parts,
  // such as "Download|Downloading|Downloading|2", for use with InOrder.
  static std::vector<std::string> FunnelKeys(const RunResult& r) {
    std::vector<std::string> out;
    for (const Json::Value& v : FunnelRecords(r.from.collector, r.to.collector))
      out.push_back(FunnelKey(v));
    return out;
  }
  // Gives the "actions" object of each matching record, not the record around it. A record without
  // such a member reads as an empty action name and is passed over, since a constant JSON value
  // answers a missing key with null.
  static std::vector<Json::Value> FunnelOf(const RunResult& r, const std::string& action) {
    std::vector<Json::Value> out;
    for (const Json::Value& v : FunnelRecords(r.from.collector, r.to.collector))
      if (v["actions"]["event_action"].asString() == action) out.push_back(v["actions"]);
    return out;
  }

  // Ends the programs started from the download folder and waits for each one, so that no process
  // is still using the folder when the next case removes it. A package run from another folder is
  // not found here; the planted folder test ends those itself.
  void KillLeftInstallers() {
    for (int pid : ProcessesRunning(DownloadDir())) {
      platform::TerminateProcess(pid);
      platform::WaitProcess(pid, 10000);
    }
  }

  bool PageOpened(const std::string& url) {
    return WaitUntil(
        [&] { return vqtest::ReadFile(services.openerLog).find(url + "\n") != std::string::npos; },
        20s);
  }
};

// Taken from the same scrambled constant as the program's own strings, so the expected telemetry
// keys follow it when it changes.
const std::string kInstallAction = UnscrambleString(scrambled::kInstallActionName);

// --- A full install -------------------------------------------------------------------------------

TEST_F(InstallFlowTest, InstallsTheProductConfiguredByTheService) {
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, 0);

  // The window was told each stage, in order, and asked to start the product.
  EXPECT_EQ(MessageKinds(*w), (std::vector<InstallWindowMessage>{
                                  UM_VERIFY_STARTED, UM_INSTALLER_STARTED, UM_INSTALL_DONE}));
  EXPECT_TRUE(w->InstallStarted());
  EXPECT_TRUE(w->VerifyDone());
  EXPECT_TRUE(w->InstallerDone());
  EXPECT_EQ(w->GetAdviceUrl(), PackageUrl());
  EXPECT_EQ(w->StartAppClicks(), 1);
  ASSERT_FALSE(w->Progress().empty());
  EXPECT_EQ(w->Progress().back().second, services.signedPkg.size);
  EXPECT_EQ(w->PackageSize(), services.signedPkg.size);

  // The package and the record of its verification.
  EXPECT_TRUE(vqtest::ReadFile(PackagePath()) == vqtest::ReadFile(services.signedPkg.path));
  EXPECT_EQ(vqtest::ReadFile(PackagePath() + ".db"),
            std::string(kVersion) + "###" + services.signedPkg.md5);

  // The product is installed where the window said, in the chosen language, with its log.
  EXPECT_TRUE(fs::exists(InstallDir() + "/bin/" + kExe));
  auto ini = ReadInstallerIni(InstallDir());
  EXPECT_EQ(ini["Language"], "es");
  EXPECT_EQ(ini["AppVersion"], kVersion);
  EXPECT_EQ(ini["Source"], "VQSetup_tag7.exe");  // the installer's own name (VQ_EXE_PATH)
  bool installerLog = false;
  for (const auto& e : fs::directory_iterator(fs::path(PackagePath()).parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind(std::string(kProduct) + "_Setup_", 0) == 0 && e.path().extension() == ".log")
      installerLog = vqtest::ReadFile(e.path().string()).find("Installation process succeeded.") !=
                     std::string::npos;
  }
  EXPECT_TRUE(installerLog) << "no installer log beside the package";

  // Finish: the Spanish product page, the language handed to the product.
  EXPECT_TRUE(PageOpened(kPageSpanish));
  EXPECT_EQ(vqtest::ReadFile(services.openerLog).find(kPageEnglish), std::string::npos);
  EXPECT_EQ(StoredLanguage(), "es");

  // Telemetry, as the collector received it, in order.
  const std::vector<Hit> hits = Ga4Hits(run.from.collector, run.to.collector);
  EXPECT_TRUE(InOrder(HitKeys(hits), {
                                         "Download|3.Downloading...|First",
                                         "Other|MDownloadTime|*",
                                         "Other|DownloadSpeed|*",
                                         "Other|DownloadTime|*",
                                         "Download|Md5CheckStart|",
                                         "Other|MMD5CheckTime|*",
                                         "Other|MD5CheckTime|*",
                                         "Download|Md5CheckFinsh|",
                                         "Download|" + kInstallAction + "|First",
                                         "Download|5.ProgramInstall|First",
                                         "Other|MInstallTime|*",
                                         "Download|6.ProgramFinsh|First",
                                         "Other|InstallTime|*",
                                         "Other|ProductVersion|1.0.0.1",
                                     }));
  EXPECT_TRUE(Labels(hits, "FlowError").empty());
  EXPECT_TRUE(Labels(hits, "DownErrorCode").empty());
  EXPECT_TRUE(InOrder(FunnelKeys(run), {
                                           "Download|DownloadConfigReady||",
                                           "Download|Downloading|Downloading|2",
                                           "Download|SliceDownloadStart||",
                                           "Download|DownFinsh|Downloading|3",
                                           "Download|CoreFuncEnd|Downloading|0",
                                           "Download|DownloadSuccess||",
                                           "Download|Md5CheckStart|Md5Check|1",
                                           "Download|Md5CheckFinsh|Md5Check|2",
                                           "Download|CoreFuncEnd|Md5Check|0",
                                           "Download|CoreFuncStart|Installing|0",
                                           "Download|ProgramInstall|Installing|1",
                                           "Download|ProgramFinsh|Installing|2",
                                           "Download|CoreFuncEnd|Installing|0",
                                       }));
  const auto ready = FunnelOf(run, "DownloadConfigReady");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0]["default_config"].asString(), "0");

  // A second start finds the verified package of this version and downloads nothing.
  auto again = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult second = Run(*again);
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(RequestedBytes(second.from.packages, services.signedPkg.size), 0);
  EXPECT_TRUE(again->WaitForMessage(UM_INSTALL_DONE, 0ms));
}

TEST_F(InstallFlowTest, EmbeddedConfigurationWhenTheServiceIsDown) {
  ASSERT_TRUE(
      services.config.Control(JsonObject{{"status", 503}, {"answer", "service unavailable"}}));
  // The embedded digest is wrong: with the embedded configuration it is not checked at all.
  LayoutTextTable labels = EmbeddedLabels(PackageUrl(), std::string(32, '0'));
  labels.Set("product_url_spanish", "");  // no page for the chosen language
  labels.Set("NeedStart_flag", "0");      // and the product is not started
  auto w = MakeWindow(labels);
  const size_t pagesBefore = services.env.LogMessages(" Open Url: ").size();
  // A package left from an earlier run is not resumed from embedded settings.
  fs::create_directories(DownloadDir());
  vqtest::WriteFile(PackagePath(), std::string(2 * 1048576, 'x'));
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, 0);

  EXPECT_GT(run.to.config, run.from.config) << "the service was not asked";
  EXPECT_EQ(MessageKinds(*w), (std::vector<InstallWindowMessage>{
                                  UM_VERIFY_STARTED, UM_INSTALLER_STARTED, UM_INSTALL_DONE}));
  EXPECT_EQ(w->InstallConfig().Snapshot().m_nLoadSource, kLoadSourceEmbedded);
  EXPECT_EQ(RequestedBytes(run.from.packages, services.signedPkg.size), services.signedPkg.size);
  EXPECT_TRUE(vqtest::ReadFile(PackagePath()) == vqtest::ReadFile(services.signedPkg.path));
  EXPECT_FALSE(fs::exists(PackagePath() + ".db")) << "the digest was computed";
  EXPECT_TRUE(fs::exists(InstallDir() + "/bin/" + kExe));

  const auto ready = FunnelOf(run, "DownloadConfigReady");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0]["default_config"].asString(), "1");
  const std::vector<Hit> hits = Ga4Hits(run.from.collector, run.to.collector);
  EXPECT_TRUE(Labels(hits, "FlowError").empty());
  EXPECT_TRUE(AlertBodies(run.from.alerts).empty());
  EXPECT_FALSE(services.env.LogMessages(" Configure Load From File, clearAppData Before Download! ")
                   .empty());
  EXPECT_EQ(services.env.LogMessages(" Open Url: ").size(), pagesBefore)
      << "a product page was opened";
  EXPECT_EQ(w->StartAppClicks(), 0);
  EXPECT_EQ(StoredLanguage(), "es");
}

TEST_F(InstallFlowTest, PackageThatIsNoInstallerIsOnlyDownloaded) {
  // ".EXE" in capitals is not an installer address.
  Answer(ServiceAnswer(PackageUrl(), services.signedPkg.md5,
                       "https://cdn.flow.example/pkg/FlowProduct_setup.EXE"));
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(MessageKinds(*w), std::vector<InstallWindowMessage>{UM_DOWNLOAD_ONLY_DONE});
  // Such a package goes to the working folder and is neither checked nor run.
  const std::string package = WorkDir() + "/FlowProduct_setup_" + kVersion + ".exe";
  EXPECT_TRUE(vqtest::ReadFile(package) == vqtest::ReadFile(services.signedPkg.path));
  EXPECT_FALSE(fs::exists(package + ".db"));
  EXPECT_FALSE(fs::exists(InstallDir()));
  const std::vector<Hit> hits = Ga4Hits(run.from.collector, run.to.collector);
  EXPECT_TRUE(Labels(hits, "Md5CheckStart").empty());
  EXPECT_TRUE(InOrder(FunnelKeys(run), {"Download|DownloadSuccess||"}));
  EXPECT_EQ(w->StartAppClicks(), 0);
}

TEST_F(InstallFlowTest, CdnSummaryOfTheDownloadIsReported) {
  // The package server answers as a CDN edge would.
  ASSERT_TRUE(services.packages.Control(
      JsonObject{{"headers", JsonArray{JsonArray{"CF-Cache-Status", "HIT"},
                                       JsonArray{"CF-RAY", "8a1b2c3d4e5f6a7b-LAX"}}}}));
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, 0);
  const std::vector<Hit> hits = Ga4Hits(run.from.collector, run.to.collector);
  EXPECT_EQ(Labels(hits, "CDNInfor"), std::vector<std::string>{"T();C(LAX/HIT;)"});
  EXPECT_TRUE(InOrder(HitKeys(hits), {"Download|3.Downloading...|First", "Other|CDNInfor|*",
                                      "Other|MDownloadTime|*"}));
}

TEST_F(InstallFlowTest, UnusableDownloadFolderEndsWithAClearFailure) {
  // The temporary folder lies below a plain file, so neither the download folder nor the private
  // per-user folder can be made there.
  vqtest::WriteFile(services.env.Path("blocker"), "a file");
  setenv("VQ_TEMP_DIR", services.env.Path("blocker/temp").c_str(), 1);
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult run = Run(*w);
  setenv("VQ_TEMP_DIR", services.env.Path("temp").c_str(), 1);
  EXPECT_EQ(run.code, -1);
  // The window learns that the package file cannot be written, and may offer Try again.
  const auto messages = w->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, UM_DOWNLOAD_FAILED);
  EXPECT_EQ(messages[0].wParam, static_cast<uintptr_t>(OPEN_LOCAL_FILE_FAIL));
  EXPECT_EQ(run.to.packages, run.from.packages);
  const std::vector<Hit> hits = Ga4Hits(run.from.collector, run.to.collector);
  EXPECT_EQ(Labels(hits, "FlowError"), std::vector<std::string>{"DL027"});
  EXPECT_TRUE(Labels(hits, "3.Downloading...").empty());
  EXPECT_FALSE(
      services.env.LogMessages(" No safe package folder; the download cannot start").empty());
}

// A download folder that another local user planted before the installer ran.
struct PlantedFolderCase {
  // One way to occupy the download folder beforehand. The plant function gets the folder's path
  // without the closing slash, at a moment when nothing exists there, and the path of an empty
  // folder outside it.
  const char* name;
  std::function<void(const std::string& folder, const std::string& outside)> plant;
};

// Found by the test framework through the type's namespace and used when it prints the parameter;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const PlantedFolderCase& k, std::ostream* os) { *os << k.name; }

// Adds the parameter to the ordinary fixture, so SetUp and TearDown run around each planted folder
// and no case sees the one before it.
class PlantedFolderTest : public InstallFlowTest,
                          public ::testing::WithParamInterface<PlantedFolderCase> {};

TEST_P(PlantedFolderTest, PackageGoesToThePrivateFolderAndNothingOutsideIsTouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's folder needs root";
  const std::string folder = DownloadDir().substr(0, DownloadDir().size() - 1);
  const std::string outside = services.env.Path("outside");
  const std::string privateFolder =
      fs::weakly_canonical(services.env.Path("temp")).string() + "/vq-0/FlowProduct_setup/";
  fs::remove_all(outside);
  fs::remove_all(privateFolder);
  fs::create_directories(outside);
  GetParam().plant(folder, outside);
  const std::string refusal = " Folder " + DownloadDir() + " is not used";
  const size_t refusalsBefore = services.env.LogMessages(refusal).size();

  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(vqtest::ReadFile(privateFolder + "FlowProduct_setup_" + std::string(kVersion) +
                               ".exe") == vqtest::ReadFile(services.signedPkg.path));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_GT(services.env.LogMessages(refusal).size(), refusalsBefore);
  for (int pid : ProcessesRunning(privateFolder)) platform::TerminateProcess(pid);
  fs::remove(folder);
  fs::remove_all(privateFolder);
}

const PlantedFolderCase kPlantedFolders[] = {
    {"LinkToAnotherFolder",
     [](const std::string& folder, const std::string& outside) {
       fs::create_directory_symlink(outside, folder);
     }},
    {"FolderOfAnotherUser",
     [](const std::string& folder, const std::string&) {
       fs::create_directories(folder);
       // A fatal assertion inside the lambda leaves only the lambda, so the test itself would go
       // on with the failure already recorded.
       ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);  // nobody
     }},
    {"OpenToEveryoneAndNotOurs",
     [](const std::string& folder, const std::string&) {
       fs::create_directories(folder);
       ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       // Set with chmod because the mode given at creation is cut by the process's umask. This
       // case differs from the one before in the mode alone: being writable for us does not make
       // the folder ours.
       ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
     }},
};

// The case name becomes part of the test's name, so it has to be unique within the table and
// consist of letters, digits and underscores. The same holds for the other two tables.
INSTANTIATE_TEST_SUITE_P(Planted, PlantedFolderTest, ::testing::ValuesIn(kPlantedFolders),
                         [](const auto& test) { return std::string(test.param.name); });

// A product version of 300 characters in the service's answer goes into the package name
// limited (base::FileNamePart): the install works, and the resume record keeps the
// version as the answer gave it.
TEST_F(InstallFlowTest, AnOverlongVersionInTheAnswerStillInstalls) {
  const std::string version(300, '7');
  std::string answer = ServiceAnswer(PackageUrl(), services.signedPkg.md5);
  const std::string shipped = "<Software_version>1.0.0.1</Software_version>";
  answer.replace(answer.find(shipped), shipped.size(),
                 "<Software_version>" + version + "</Software_version>");
  Answer(answer);
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(w->WaitForMessage(UM_INSTALL_DONE, 0ms));
  EXPECT_TRUE(fs::exists(InstallDir() + "/bin/" + kExe));
  const std::string package = DownloadDir() + "FlowProduct_setup_" + std::string(64, '7') + ".exe";
  EXPECT_TRUE(vqtest::ReadFile(package) == vqtest::ReadFile(services.signedPkg.path));
  EXPECT_EQ(vqtest::ReadFile(package + ".db"), version + "###" + services.signedPkg.md5);
  for (int pid : ProcessesRunning(DownloadDir())) platform::TerminateProcess(pid);
  fs::remove(package);
  fs::remove(package + ".db");
  fs::remove(package + ".xml");
}

// Another user made both the package folder and the private per-user folder first (as
// "mkdir /var/tmp/Quorbel_Setup /var/tmp/vq-0"): the install still runs, in a private folder
// beside the taken one, and the log says why.
TEST_F(InstallFlowTest, PlantedFoldersCannotBlockTheInstall) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's folder needs root";
  const std::string temp = fs::weakly_canonical(services.env.Path("temp")).string();
  const std::string folder = DownloadDir().substr(0, DownloadDir().size() - 1);
  const std::string own = temp + "/vq-" + std::to_string(::geteuid());
  fs::remove_all(own);
  for (const std::string& planted : {folder, own}) {
    fs::remove_all(planted);
    fs::create_directories(planted);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);  // nobody
  }
  const size_t refusalsBefore =
      services.env.LogMessages(" Folder " + DownloadDir() + " is not used").size();

  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(fs::exists(InstallDir() + "/bin/" + kExe));
  std::string beside;
  for (const auto& e : fs::directory_iterator(temp)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("vq-" + std::to_string(::geteuid()) + "-", 0) == 0) beside = e.path().string();
  }
  ASSERT_FALSE(beside.empty()) << "no private folder beside the taken one";
  EXPECT_TRUE(vqtest::ReadFile(beside + "/FlowProduct_setup/FlowProduct_setup_" +
                               std::string(kVersion) + ".exe") ==
              vqtest::ReadFile(services.signedPkg.path));
  EXPECT_GT(services.env.LogMessages(" Folder " + DownloadDir() + " is not used").size(),
            refusalsBefore);
  // The planted folders are left as they were: empty and their maker's.
  for (const std::string& planted : {folder, own}) {
    EXPECT_TRUE(fs::is_empty(planted)) << planted;
    struct stat st {};
    ::stat(planted.c_str(), &st);
    EXPECT_EQ(st.st_uid, 65534u) << planted;
  }
  for (int pid : ProcessesRunning(beside)) platform::TerminateProcess(pid);
  fs::remove(folder);
  fs::remove(own);
  fs::remove_all(beside);
}

TEST_F(InstallFlowTest, AutomatedRunStartsOverAfterTheInstall) {
  vqtest::WriteFile(services.env.Path("bin/vq_downloader.cfg"), "[Settings]\nAutoRun=1\n");
  // The installer's own executable (VQ_EXE_PATH) notes that it was started again.
  const std::string relaunched = services.env.Path("relaunched.txt");
  fs::remove(relaunched);
  vqtest::WriteFile(services.env.Path("bin/VQSetup_tag7.exe"),
                    "#!/bin/sh\necho started >> '" + relaunched + "'\n");
  fs::permissions(services.env.Path("bin/VQSetup_tag7.exe"), fs::perms::owner_all);
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(w->WaitForMessage(UM_INSTALL_DONE, 0ms));
  EXPECT_TRUE(fs::exists(InstallDir() + "/bin/" + kExe));
  // The package data is gone, the lock handed on, a new installer started, the window closed.
  EXPECT_FALSE(fs::exists(PackagePath()));
  EXPECT_FALSE(fs::exists(PackagePath() + ".xml"));
  EXPECT_FALSE(fs::exists(PackagePath() + ".db"));
  EXPECT_TRUE(w->SingleInstanceReleased());
  EXPECT_EQ(w->CloseCodes(), std::vector<int>{0});
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(relaunched); }, 20s))
      << "the installer was not started again";
  EXPECT_FALSE(services.env.LogMessages(" Force Exit 8").empty());
  // Automated runs send no telemetry.
  EXPECT_TRUE(Ga4Hits(run.from.collector, run.to.collector).empty());
  EXPECT_TRUE(FunnelRecords(run.from.collector, run.to.collector).empty());
}

// --- Download failures ----------------------------------------------------------------------------

// A loopback port nothing listens on: one the system just handed out and took back.
int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

struct DownloadFailureCase {
  const char* name;
  int result;          // the driver's result, posted as wParam
  const char* code;    // the flow error of each attempt
  FailureCause cause;  // what the failure page names
  // Runs after SetUp and before the configuration is sent. It may change servers, limits, files or
  // the environment through the fixture, or replace the address, which the test then uses for both
  // the service's answer and the embedded values.
  std::function<void(InstallFlowTest&, std::string& url)> arrange;
};

void PrintTo(const DownloadFailureCase& k, std::ostream* os) { *os << k.name; }

class DownloadFailureTest : public InstallFlowTest,
                            public ::testing::WithParamInterface<DownloadFailureCase> {};

TEST_P(DownloadFailureTest, FourAttemptsThenTheFailureIsPosted) {
  const DownloadFailureCase& k = GetParam();
  std::string url = PackageUrl();
  k.arrange(*this, url);
  Answer(ServiceAnswer(url, services.signedPkg.md5));
  auto w = MakeWindow(EmbeddedLabels(url, services.signedPkg.md5));
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, -1);

  const auto messages = w->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, UM_DOWNLOAD_FAILED);
  EXPECT_EQ(messages[0].wParam, static_cast<uintptr_t>(k.result));
  EXPECT_EQ(w->Cause(), k.cause) << FailureCauseDescription(w->Cause());
  EXPECT_FALSE(fs::exists(InstallDir()));

  // One flow error per attempt and no other: a plan left by a failed attempt is either sound or
  // not there, so the next attempt has nothing to refuse.
  const std::vector<Hit> hits = Ga4Hits(run.from.collector, run.to.collector);
  EXPECT_EQ(Labels(hits, "FlowError"), std::vector<std::string>(4, k.code));
  EXPECT_EQ(Labels(hits, "DownErrorCode"),
            std::vector<std::string>{"error_" + std::to_string(k.result)});
  EXPECT_TRUE(InOrder(HitKeys(hits), {"Download|3.Downloading...|First", "Other|FlowError|*",
                                      "Other|MDownloadTime|*", "Other|DownErrorCode|*"}));
  EXPECT_TRUE(Labels(hits, "Md5CheckStart").empty());
  // Each flow error is an error report and a numbered funnel step.
  std::vector<std::string> reported;
  for (const auto& r : FunnelOf(run, "Error")) reported.push_back(r["MainErrorType"].asString());
  EXPECT_EQ(reported, std::vector<std::string>(4, k.code));
  const std::string step = std::string("Download|") + k.code + "|FlowError|*";
  EXPECT_TRUE(InOrder(FunnelKeys(run), {"Download|CoreFuncStart|FlowError|0", step, step, step,
                                        step, "Download|DownFinsh|Downloading|3"}));
  EXPECT_TRUE(FunnelOf(run, "DownloadSuccess").empty());
  // The retry count after each failed attempt (the log holds earlier cases' lines first).
  std::vector<std::string> retries = services.env.LogMessages(" The Retry Frequency is: ");
  ASSERT_GE(retries.size(), 4u);
  retries.erase(retries.begin(), retries.end() - 4);
  EXPECT_EQ(retries,
            (std::vector<std::string>{" The Retry Frequency is: 0", " The Retry Frequency is: 1",
                                      " The Retry Frequency is: 2", " The Retry Frequency is: 3"}));

  // Only a redirect loop is reported to the alert service, once per attempt.
  const auto alerts = AlertBodies(run.from.alerts);
  if (k.result == 13) {
    const std::string body =
        std::string("pid=127&type=2&exception_code=Url_Too_Many_Redirects&other=") +
        LastQueryUrl() + "," + url;
    EXPECT_EQ(alerts, std::vector<std::string>(4, body));
  } else {
    EXPECT_TRUE(alerts.empty());
  }
}

const DownloadFailureCase kDownloadFailures[] = {
    {"NoNetwork", 9, "DL010", FailureCause::kUnreachable,
     [](InstallFlowTest&, std::string&) { setenv("VQ_NETWORK_ALIVE", "0", 1); }},
    {"NoNewBytes", 10, "DL011", FailureCause::kUnreachable,
     [](InstallFlowTest& t, std::string&) {
       // The limits have to fit the fault below: the server is silent for 1500 ms, far longer than
       // the 400 ms that count as a stall, while the 4 s for a whole range are not reached. The
       // attempt therefore ends for want of new bytes and not for its length.
       t.engineLimits.Edit([](EngineLimits& l) {
         l.stallMs = 400;
         l.rangeTimeoutSec = 4;
       });
       // Every range answer stops after 64 KiB and says nothing more for 1.5 s.
       ASSERT_TRUE(Services().packages.Control(JsonObject{
           {"faults",
            JsonArray{JsonObject{{"kind", "stall"}, {"after", 65536}, {"seconds", 1.5}}}}}));
     }},
    {"SizeUnknown", 6, "DL012", FailureCause::kServer,
     [](InstallFlowTest&, std::string& url) {
       // The server has no file under this name, so it cannot give a size. A proxy that refuses
       // the connection ends in the same code, DL012, in a test further down.
       url = Services().packages.BaseUrl() + "/pkg/absent.exe";
     }},
    {"NobodyListens", 6, "DL012", FailureCause::kUnreachable,
     [](InstallFlowTest&, std::string& url) {
       // A port that was just free: nothing answers there.
       url = "https://127.0.0.1:" + std::to_string(UnusedPort()) + "/pkg/" + kServedName;
     }},
    {"UntrustedCertificate", 6, "DL012", FailureCause::kCertificate,
     [](InstallFlowTest& t, std::string& url) {
       // The package host of another certificate authority, which nothing here trusts.
       static std::unique_ptr<vqtest::TestServer> host;
       if (!host) {
         host = std::make_unique<vqtest::TestServer>(
             vqtest::TestServerOptions{.handler = vqtest::ServicesPath("range_handler.py"),
                                       .certDir = t.services.env.Path("untrusted-ca")});
       }
       ASSERT_TRUE(host->Started()) << host->Error();
       url = host->BaseUrl() + "/pkg/" + kServedName;
     }},
    {"ServerErrorForEveryRange", 10, "DL011", FailureCause::kServer,
     [](InstallFlowTest& t, std::string&) {
       t.engineLimits.Edit([](EngineLimits& l) { l.stallMs = 400; });
       ASSERT_TRUE(Services().packages.Control(
           JsonObject{{"faults", JsonArray{JsonObject{{"kind", "status"}, {"status", 503}}}}}));
     }},
    {"RedirectLoop", 13, "DL022", FailureCause::kServer,
     [](InstallFlowTest&, std::string& url) { url = Services().packages.BaseUrl() + "/loop/0"; }},
    {"PackageFileCannotBeWritten", 7, "DL027", FailureCause::kDiskFull,
     [](InstallFlowTest& t, std::string&) {
       // A folder (not empty) stands where the package file goes.
       fs::create_directories(t.PackagePath());
       // The file inside keeps the folder from being removed by a plain delete, so it is still in
       // the way at the next attempt. The remove_all in SetUp clears it for the following case.
       vqtest::WriteFile(t.PackagePath() + "/keep", "x");
     }},
    {"PackageTooSmall", 15, "DL031", FailureCause::kServer,
     [](InstallFlowTest&, std::string&) {
       // Only the file is exchanged; the configuration still names the digest of the signed
       // package. That does not matter, as the size is refused before the check starts.
       ASSERT_TRUE(Services().packages.Control(
           JsonObject{{"files", JsonObject{{kServedName, Services().tinyPkg.path}}}}));
     }},
};

INSTANTIATE_TEST_SUITE_P(Results, DownloadFailureTest, ::testing::ValuesIn(kDownloadFailures),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(InstallFlowTest, DownloadThatSucceedsOnTheThirdAttemptInstalls) {
  // The stall limit counts from the session's start, so it must cover what a session does before
  // its first bytes (the size probe, the workers' start, the TLS handshake), which takes seconds
  // on a loaded machine. The stalled answers close well after it, so that the stall rule, not
  // the end of a request, ends the first two attempts; the request limit is longer still.
  engineLimits.Edit([](EngineLimits& l) {
    l.stallMs = 5000;
    l.rangeTimeoutSec = 15;
  });
  // The first two range answers stop after 64 KiB; the third attempt gets the rest.
  ASSERT_TRUE(services.packages.Control(JsonObject{
      {"faults", JsonArray{JsonObject{
                     {"kind", "stall"}, {"after", 65536}, {"seconds", 10}, {"times", 2}}}}}));
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(MessageKinds(*w), (std::vector<InstallWindowMessage>{
                                  UM_VERIFY_STARTED, UM_INSTALLER_STARTED, UM_INSTALL_DONE}));
  EXPECT_EQ(Labels(Ga4Hits(run.from.collector, run.to.collector), "FlowError"),
            (std::vector<std::string>{"DL011", "DL011"}));
  std::vector<std::string> success = services.env.LogMessages("The Retry Frequency is: ");
  ASSERT_FALSE(success.empty());
  EXPECT_EQ(success.back(), "Success\xEF\xBC\x8CThe Retry Frequency is: 2");  // full-width comma
  // Each attempt went on from what the one before had written.
  std::vector<long long> starts;
  for (const auto& r : services.packages.Requests()) {
    long long first = -1;
    if (r.seq > run.from.packages && r.method == "GET" &&
        std::sscanf(r.Header("Range").c_str(), "bytes=%lld-", &first) == 1)
      starts.push_back(first);
  }
  EXPECT_EQ(starts, (std::vector<long long>{0, 65536, 2 * 65536}));
  EXPECT_EQ(vqtest::ReadFile(PackagePath() + ".db"),
            std::string(kVersion) + "###" + services.signedPkg.md5);
}

TEST_F(InstallFlowTest, AFullDiskIsToldAsSuchAndNotTriedAgain) {
  vqtest::SmallDisk disk(2 * 1048576);
  if (!disk.Available()) GTEST_SKIP() << disk.Error();
  // A package that is no installer goes to the working folder, here on a disk of 2 MiB.
  ServeFile(services.bigPkg.path);
  Answer(ServiceAnswer(PackageUrl(), services.bigPkg.md5, "https://cdn.flow.example/pkg/Flow.zip"));
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.bigPkg.md5));
  w->SetWorkDir(disk.Path());
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, -1);
  // The window tells the user the disk is full (and goes back to the setup page).
  EXPECT_EQ(MessageKinds(*w), std::vector<InstallWindowMessage>{UM_NO_SPACE});
  const std::vector<Hit> hits = Ga4Hits(run.from.collector, run.to.collector);
  // One attempt only: another would meet the same full disk.
  EXPECT_EQ(Labels(hits, "FlowError"), std::vector<std::string>{"DL027"});
  EXPECT_EQ(Labels(hits, "DownErrorCode"), std::vector<std::string>{"error_7"});
  EXPECT_EQ(Labels(hits, "OpenFileErrCode"), std::vector<std::string>{"112"});
  EXPECT_EQ(FunnelOf(run, "SliceDownloadStart").size(), 1u);
  EXPECT_FALSE(
      services.env.LogMessages(" The package cannot be written; no further attempt.").empty());
}

TEST_F(InstallFlowTest, APackageOfAnotherSizeThanTheServiceSaysIsNotDownloaded) {
  // The service says the package is one byte longer than the one the server has.
  std::string answer = ServiceAnswer(PackageUrl(), services.signedPkg.md5);
  answer.insert(answer.find("</Downloader>"),
                "<Filesize>" + std::to_string(services.signedPkg.size + 1) + "</Filesize>");
  Answer(answer);
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, -1);
  const auto messages = w->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, UM_DOWNLOAD_FAILED);
  EXPECT_EQ(messages[0].wParam, static_cast<uintptr_t>(GET_CONTENT_LENGTH_FAIL));
  EXPECT_EQ(Labels(Ga4Hits(run.from.collector, run.to.collector), "FlowError"),
            std::vector<std::string>(4, "DL012"));
  EXPECT_FALSE(fs::exists(PackagePath()));

  // The size the service says is the package's: it installs.
  answer = ServiceAnswer(PackageUrl(), services.signedPkg.md5);
  answer.insert(answer.find("</Downloader>"),
                "<Filesize>" + std::to_string(services.signedPkg.size) + "</Filesize>");
  Answer(answer);
  auto again = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  EXPECT_EQ(Run(*again).code, 0);
  EXPECT_TRUE(vqtest::ReadFile(PackagePath()) == vqtest::ReadFile(services.signedPkg.path));
}

// --- Verification ---------------------------------------------------------------------------------

struct CheckCase {
  // One package delivered under one configuration, and the verdict on it. The table holds pointers
  // to members of FlowServices and not packages, so it can be a constant set up before the
  // services run; the test applies them to the running services.
  const char* name;
  Package FlowServices::*package;   // what the server delivers
  Package FlowServices::*expected;  // whose digest the configuration names (null: a wrong one)
  bool embedded;                    // configuration service down
  const char* code;
  const char* exception;  // alert exception code, source number included
  bool installs;
  // Defaults to true, so only the rows for the slower path have to name it.
  bool streamed = true;  // digests computed while downloading (else read from the package after)
};

void PrintTo(const CheckCase& k, std::ostream* os) { *os << k.name; }

class PackageCheckTest : public InstallFlowTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(PackageCheckTest, SignatureDecidesAndFailedChecksAreReported) {
  const CheckCase& k = GetParam();
  flowOptions.Edit([&](InstallFlowOptions& o) { o.streamDigests = k.streamed; });
  ServeFile((services.*k.package).path);
  const std::string md5 =
      k.expected ? (services.*k.expected).md5 : std::string("0123456789abcdef0123456789abcdef");
  if (k.embedded)
    ASSERT_TRUE(services.config.Control(JsonObject{{"status", 503}, {"answer", "down"}}));
  else Answer(ServiceAnswer(PackageUrl(), md5));
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), md5));
  const RunResult run = Run(*w);

  const std::vector<Hit> hits = Ga4Hits(run.from.collector, run.to.collector);
  EXPECT_EQ(Labels(hits, "FlowError"), std::vector<std::string>{k.code});
  EXPECT_EQ(AlertBodies(run.from.alerts),
            std::vector<std::string>{std::string("pid=127&type=2&exception_code=") + k.exception +
                                     "&other=" + LastQueryUrl() + "," + PackageUrl()});
  // With the service's configuration the digest was computed and recorded.
  if (k.embedded) EXPECT_FALSE(fs::exists(PackagePath() + ".db"));
  else
    EXPECT_EQ(vqtest::ReadFile(PackagePath() + ".db"),
              std::string(kVersion) + "###" + (services.*k.package).md5);

  if (k.installs) {
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(MessageKinds(*w), (std::vector<InstallWindowMessage>{
                                    UM_VERIFY_STARTED, UM_INSTALLER_STARTED, UM_INSTALL_DONE}));
    EXPECT_TRUE(fs::exists(InstallDir() + "/installer.ini"));
  } else {
    EXPECT_EQ(run.code, -1);
    EXPECT_EQ(MessageKinds(*w),
              (std::vector<InstallWindowMessage>{UM_VERIFY_STARTED, UM_MD5_FAILED}));
    EXPECT_FALSE(w->VerifyDone());
    EXPECT_FALSE(fs::exists(InstallDir())) << "the rejected package ran";
    EXPECT_TRUE(Labels(hits, "5.ProgramInstall").empty());
    EXPECT_EQ(w->StartAppClicks(), 0);
  }
}

// DL013 stands for the digest alone, DL014 for the signature alone and DL015 for both. The ending
// of the alert code names the source of the configuration, 1 for the service and 2 for the
// embedded values. UnsignedFromEmbeddedConfiguration names a digest that does not belong to its
// package and still gets DL014, not DL015, because embedded digests are not compared.
const CheckCase kChecks[] = {
    {"WrongDigestValidSignature", &FlowServices::signedPkg, nullptr, false, "DL013",
     "MD5_Check_Fail_Cfg1", true},
    {"Unsigned", &FlowServices::unsignedPkg, &FlowServices::unsignedPkg, false, "DL014",
     "Hash_Check_Fail_Cfg1", false},
    {"TamperedAndWrongDigest", &FlowServices::tamperedPkg, &FlowServices::signedPkg, false, "DL015",
     "MD5_Hash_Check_Fail_Cfg1", false},
    {"UnsignedFromEmbeddedConfiguration", &FlowServices::unsignedPkg, &FlowServices::signedPkg,
     true, "DL014", "Hash_Check_Fail_Cfg2", false},
    // The same with the digests read from the package after the download: the same outcomes.
    {"WrongDigestValidSignatureRead", &FlowServices::signedPkg, nullptr, false, "DL013",
     "MD5_Check_Fail_Cfg1", true, false},
    {"UnsignedRead", &FlowServices::unsignedPkg, &FlowServices::unsignedPkg, false, "DL014",
     "Hash_Check_Fail_Cfg1", false, false},
    {"TamperedAndWrongDigestRead", &FlowServices::tamperedPkg, &FlowServices::signedPkg, false,
     "DL015", "MD5_Hash_Check_Fail_Cfg1", false, false},
};

INSTANTIATE_TEST_SUITE_P(Verdicts, PackageCheckTest, ::testing::ValuesIn(kChecks),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Installer time limit -------------------------------------------------------------------------

TEST_F(InstallFlowTest, InstallerOverItsTimeIsLeftRunning) {
  ServeFile(services.slowPkg.path);
  Answer(ServiceAnswer(PackageUrl(), services.slowPkg.md5));
  LayoutTextTable labels = EmbeddedLabels(PackageUrl(), services.slowPkg.md5);
  labels.Set("InstallTimeout", "1");  // three waits of 50 ms
  auto w = MakeWindow(labels);
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, -1);

  EXPECT_EQ(MessageKinds(*w), (std::vector<InstallWindowMessage>{
                                  UM_VERIFY_STARTED, UM_INSTALLER_STARTED, UM_INSTALL_FAILED}));
  EXPECT_FALSE(w->InstallerDone());
  EXPECT_EQ(w->StartAppClicks(), 0);
  const std::vector<Hit> hits = Ga4Hits(run.from.collector, run.to.collector);
  EXPECT_EQ(Labels(hits, "FlowError"), std::vector<std::string>{"DL016"});
  EXPECT_TRUE(Labels(hits, "6.ProgramFinsh").empty());
  EXPECT_TRUE(InOrder(FunnelKeys(run),
                      {"Download|ProgramInstall|Installing|1", "Download|DL016|FlowError|1",
                       "Download|CoreFuncEnd|Installing|0"}));
  EXPECT_FALSE(StoredLanguage().has_value());
  EXPECT_EQ(vqtest::ReadFile(services.openerLog), "");

  // The installer still runs after the thread gave up on it.
  const std::vector<int> left = ProcessesRunning(PackagePath());
  EXPECT_FALSE(left.empty()) << "the installer was stopped";
  KillLeftInstallers();
}

// --- Resume after a killed run --------------------------------------------------------------------

// Child side of KilledRunResumesWithTheRemainingBytes: a process that runs the install thread
// until the test kills it. Skipped unless started by that test.
TEST(InstallFlowChild, DISABLED_RunUntilKilled) {
  // The settings come through the environment because the child is this same test program, whose
  // command line belongs to the test framework.
  const char* url = std::getenv("VQ_FLOW_CHILD_URL");
  const char* md5 = std::getenv("VQ_FLOW_CHILD_MD5");
  const char* log = std::getenv("VQ_FLOW_CHILD_LOG");
  if (url == nullptr || md5 == nullptr || log == nullptr)
    GTEST_SKIP() << "started only by the resume test";
  // This is a plain test without the fixture, so it sets up the log, the curl library and the
  // engine limits by itself. The other settings, such as the temporary folder and the network
  // flag, are inherited from the test that started it, so both processes use the same download
  // folder.
  logging::ConfigureDefaultLogger(log);
  curl_global_init(CURL_GLOBAL_ALL);
  vqtest::ScopedOverride engineLimits(GetEngineLimits, SetEngineLimits, FastEngineLimits());
  TestInstallWindow w(EmbeddedLabels(url, md5));
  w.InstallConfig().loadFromLayout(w, false);
  w.SetInstallPathText(std::getenv("VQ_FLOW_CHILD_PROGRAM"));
  InstallThreadFunc(&w);
  // Leaves without running destructors or reporting a result. The status would then be 0, which
  // the parent tells apart from the 137 of a killed process.
  std::_Exit(0);  // not expected: the test kills this process during the download
}

TEST_F(InstallFlowTest, KilledRunResumesWithTheRemainingBytes) {
  const Package& big = services.bigPkg;
  ServeFile(big.path);
  Answer(ServiceAnswer(PackageUrl(), big.md5));
  // Throttled, so the child is still downloading when the test looks at its saved plan.
  ASSERT_TRUE(services.packages.Control(JsonObject{{"rate", 2000000}}));
  setenv("VQ_FLOW_CHILD_URL", PackageUrl().c_str(), 1);
  setenv("VQ_FLOW_CHILD_MD5", big.md5.c_str(), 1);
  setenv("VQ_FLOW_CHILD_LOG", services.env.Path("child.log").c_str(), 1);
  setenv("VQ_FLOW_CHILD_PROGRAM", services.env.Path("program").c_str(), 1);
  const int pid = platform::SpawnProcess({fs::read_symlink("/proc/self/exe").string(),
                                          "--gtest_filter=InstallFlowChild.DISABLED_RunUntilKilled",
                                          "--gtest_also_run_disabled_tests"});
  for (const char* name :
       {"VQ_FLOW_CHILD_URL", "VQ_FLOW_CHILD_MD5", "VQ_FLOW_CHILD_LOG", "VQ_FLOW_CHILD_PROGRAM"})
    unsetenv(name);
  ASSERT_GT(pid, 0);
  const std::string xml = PackagePath() + ".xml";
  bool killed = WaitUntil(
      [&] {
        const PlanState plan = ReadPlan(xml, big.size);
        if (!plan.read || plan.progress < 1048576 || plan.finished == plan.tasks) return false;
        platform::TerminateProcess(pid);  // SIGKILL in the middle of the download
        return true;
      },
      120s);
  if (!killed) platform::TerminateProcess(pid);
  // A killed process always ends, but how soon depends on the machine (one in the middle of a
  // disk flush ends when the flush returns): wait for it without a limit of our own.
  int status = 0;
  platform::WaitProcess(pid, -1, &status);
  ASSERT_TRUE(killed) << "the child saved no progress: "
                      << vqtest::ReadFile(services.env.Path("child.log"));
  EXPECT_EQ(status, 128 + SIGKILL);
  const PlanState saved = ReadPlan(xml, big.size);
  ASSERT_TRUE(saved.read);
  ASSERT_GT(saved.missing, 0);
  ASSERT_LT(saved.missing, big.size);
  EXPECT_FALSE(fs::exists(InstallDir()));

  // The next start asks only for what the saved plan lacks, and installs.
  ASSERT_TRUE(services.packages.Control(JsonObject{{"rate", 0}}));
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), big.md5));
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(RequestedBytes(run.from.packages, big.size), saved.missing);
  EXPECT_TRUE(vqtest::ReadFile(PackagePath()) == vqtest::ReadFile(big.path));
  EXPECT_EQ(vqtest::ReadFile(PackagePath() + ".db"), std::string(kVersion) + "###" + big.md5);
  EXPECT_TRUE(w->WaitForMessage(UM_INSTALL_DONE, 0ms));
  EXPECT_TRUE(fs::exists(InstallDir() + "/bin/" + kExe));
}

// --- Stopped: the window was closed ------------------------------------------------------------

// One run of the install thread that is asked to stop once inStage() holds (the request that
// holds it in a stage has arrived). afterStop: from the stop request to the thread's end.
struct StoppedRun {
  int code = 0;
  bool reachedStage = false;
  std::chrono::steady_clock::duration afterStop{};
  Marks from, to;
};

StoppedRun RunAndStop(InstallFlowTest& t, TestInstallWindow& w,
                      const std::function<bool(const Marks& from)>& inStage) {
  t.userLog.Start(TelemetryOptions());
  StoppedRun r;
  r.from = MarkNow();
  std::stop_source stop;
  std::promise<int> done;
  std::future<int> result = done.get_future();
  std::thread thread([&] { done.set_value(InstallThreadFunc(&w, stop.get_token())); });
  r.reachedStage = WaitUntil([&] { return inStage(r.from); }, 120s);
  const auto stopped = std::chrono::steady_clock::now();
  stop.request_stop();
  if (result.wait_for(240s) != std::future_status::ready) {
    std::fprintf(stderr, "the stopped install thread did not end within 240 s\n");
    std::abort();
  }
  r.afterStop = std::chrono::steady_clock::now() - stopped;
  thread.join();
  r.code = result.get();
  t.userLog.Start(TelemetryOptions());  // drains the queues
  r.to = MarkNow();
  return r;
}

// Without the stop each of these stages would last far longer: the held query up to its limit
// (60 s here), the throttled download half a minute, the hanging report for ever.
constexpr auto kStopBound = 20s;

TEST_F(InstallFlowTest, StopDuringTheConfigurationQueryEndsBeforeAnyDownload) {
  queryLimits.Edit([](DownloadInfoQueryLimits& l) { l.timeoutSec = 60; });
  ASSERT_TRUE(services.config.Control(JsonObject{{"hold", true}, {"release", false}}));
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const StoppedRun run = RunAndStop(
      *this, *w, [](const Marks& from) { return LastSeq(Services().config) > from.config; });
  ASSERT_TRUE(services.config.Control(JsonObject{{"hold", false}, {"release", true}}));
  ASSERT_TRUE(run.reachedStage);
  EXPECT_EQ(run.code, -1);
  EXPECT_LT(run.afterStop, kStopBound);
  EXPECT_TRUE(w->Messages().empty()) << "the closed window was told something";
  EXPECT_EQ(run.to.packages, run.from.packages) << "a download began";
  EXPECT_TRUE(Labels(Ga4Hits(run.from.collector, run.to.collector), "FlowError").empty());
  EXPECT_FALSE(
      services.env.LogMessages(" Install stopped: the window was closed (configuration)").empty());
}

TEST_F(InstallFlowTest, StopDuringTheDownloadSavesThePlanAndTheNextStartResumes) {
  const Package& big = services.bigPkg;
  ServeFile(big.path);
  Answer(ServiceAnswer(PackageUrl(), big.md5));
  // Throttled: the whole package would take about half a minute.
  ASSERT_TRUE(services.packages.Control(JsonObject{{"rate", 100000}}));
  const std::string xml = PackagePath() + ".xml";
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), big.md5));
  const StoppedRun run = RunAndStop(*this, *w, [&](const Marks&) {
    const PlanState plan = ReadPlan(xml, big.size);
    return plan.read && plan.progress > 0;
  });
  ASSERT_TRUE(run.reachedStage);
  EXPECT_EQ(run.code, -1);
  EXPECT_LT(run.afterStop, kStopBound);
  // No failure: nothing told to the window, no flow error, no check, no installer.
  EXPECT_TRUE(w->Messages().empty());
  const std::vector<Hit> hits = Ga4Hits(run.from.collector, run.to.collector);
  EXPECT_TRUE(Labels(hits, "FlowError").empty());
  EXPECT_TRUE(Labels(hits, "Md5CheckStart").empty());
  EXPECT_FALSE(fs::exists(InstallDir()));
  EXPECT_FALSE(services.env.LogMessages(" Download stopped: the install was cancelled").empty());
  // The plan on disk holds what was written: the next start asks for the rest only.
  const PlanState saved = ReadPlan(xml, big.size);
  ASSERT_TRUE(saved.read);
  ASSERT_GT(saved.missing, 0);
  ASSERT_LT(saved.missing, big.size);
  ASSERT_TRUE(services.packages.Control(JsonObject{{"rate", 0}}));
  auto again = MakeWindow(EmbeddedLabels(PackageUrl(), big.md5));
  const RunResult resumed = Run(*again);
  EXPECT_EQ(resumed.code, 0);
  EXPECT_EQ(RequestedBytes(resumed.from.packages, big.size), saved.missing);
  EXPECT_TRUE(vqtest::ReadFile(PackagePath()) == vqtest::ReadFile(big.path));
  EXPECT_TRUE(fs::exists(InstallDir() + "/bin/" + kExe));
}

TEST_F(InstallFlowTest, StopDuringThePackageCheckRunsNoInstaller) {
  // The service names another digest; the signature is valid, so the check reports it and would
  // install anyway. The report hangs.
  Answer(ServiceAnswer(PackageUrl(), std::string(32, '0')));
  ASSERT_TRUE(services.alerts.Control(JsonObject{{"mode", "hang"}, {"release", false}}));
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const StoppedRun run =
      RunAndStop(*this, *w, [](const Marks& from) { return !AlertBodies(from.alerts).empty(); });
  ASSERT_TRUE(services.alerts.Control(JsonObject{{"mode", "respond"}, {"release", true}}));
  ASSERT_TRUE(run.reachedStage);
  EXPECT_EQ(run.code, -1);
  EXPECT_LT(run.afterStop, kStopBound);
  EXPECT_EQ(MessageKinds(*w), std::vector<InstallWindowMessage>{UM_VERIFY_STARTED});
  EXPECT_FALSE(fs::exists(InstallDir())) << "the installer ran";
  EXPECT_EQ(w->StartAppClicks(), 0);
  EXPECT_EQ(vqtest::ReadFile(services.openerLog), "");
  const std::vector<Hit> hits = Ga4Hits(run.from.collector, run.to.collector);
  EXPECT_TRUE(Labels(hits, "5.ProgramInstall").empty());
  EXPECT_FALSE(
      services.env.LogMessages(" Install stopped: the window was closed (package check)").empty());
}

// --- No usable address, then Try again ------------------------------------------------------------

TEST_F(InstallFlowTest, OnlyCdnAddressesFailAndTryAgainAsksTheServiceAgain) {
  Answer(ServiceAnswer("https://cdn.flow.example/pkg/FlowProduct_setup.exe", services.signedPkg.md5,
                       "https://dl.flow.example/pkg/FlowProduct_setup.exe"));
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult first = Run(*w);
  EXPECT_EQ(first.code, -1);
  const auto messages = w->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, UM_DOWNLOAD_FAILED);
  EXPECT_EQ(messages[0].wParam, 14u);
  EXPECT_EQ(first.to.packages, first.from.packages)
      << "a CDN-only configuration reached the package server";
  const std::vector<Hit> firstHits = Ga4Hits(first.from.collector, first.to.collector);
  EXPECT_EQ(Labels(firstHits, "FlowError"), std::vector<std::string>{"DL023"});
  EXPECT_TRUE(Labels(firstHits, "3.Downloading...").empty());
  EXPECT_FALSE(services.env.LogMessages("url is empty").empty());

  // Try again: the service now names an origin address.
  Answer(ServiceAnswer(PackageUrl(), services.signedPkg.md5));
  w->SetRetried(true);
  const RunResult retry = Run(*w);
  EXPECT_EQ(retry.code, 0);
  EXPECT_GT(retry.to.config, retry.from.config) << "the service was not asked again";
  EXPECT_TRUE(w->WaitForMessage(UM_INSTALL_DONE, 0ms));
  const std::vector<Hit> hits = Ga4Hits(retry.from.collector, retry.to.collector);
  EXPECT_TRUE(InOrder(HitKeys(hits),
                      {"Download|3.Downloading...|Retry", "Download|" + kInstallAction + "|Retry",
                       "Download|5.ProgramInstall|Retry", "Download|6.ProgramFinsh|Retry"}));
  EXPECT_TRUE(Labels(hits, "FlowError").empty());
  EXPECT_TRUE(fs::exists(InstallDir() + "/bin/" + kExe));
}

// --- The user's proxy and DO_NOT_TRACK -----------------------------------------------------------

// The tunnels a CONNECT proxy opened to a server.
size_t TunnelsTo(const vqtest::TestServer& proxy, const vqtest::TestServer& server) {
  // A CONNECT request carries the host and port of its target in place of a path, so comparing it
  // with the server's own host and port tells the servers apart, though all of them are on the
  // loopback address.
  size_t n = 0;
  for (const auto& r : proxy.Requests())
    if (r.method == "CONNECT" && r.path == server.HostPort()) ++n;
  return n;
}

TEST_F(InstallFlowTest, EveryRequestGoesThroughTheProxyOfTheEnvironment) {
  vqtest::TestServer proxy{{.plain = true}};
  ASSERT_TRUE(proxy.Started()) << proxy.Error();
  setenv("https_proxy", proxy.BaseUrl().c_str(), 1);
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult run = Run(*w);
  unsetenv("https_proxy");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(MessageKinds(*w), (std::vector<InstallWindowMessage>{
                                  UM_VERIFY_STARTED, UM_INSTALLER_STARTED, UM_INSTALL_DONE}));
  EXPECT_EQ(RequestedBytes(run.from.packages, services.signedPkg.size), services.signedPkg.size);
  EXPECT_TRUE(vqtest::ReadFile(PackagePath()) == vqtest::ReadFile(services.signedPkg.path));
  EXPECT_TRUE(fs::exists(InstallDir() + "/bin/" + kExe));
  // The configuration query, the size probe and the ranges, and the reports were tunnelled.
  EXPECT_GE(TunnelsTo(proxy, services.config), 1u);
  EXPECT_GE(TunnelsTo(proxy, services.packages), 1u);
  EXPECT_GE(TunnelsTo(proxy, services.env.collector), 1u);
  for (const auto& r : proxy.Requests()) EXPECT_EQ(r.method, "CONNECT") << r.path;
  EXPECT_FALSE(FunnelOf(run, "DownloadSuccess").empty());
}

TEST_F(InstallFlowTest, ProxyThatRefusesEndsTheDownloadWithTheSizeFailure) {
  vqtest::TestServer proxy{{.plain = true, .initialState = JsonObject{{"connect_status", 403}}}};
  ASSERT_TRUE(proxy.Started()) << proxy.Error();
  // The desktop names the proxy for the package host only; the other services stay direct, so
  // the flow errors reach the collector.
  const std::string packageHost = device::ProxyCacheKey(PackageUrl());
  vqtest::ScopedOverride<device::DesktopProxyLookup> desktop{
      device::GetDesktopProxyLookup, device::SetDesktopProxyLookup,
      [packageHost, proxyUrl = proxy.BaseUrl()](const std::string& url) {
        device::DesktopProxyAnswer answer;
        if (device::ProxyCacheKey(url) == packageHost) answer.proxy = proxyUrl;
        return answer;
      }};
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult run = Run(*w);
  EXPECT_EQ(run.code, -1);
  const auto messages = w->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, UM_DOWNLOAD_FAILED);
  EXPECT_EQ(messages[0].wParam, static_cast<uintptr_t>(GET_CONTENT_LENGTH_FAIL));
  const std::vector<Hit> hits = Ga4Hits(run.from.collector, run.to.collector);
  EXPECT_EQ(Labels(hits, "FlowError"), std::vector<std::string>(4, "DL012"));
  EXPECT_GE(TunnelsTo(proxy, services.packages), 1u);
  EXPECT_EQ(TunnelsTo(proxy, services.config), 0u);
  EXPECT_EQ(run.to.packages, run.from.packages) << "a request went around the proxy";
  EXPECT_FALSE(fs::exists(InstallDir()));
}

TEST_F(InstallFlowTest, DoNotTrackSendsNoReportAndInstallsTheSame) {
  setenv(platform::env::kDoNotTrack, "1", 1);
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.signedPkg.md5));
  const RunResult run = Run(*w);
  unsetenv(platform::env::kDoNotTrack);
  EXPECT_EQ(run.code, 0);
  // The collector heard nothing; the query, which the install needs, was still asked.
  EXPECT_EQ(run.to.collector, run.from.collector) << "a report reached the collector";
  EXPECT_GT(run.to.config, run.from.config);
  EXPECT_EQ(services.env.LogMessages(" DO_NOT_TRACK is set; no reports are sent").size(), 1u);
  // The install is the one without it.
  EXPECT_EQ(MessageKinds(*w), (std::vector<InstallWindowMessage>{
                                  UM_VERIFY_STARTED, UM_INSTALLER_STARTED, UM_INSTALL_DONE}));
  EXPECT_EQ(w->StartAppClicks(), 1);
  EXPECT_TRUE(vqtest::ReadFile(PackagePath()) == vqtest::ReadFile(services.signedPkg.path));
  EXPECT_EQ(vqtest::ReadFile(PackagePath() + ".db"),
            std::string(kVersion) + "###" + services.signedPkg.md5);
  EXPECT_TRUE(fs::exists(InstallDir() + "/bin/" + kExe));
  auto ini = ReadInstallerIni(InstallDir());
  EXPECT_EQ(ini["Language"], "es");
  EXPECT_EQ(ini["AppVersion"], kVersion);
  EXPECT_EQ(ini["Source"], "VQSetup_tag7.exe");
  EXPECT_TRUE(PageOpened(kPageSpanish));
  EXPECT_EQ(StoredLanguage(), "es");
}

TEST_F(InstallFlowTest, DoNotTrackSendsNoAlertReport) {
  // An unsigned package fails the check, which is reported to the alert service without it.
  ServeFile(services.unsignedPkg.path);
  Answer(ServiceAnswer(PackageUrl(), services.unsignedPkg.md5));
  setenv(platform::env::kDoNotTrack, "yes", 1);
  auto w = MakeWindow(EmbeddedLabels(PackageUrl(), services.unsignedPkg.md5));
  const RunResult run = Run(*w);
  unsetenv(platform::env::kDoNotTrack);
  EXPECT_EQ(run.code, -1);
  EXPECT_EQ(MessageKinds(*w),
            (std::vector<InstallWindowMessage>{UM_VERIFY_STARTED, UM_MD5_FAILED}));
  EXPECT_TRUE(AlertBodies(run.from.alerts).empty());
  EXPECT_EQ(run.to.collector, run.from.collector);
  EXPECT_FALSE(fs::exists(InstallDir()));
}

}  // namespace
