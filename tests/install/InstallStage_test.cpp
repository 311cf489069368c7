// The parts of the install stage: the installer's command line and its run with real test
// packages as real processes (the product really lands in a sandbox folder), the alert reports
// as a loopback alert service receives them, and the language hand-over in the sandboxed store.
// Telemetry is checked where it arrives, at the sandbox's loopback collector.
#include "install/AlertReport.h"
#include "install/InstallerLanguage.h"
#include "install/InstallerRun.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install/InstallFlowOptions.h"
#include "tests/install/InstalledProduct.h"
#include "tests/install/TestInstallWindow.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "settings/Languages.h"
#include "settings/ScrambledStrings.h"
#include "tests/support/ScopedOverride.h"
#include "tests/support/TelemetrySandbox.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitUntil.h"
#include "telemetry/SingleUserLog.h"

namespace {

using vqtest::JsonObject;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using install_test::TestInstallWindow;
using platform::RegRoot;
using vqtest::TheSandbox;

// The value starts with a blank because it is appended straight behind the previous argument in
// the command line text. The argument list carries the same switch without that blank.
constexpr char kSwitch[] = VQ_INSTALLER_SOURCE_SWITCH;  // e.g. " /SRCNAME="
constexpr char kProduct[] = "TestProduct";
constexpr char kVersion[] = "1.0.0.1";

// ------------------------------------------------------------------------------ helpers

// Runs a program to its end; its exit status (-1 when it could not be started).
int RunToEnd(const std::vector<std::string>& argv) {
  const int pid = platform::SpawnProcess(argv);
  if (pid < 0) return -1;
  // Starting at -1 keeps the result nonzero if the wait stores no status, so callers that compare
  // with 0 still see a failure.
  int code = -1;
  platform::WaitProcess(pid, -1, &code);
  return code;
}

// The test packages of this process, built on first use into the sandbox.
struct Package {
  // Filled in even when the build fails, so it is only worth using after error was found empty.
  std::string path;   // the signed package
  // Empty means the package was built. The tests assert this first and print the text when it is
  // not empty.
  std::string error;  // why it could not be built
};

// Runs the package tool and judges it by its exit status and by the file it leaves. The name
// serves as folder and as file name, so "Quick_setup" ends up as
// packages/Quick_setup/Quick_setup.sh.
Package BuildPackage(const std::string& name, const std::vector<std::string>& extra) {
  const std::string dir = TheSandbox().Path("packages/" + name);
  std::vector<std::string> argv = {VQ_MAKE_TEST_PACKAGE,
                                   "--out-dir",
                                   dir,
                                   "--name",
                                   name,
                                   "--product",
                                   kProduct,
                                   "--version",
                                   kVersion,
                                   "--size-mib",
                                   "0",
                                   "--source-switch",
                                   kSwitch};
  // The extra options go behind the common ones; they are what sets the failing and the slow
  // package apart from the quick one.
  argv.insert(argv.end(), extra.begin(), extra.end());
  Package p;
  p.path = dir + "/" + name + ".sh";
  // Both checks are needed: a nonzero status counts as failure even if a file from an earlier
  // build is there, and a zero status without a file is a failure too.
  if (RunToEnd(argv) != 0 || !fs::exists(p.path)) p.error = "make-test-package failed for " + name;
  return p;
}

// The function-local static builds the package on the first call and hands out the same object
// afterwards, a failed build included. It lives until the process ends, so test cases may keep a
// reference to it.
const Package& QuickPackage() {
  static const Package p = BuildPackage("Quick_setup", {});
  return p;
}
const Package& FailingPackage() {  // installs, then ends with status 3
  static const Package p = BuildPackage("Failing_setup", {"--exit-code", "3"});
  return p;
}
const Package& SlowPackage() {  // installs, then waits 120 s
  static const Package p = BuildPackage("Slow_setup", {"--delay", "120"});
  return p;
}

// Copies a package as the download engine leaves it: a plain file without execute permission.
std::string AsDownloaded(const std::string& package) {
  const std::string dir = TheSandbox().Path("temp/download");
  fs::create_directories(dir);
  // Each call yields the same path, TestProduct_setup_1.0.0.1.exe, so a later copy replaces the
  // earlier one and only the latest package is available.
  const std::string path = dir + "/" + kProduct + "_setup_" + kVersion + ".exe";
  // copy_file without options fails when the target exists, so the copy of the previous case has
  // to go first. Removing a file that is not there is no error.
  fs::remove(path);
  fs::copy_file(package, path);
  // This replaces the whole mode with 0644, so an execute bit copied from the built package is
  // dropped. InstallerFinishes relies on that when it checks that the run itself added the bit.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  return path;
}

// The kernel separates the arguments in this file with NUL bytes. They become blanks here, so the
// bounds between arguments that contain blanks are lost; that is enough for a search by path.
std::string ProcCmdline(int pid) {
  std::string text = vqtest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

int ParentOf(int pid) {
  // /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold blanks, so read after ')'.
  const std::string stat = vqtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The last ')' is searched because the process name may contain one itself. For "42 (a) b) S 7
  // ..." the rest is " S 7 ...", which gives state S and parent 7.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// Live processes whose command line names the path.
std::vector<int> ProcessesRunning(const std::string& path) {
  // The path may stand anywhere in the command line, so a process that merely received it as an
  // argument is listed as well. Child processes that do not name the path are not.
  std::vector<int> out;
  for (const auto& p : platform::ListProcesses())
    if (p.pid > 0 && platform::ProcessAlive(p.pid) &&
        ProcCmdline(p.pid).find(path) != std::string::npos)
      out.push_back(p.pid);
  return out;
}

// Undoes the encoding of query values: "a%2Fb+c" becomes "a/b c". The two characters after a
// percent sign must be hex digits, because std::stoi throws when it finds no number.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Two more characters must follow the percent sign. In a text that ends in "%4" the sign is
    // copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      // Together with the loop's own step this moves past all three characters of the escape.
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

// Gives the mark for ArrivedSince, which takes only higher numbers. With no request so far the
// mark is 0. Drain the telemetry before taking it, or events of an earlier run may arrive behind
// the mark and be counted for the next one.
int LastCollectorSeq() {
  int seq = 0;
  for (const auto& r : TheSandbox().collector.Requests()) seq = std::max(seq, r.seq);
  return seq;
}

// What reached the collector after a mark: the analytics events as "category/action/label" and
// the funnel steps of one core function as "action|step", each in arrival order.
struct Telemetry {
  std::vector<std::string> events;
  std::vector<std::string> steps;
};

// Sorts the requests by their path: /g/collect carries an event in its query, the other two paths
// carry a JSON body. Other requests are passed over. The caller drains the telemetry first, since
// queued events have not reached the collector yet.
Telemetry ArrivedSince(int mark, const std::string& coreFunction) {
  Telemetry t;
  for (const auto& r : TheSandbox().collector.Requests()) {
    if (r.seq <= mark) continue;
    if (r.path == "/g/collect") {
      std::map<std::string, std::string> q;
      std::istringstream in(r.query);
      for (std::string pair; std::getline(in, pair, '&');) {
        // Only the first '=' divides name and value, so a value may contain more of them. A piece
        // without '=' is ignored.
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) q[pair.substr(0, eq)] = PercentDecode(pair.substr(eq + 1));
      }
      // The map's operator[] yields an empty string for a missing name, so an incomplete event
      // still shows up in the list, with empty parts, and makes the comparison fail instead of
      // vanishing.
      t.events.push_back(q["ep.vq_category"] + "/" + q["ep.vq_action"] + "/" + q["ep.vq_label"]);
    } else if (r.path == "/collect" || r.path == "/collector") {
      Json::Value v;
      Json::Reader().parse(r.body, v);
      const Json::Value& a = v["actions"];
      // The label must be the text "null"; a missing or real JSON null reads as an empty string
      // and does not match. Reports of other core functions are left out here, so the step lists
      // hold one function only.
      if (a["core_func_name"].asString() == coreFunction &&
          a["event_category"].asString() == "Download" && a["event_label"].asString() == "null" &&
          a["event_type"].asString() == "CoreFuncEvent")
        t.steps.push_back(a["event_action"].asString() + "|" +
                          std::to_string(a["func_step"].asInt()));
    }
  }
  return t;
}

// Compares event lists; an expected label "*" matches any number of whole seconds.
::testing::AssertionResult SameEvents(const std::vector<std::string>& actual,
                                      const std::vector<std::string>& expected) {
  // Order and count both matter. The length is compared first, which keeps the index into expected
  // valid in the loop below.
  bool same = actual.size() == expected.size();
  for (size_t i = 0; same && i < actual.size(); ++i) {
    const std::string& want = expected[i];
    if (want.size() > 2 && want.compare(want.size() - 2, 2, "/*") == 0) {
      const std::string head = want.substr(0, want.size() - 1);
      // substr throws when its start lies beyond the end, so the start is limited to the length of
      // a received event that is shorter than the head.
      const std::string label = actual[i].substr(std::min(actual[i].size(), head.size()));
      same = actual[i].compare(0, head.size(), head) == 0 && !label.empty() &&
             label.find_first_not_of("0123456789") == std::string::npos;
    } else {
      same = actual[i] == want;
    }
  }
  if (same) return ::testing::AssertionSuccess();
  std::string got;
  for (const auto& a : actual) got += "\n  " + a;
  return ::testing::AssertionFailure() << "received:" << got;
}

using install_test::ReadInstallerIni;

// The installer logs in a folder ("temp/download": beside the package AsDownloaded makes).
std::set<std::string> InstallerLogsIn(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(TheSandbox().Path(folder)))
    if (e.path().filename().string().rfind(std::string(kProduct) + "_Setup_", 0) == 0)
      out.insert(e.path().filename().string());
  return out;
}

// Keeps the order of the messages but only their kind, so that a test can compare the whole
// sequence with one list.
std::vector<InstallWindowMessage> MessageKinds(const TestInstallWindow& w) {
  std::vector<InstallWindowMessage> out;
  for (const auto& m : w.Messages()) out.push_back(m.message);
  return out;
}

std::unique_ptr<TestInstallWindow> MakeWindow(int downloaderId, const std::string& installPathText,
                                              int language, bool retried) {
  // The downloader id and the product name reach the window as label texts, the id in decimal.
  // Record carries the same two values, so both must be given the same id for one run.
  LayoutTextTable labels;
  labels.Set("Downloader_id", std::to_string(downloaderId));
  labels.Set("Software_name", kProduct);
  auto w = std::make_unique<TestInstallWindow>(labels);
  w->SetInstallPathText(installPathText);
  w->SetLanguage(language);
  w->SetRetried(retried);
  return w;
}

// Fills only the fields these tests vary; the others keep their defaults. An empty version is used
// to show that no ProductVersion event is sent.
ConfigureData Record(int downloaderId, int installTimeout, const std::string& version) {
  ConfigureData c;
  c.Downloader_id = downloaderId;
  c.Software_name = kProduct;
  c.Software_version = version;
  c.InstallTimeout = installTimeout;
  return c;
}

class InstallStage : public ::testing::Test {
 protected:
  void SetUp() override {
    SetWaitStep(1000);
    // The file name in this variable decides the source value on the command line:
    // "VQSetup_tag7.exe" holds an underscore and is passed on whole. The variable belongs to the
    // process, so it is set anew for each test, also after a test that changed it.
    setenv("VQ_EXE_PATH", TheSandbox().Path("bin/VQSetup_tag7.exe").c_str(), 1);
  }

  void SetWaitStep(uint32_t ms) {
    flowOptions_.Edit([ms](InstallFlowOptions& o) { o.installerWaitStepMs = ms; });
  }
  // Sends everything still queued: a fresh telemetry instance replaces the drained one.
  void DrainTelemetry() {
    CSingleUserLog::Options o;
    o.idleSleep = 10ms;
    o.exitWait = 60s;
    o.currentDir = TheSandbox().sandbox.Root();
    userLog_.Start(o);
  }

  // Holds the access to the global flow options as a getter and setter pair; SetWaitStep changes
  // them through it.
  vqtest::ScopedOverride<InstallFlowOptions> flowOptions_{GetInstallFlowOptions,
                                                          SetInstallFlowOptions};
  vqtest::ScopedUserLog userLog_{TheSandbox().UserLogOptions()};
};

// ------------------------------------------------------------------------------ command line

TEST(InstallerLanguageCode, ByUiLanguageAndDownloader) {
  for (int ui = 0; ui < settings::LanguageCount(); ++ui) {
    EXPECT_EQ(InstallerLanguageCode(ui, 50), settings::FindLanguage(ui)->installerCode) << ui;
    EXPECT_EQ(StoredLanguageCode(ui), settings::FindLanguage(ui)->storedCode) << ui;
  }
  struct Case {
    int ui, id;
    const char* code;
  };
  const Case cases[] = {
      {1, 116, "ja"}, {1, 117, "jp"},  {1, 120, "jp"},   {1, 121, "ja"},    {1, 122, "jp"},
      {1, 125, "jp"}, {1, 126, "ja"},  {2, 122, "zhcn"}, {2, 121, "zhcn"},  {0, 122, "en"},
      {20, 50, "en"}, {20, 122, "en"}, {-1, 50, "en"},   {1000, 117, "en"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(InstallerLanguageCode(c.ui, c.id), c.code) << c.ui << "/" << c.id;
  EXPECT_EQ(StoredLanguageCode(20), "en");
  EXPECT_EQ(StoredLanguageCode(-3), "en");
}

TEST(InstallerCommandLine, SourceValueAndLogName) {
  struct Case {
    const char* exe;
    const char* value;
  };
  const Case cases[] = {
      {"/opt/setup/VQSetup_tag7.exe", "VQSetup_tag7.exe"},
      {"/opt/setup/VQSetup.exe", "null"},
      {"/opt/my_setup/VQSetup.exe", "null"},  // only the file name counts
      {"VQ_Setup", "VQ_Setup"},
      {"/opt/setup/_", "_"},
      {"", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(InstallerSourceValue(c.exe), c.value) << c.exe;

  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  EXPECT_EQ(InstallerLogFileName("Test Product", t), "Test Product_Setup_20260105070809.log");
  // A product name from the service's answer is limited and cleaned first: no name too long to
  // create, no separator or control character in it.
  const std::string longName(300, 'n');
  EXPECT_EQ(InstallerLogFileName(longName, t), std::string(64, 'n') + "_Setup_20260105070809.log");
  EXPECT_EQ(InstallerLogFileName("a/b\\c\x01"
                                 "d",
                                 t),
            "a_b_c_d_Setup_20260105070809.log");
  EXPECT_EQ(FolderOf("/var/tmp/pkg/TestProduct_setup.exe"), "/var/tmp/pkg/");
  EXPECT_EQ(FolderOf("TestProduct_setup.exe"), "");
}

TEST(InstallerCommandLine, TextAndArguments) {
  const std::string sw = kSwitch;
  // The text form keeps the blank in front of the switch, while an argument must begin with the
  // switch itself.
  const std::string swArg = sw.substr(sw.find_first_not_of(' '));
  // The folder alone has 1020 characters, so any command line around it passes 1023.
  const std::string longDir = "/opt/" + std::string(250, 'a') + "/" + std::string(250, 'b') + "/" +
                              std::string(250, 'c') + "/" + std::string(250, 'd') + "/TestProduct";
  struct Case {
    std::string name, dir, code, temp, value;
    std::string text;
    std::vector<std::string> args;  // after argv[0]
  };
  // Each case gives both forms of one command line. The text puts quotes around the folder and the
  // log path but does not escape quotes inside them; the arguments hold the bare values. An empty
  // temp path drops /LOG altogether, while the source switch stays even when its value is "null".
  const std::vector<Case> cases = {
      {"with log",
       "/opt/x/TestProduct",
       "zhcn",
       "/var/tmp/",
       "VQSetup_tag7.exe",
       " /VERYSILENT /SP- /NORESTART /DIR=\"/opt/x/TestProduct\" /LANG=zhcn "
       "/LOG=\"/var/tmp/TestProduct_Setup_20260105070809.log\"" +
           sw + "VQSetup_tag7.exe",
       {"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=/opt/x/TestProduct", "/LANG=zhcn",
        "/LOG=/var/tmp/TestProduct_Setup_20260105070809.log", swArg + "VQSetup_tag7.exe"}},
      {"no temp path, no source",
       "/opt/x/TestProduct",
       "jp",
       "",
       "null",
       " /VERYSILENT /SP- /NORESTART /DIR=\"/opt/x/TestProduct\" /LANG=jp" + sw + "null",
       {"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=/opt/x/TestProduct", "/LANG=jp",
        swArg + "null"}},
      // Blanks and quotes stay inside their own argument.
      {"blanks and quotes",
       "/home/u/My \"Apps\" /TestProduct",
       "en",
       "/t mp/",
       "a_b",
       " /VERYSILENT /SP- /NORESTART /DIR=\"/home/u/My \"Apps\" /TestProduct\" /LANG=en "
       "/LOG=\"/t mp/TestProduct_Setup_20260105070809.log\"" +
           sw + "a_b",
       {"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=/home/u/My \"Apps\" /TestProduct", "/LANG=en",
        "/LOG=/t mp/TestProduct_Setup_20260105070809.log", swArg + "a_b"}},
      // Far beyond 1023 characters: nothing is cut.
      {"long folder",
       longDir,
       "de",
       "/var/tmp/",
       "null",
       " /VERYSILENT /SP- /NORESTART /DIR=\"" + longDir +
           "\" /LANG=de "
           "/LOG=\"/var/tmp/TestProduct_Setup_20260105070809.log\"" +
           sw + "null",
       {"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=" + longDir, "/LANG=de",
        "/LOG=/var/tmp/TestProduct_Setup_20260105070809.log", swArg + "null"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InstallerCommandLine line =
        BuildInstallerCommandLine("/var/tmp/pkg/TestProduct_setup.exe", c.dir, c.code, c.temp,
                                  "TestProduct_Setup_20260105070809.log", c.value);
    EXPECT_EQ(line.text, c.text);
    // The package path is the first argument only; the text form starts with the blank before
    // /VERYSILENT and does not name the program.
    std::vector<std::string> expected = {"/var/tmp/pkg/TestProduct_setup.exe"};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(line.argv, expected);
  }
  // Proves that the long case is long enough to mean something. It looks at the last case, so new
  // cases belong in front of that one.
  EXPECT_GT(cases.back().text.size(), 1023u);
}

// ------------------------------------------------------------------------------ installer run

// Real packages run as real processes: the product lands in the folder the window names, with
// the language and source value the command line carried; the events, funnel steps, log lines
// and window messages of a finished run follow.
TEST_F(InstallStage, InstallerFinishes) {
  ASSERT_TRUE(QuickPackage().error.empty()) << QuickPackage().error;
  ASSERT_TRUE(FailingPackage().error.empty()) << FailingPackage().error;
  const std::string program = TheSandbox().Path("program");
  const std::string deep = program + "/" + std::string(250, 'a') + "/" + std::string(250, 'b') +
                           "/" + std::string(250, 'c') + "/" + std::string(200, 'd');
  struct Case {
    std::string name;
    const Package& package;
    std::string editText, installDir;
    int id, language;
    bool retried;
    std::string exe, version;
    std::string code, source;
  };
  const std::vector<Case> cases = {
      {"first run, Japanese as jp", QuickPackage(), program, program + "/TestProduct", 122, 1,
       false, "bin/VQSetup_tag7.exe", kVersion, "jp", "VQSetup_tag7.exe"},
      {"retry, folder already named", QuickPackage(), program + "/Apps/TestProduct-2",
       program + "/Apps/TestProduct-2", 121, 2, true, "bin/VQSetup.exe", "", "zhcn", "null"},
      {"command line beyond 1023 characters", QuickPackage(), deep, deep + "/TestProduct", 50, 19,
       false, "bin/VQSetup_tag7.exe", kVersion, "cz", "VQSetup_tag7.exe"},
      {"installer ends with a failure status", FailingPackage(), program, program + "/TestProduct",
       121, 1, false, "bin/VQSetup_tag7.exe", kVersion, "ja", "VQSetup_tag7.exe"},
  };
  // One wait step longer than any of these runs: a run that ends within it reports 0 waits.
  SetWaitStep(60000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(program);
    fs::create_directories(program);
    setenv("VQ_EXE_PATH", TheSandbox().Path(c.exe).c_str(), 1);
    const std::string package = AsDownloaded(c.package.path);
    // Two runs within one second name the same log file: start without any.
    for (const std::string& name : InstallerLogsIn("temp/download"))
      fs::remove(TheSandbox().Path("temp/download/" + name));
    // Another user's links under every name the log could take in the shared temporary folder
    // within the next minutes, all to a file only root may write.
    const std::string rootOnly = TheSandbox().Path("root-only.conf");
    vqtest::WriteFile(rootOnly, "keep me\n");
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now - 2; t < now + 120; ++t) {
      std::tm local{};
      localtime_r(&t, &local);
      std::error_code ec;
      fs::create_symlink(rootOnly,
                         TheSandbox().Path("temp/" + InstallerLogFileName(kProduct, local)), ec);
    }
    auto w = MakeWindow(c.id, c.editText, c.language, c.retried);
    DrainTelemetry();
    const int mark = LastCollectorSeq();

    EXPECT_EQ(RunInstaller(*w, package, Record(c.id, 240, c.version)),
              InstallerRunResult::kFinished);
    DrainTelemetry();

    // The product, as the package installed it.
    EXPECT_TRUE(fs::exists(c.installDir + "/bin/testproduct"));
    const auto ini = ReadInstallerIni(c.installDir);
    EXPECT_EQ(ini.count("Language") ? ini.at("Language") : "", c.code);
    EXPECT_EQ(ini.count("Source") ? ini.at("Source") : "", c.source);
    // The package was made executable for its owner only.
    EXPECT_EQ(fs::status(package).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    // The installer's log file beside the package, in its private folder, under the name the
    // command line gave; the links planted in the shared folder led nowhere.
    EXPECT_EQ(vqtest::ReadFile(rootOnly), "keep me\n");
    for (const std::string& link : InstallerLogsIn("temp"))
      fs::remove(TheSandbox().Path("temp/" + link));
    const std::set<std::string> logs = InstallerLogsIn("temp/download");
    ASSERT_EQ(logs.size(), 1u);
    const std::vector<std::string> newLogs(logs.begin(), logs.end());
    EXPECT_NE(vqtest::ReadFile(TheSandbox().Path("temp/download/" + newLogs[0]))
                  .find("Dest dir: " + c.installDir),
              std::string::npos);
    const std::string text =
        " /VERYSILENT /SP- /NORESTART /DIR=\"" + c.installDir + "\" /LANG=" + c.code + " /LOG=\"" +
        TheSandbox().Path("temp/download/") + newLogs[0] + "\"" + kSwitch + c.source;
    EXPECT_EQ(TheSandbox().LogMessages(" [Start Install CmdLine]: ").back(),
              " [Start Install CmdLine]: " + text);
    EXPECT_EQ(TheSandbox().LogMessages(" [Download File Path]: ").back(),
              " [Download File Path]: " + package);
    EXPECT_EQ(TheSandbox().LogMessages(" install Finished, nWaitSeconds: ").back(),
              " install Finished, nWaitSeconds: 0");

    EXPECT_EQ(MessageKinds(*w), std::vector<InstallWindowMessage>{UM_INSTALLER_STARTED});
    EXPECT_TRUE(w->InstallerDone());

    const std::string attempt = c.retried ? "Retry" : "First";
    std::vector<std::string> events = {"Download/5.ProgramInstall/" + attempt,
                                       "Other/MInstallTime/*", "Download/6.ProgramFinsh/" + attempt,
                                       "Other/InstallTime/*"};
    if (!c.version.empty()) events.push_back("Other/ProductVersion/" + c.version);
    const Telemetry t = ArrivedSince(mark, "Installing");
    EXPECT_TRUE(SameEvents(t.events, events));
    EXPECT_EQ(t.steps, (std::vector<std::string>{"CoreFuncStart|0", "ProgramInstall|1",
                                                 "ProgramFinsh|2", "CoreFuncEnd|0"}));
  }
}

// InstallTimeout 0 still gives the installer two waits; then DL016, UM_INSTALL_FAILED, and the
// installer is left running.
TEST_F(InstallStage, InstallerTimesOutAfterTwoWaits) {
  ASSERT_TRUE(SlowPackage().error.empty()) << SlowPackage().error;
  const std::string program = TheSandbox().Path("program");
  fs::create_directories(program);
  const std::string package = AsDownloaded(SlowPackage().path);
  auto w = MakeWindow(50, program, 3, false);
  // Two waits take 1400 ms and a third would reach 2100 ms. The elapsed time has to lie between
  // the two, which proves exactly two waits; a much smaller step would leave too little room for
  // process start and scheduling.
  constexpr uint32_t kStep = 700;
  SetWaitStep(kStep);
  DrainTelemetry();
  const int mark = LastCollectorSeq();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunInstaller(*w, package, Record(50, 0, kVersion)), InstallerRunResult::kTimedOut);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 2 * std::chrono::milliseconds(kStep));
  EXPECT_LT(elapsed, 3 * std::chrono::milliseconds(kStep));

  // Must be read before anything is terminated, as it is the proof that the timeout did not end
  // the installer.
  const std::vector<int> left = ProcessesRunning(package);
  EXPECT_FALSE(left.empty()) << "the installer is left running";
  // Once it ends, nobody but the installer stage may reap it, and it must not stay a zombie.
  for (int pid : left) {
    // The children go first. Their command lines need not name the package, so they are found by
    // their parent, and once that parent has ended they get another one and could not be found
    // this way.
    for (const auto& p : platform::ListProcesses())
      if (p.pid > 0 && ParentOf(p.pid) == pid) platform::TerminateProcess(p.pid);
    platform::TerminateProcess(pid);
  }
  for (int pid : left) {
    // A zombie keeps its /proc entry until its status is collected. The test does not wait for the
    // process itself, so the entry can only vanish if the code that started it reaps it.
    EXPECT_TRUE(vqtest::WaitUntil([&] { return !fs::exists("/proc/" + std::to_string(pid)); }, 10s))
        << "installer " << pid << " was not reaped";
  }
  DrainTelemetry();

  EXPECT_EQ(MessageKinds(*w),
            (std::vector<InstallWindowMessage>{UM_INSTALLER_STARTED, UM_INSTALL_FAILED}));
  EXPECT_FALSE(w->InstallerDone());
  EXPECT_EQ(TheSandbox().LogMessages(" Cmd nWaitSeconds timed out: ").back(),
            " Cmd nWaitSeconds timed out: 0");
  const Telemetry t = ArrivedSince(mark, "Installing");
  // Compared with a finished run, the ProgramFinsh event and step and the time events are absent.
  // The error event takes their place, and the core function is still closed with CoreFuncEnd.
  EXPECT_TRUE(SameEvents(t.events, {"Download/5.ProgramInstall/First", "Other/FlowError/DL016"}));
  EXPECT_EQ(t.steps,
            (std::vector<std::string>{"CoreFuncStart|0", "ProgramInstall|1", "CoreFuncEnd|0"}));
}

// A package that cannot be started ends the stage at once as timed out, without any wait.
TEST_F(InstallStage, PackageThatCannotStartTimesOutAtOnce) {
  ASSERT_TRUE(QuickPackage().error.empty()) << QuickPackage().error;
  const std::string dir = TheSandbox().Path("temp/unstartable");
  fs::create_directories(dir);
  const std::string link = dir + "/link_setup.exe";  // a link to a real package is refused
  // create_symlink fails if the name exists. Removing a link takes away the link and not the
  // package it points to.
  fs::remove(link);
  fs::create_symlink(QuickPackage().path, link);
  const std::string text = dir + "/text_setup.exe";  // not a program at all
  vqtest::WriteFile(text, "this is not a program\n");
  // A real package in a folder every user may write to: it could be swapped after its check.
  const std::string shared = TheSandbox().Path("temp/shared");
  fs::create_directories(shared);
  // Mode 0777 on the folder is the whole point of this case; the package in it is the same one
  // that installs in the other test.
  fs::permissions(shared, fs::perms::all);
  const std::string exposed = shared + "/exposed_setup.exe";
  fs::copy_file(QuickPackage().path, exposed, fs::copy_options::overwrite_existing);
  const std::string program = TheSandbox().Path("program");
  // One wait would last 60 s while the run must end within 30 s, so a single wait is enough to
  // fail the test.
  SetWaitStep(60000);
  // Four different reasons, one expected outcome: a missing file, a link, a text file and a
  // package in a folder open to all.
  for (const std::string& package : {dir + "/missing_setup.exe", link, text, exposed}) {
    SCOPED_TRACE(package);
    fs::remove_all(program);
    fs::create_directories(program);
    auto w = MakeWindow(50, program, 0, false);
    DrainTelemetry();
    const int mark = LastCollectorSeq();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunInstaller(*w, package, Record(50, 240, kVersion)), InstallerRunResult::kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    DrainTelemetry();
    // UM_INSTALLER_STARTED must not appear, which is how the window can tell this from an
    // installer that started and then ran out of time.
    EXPECT_EQ(MessageKinds(*w), std::vector<InstallWindowMessage>{UM_INSTALL_FAILED});
    EXPECT_FALSE(fs::exists(program + "/TestProduct"));
    const Telemetry t = ArrivedSince(mark, "Installing");
    // The telemetry equals that of a real timeout: ProgramInstall is reported although no
    // installer ever ran.
    EXPECT_TRUE(SameEvents(t.events, {"Download/5.ProgramInstall/First", "Other/FlowError/DL016"}));
    EXPECT_EQ(t.steps,
              (std::vector<std::string>{"CoreFuncStart|0", "ProgramInstall|1", "CoreFuncEnd|0"}));
  }
}

// ------------------------------------------------------------------------------ alert reports

class AlertReports : public ::testing::Test {
 protected:
  void SetUp() override {
    TheSandbox();
    ASSERT_TRUE(server_.Started()) << server_.Error();
    // A settings file left in the folder could switch on the test environment and send the reports
    // to the other host.
    fs::remove(SettingsFile());
  }
  void TearDown() override {
    fs::remove(SettingsFile());
    // Both variables belong to the whole process and would otherwise point later tests at a server
    // that is gone.
    unsetenv("VQ_ALERT_URL");
    unsetenv("VQ_CONFIG_HOST");
  }
  static std::string SettingsFile() { return TheSandbox().Path("bin/vq_downloader.cfg"); }

  // Answers with the body "received", the text the log lines are compared with below.
  vqtest::TestServer server_{{.initialState = JsonObject{{"body", "received"}}}};
};

TEST_F(AlertReports, BodiesArriveAsFormatted) {
  const std::string query =
      "https://cfg.example.net/queryDownloader?LanguageId=1&SoftWareID=77&SiteID=3";
  const std::string advice = "https://dl.example.net/pkg/Product_setup.exe";
  const std::string longAdvice = "https://dl.example.net/" + std::string(3000, 'x');
  struct Case {
    std::string name;
    std::string body;
    AlertKind kind;
    std::string expected;
    bool testEnv;
  };
  // The check code is followed directly by its number, so "Hash_Check_Fail_Cfg" with 2 becomes
  // "Hash_Check_Fail_Cfg2". Query and address are put in unencoded, with a comma between them that
  // stays even when both are empty. Check bodies end after 1023 characters and redirect bodies
  // after 2047.
  const std::vector<Case> cases = {
      {"too many redirects", RedirectAlertBody(117, query, advice), AlertKind::kTooManyRedirects,
       "pid=117&type=2&exception_code=Url_Too_Many_Redirects&other=" + query + "," + advice, false},
      {"embedded configuration, unsigned package",
       PackageCheckAlertBody("Hash_Check_Fail_Cfg", 117, 2, query, advice),
       AlertKind::kPackageCheck,
       "pid=117&type=2&exception_code=Hash_Check_Fail_Cfg2&other=" + query + "," + advice, false},
      {"digest only, test environment",
       PackageCheckAlertBody("MD5_Check_Fail_Cfg", 104, 1, query, advice), AlertKind::kPackageCheck,
       "pid=104&type=2&exception_code=MD5_Check_Fail_Cfg1&other=" + query + "," + advice, true},
      {"digest and signature", PackageCheckAlertBody("MD5_Hash_Check_Fail_Cfg", 5, 1, "", ""),
       AlertKind::kPackageCheck, "pid=5&type=2&exception_code=MD5_Hash_Check_Fail_Cfg1&other=,",
       false},
      // The bodies are cut where their fixed buffers end.
      {"long check body", PackageCheckAlertBody("Hash_Check_Fail_Cfg", 117, 1, query, longAdvice),
       AlertKind::kPackageCheck,
       ("pid=117&type=2&exception_code=Hash_Check_Fail_Cfg1&other=" + query + "," + longAdvice)
           .substr(0, 1023),
       false},
      {"long redirect body", RedirectAlertBody(117, query, longAdvice),
       AlertKind::kTooManyRedirects,
       ("pid=117&type=2&exception_code=Url_Too_Many_Redirects&other=" + query + "," + longAdvice)
           .substr(0, 2047),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.body, c.expected);
    if (c.testEnv) {
      // The test environment sends to the configuration-service host, not to the alert service.
      vqtest::WriteFile(SettingsFile(), "[Settings]\nTestEnv=1\n");
      // This variable takes host and port without a scheme, the alert variable a full base
      // address. The one that must not be used points to port 1, so a wrong choice of service
      // fails to connect and shows up in the result.
      setenv("VQ_CONFIG_HOST", server_.HostPort().c_str(), 1);
      setenv("VQ_ALERT_URL", "https://127.0.0.1:1", 1);
      EXPECT_EQ(AlertReportUrl(), "https://" + server_.HostPort() + "/api/exception/send");
    } else {
      fs::remove(SettingsFile());
      setenv("VQ_CONFIG_HOST", "127.0.0.1:1", 1);
      setenv("VQ_ALERT_URL", server_.BaseUrl().c_str(), 1);
      EXPECT_EQ(AlertReportUrl(), server_.BaseUrl() + "/api/exception/send");
    }
    // The server keeps the requests of the earlier cases, so the new one is recognised by the
    // count growing by exactly one.
    const size_t before = server_.Requests().size();
    // The result is libcurl's code, and 0 is its success value.
    EXPECT_EQ(SendAlertReport(c.body, c.kind), 0);
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const vqtest::ServerRequest& r = requests.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/exception/send");
    EXPECT_TRUE(r.tls);
    EXPECT_EQ(r.body, c.expected);
    // The kind of alert does not change the request; it selects between the two log texts.
    const std::string prefix = c.kind == AlertKind::kTooManyRedirects
                                   ? " Send error report1, response is "
                                   : " Send error report2, response is ";
    EXPECT_EQ(TheSandbox().LogMessages(prefix).back(), prefix + "received, return 0");
  }
}

// A dead alert service is only logged: the call returns libcurl's result.
TEST_F(AlertReports, DeadServiceIsOnlyLogged) {
  // Starting a server and stopping it again yields an address where nothing listens any more,
  // without guessing a free port.
  vqtest::TestServer dead;
  ASSERT_TRUE(dead.Started()) << dead.Error();
  const std::string url = dead.BaseUrl();
  dead.Stop();
  setenv("VQ_ALERT_URL", url.c_str(), 1);
  const int result = SendAlertReport(PackageCheckAlertBody("Hash_Check_Fail_Cfg", 1, 2, "q", "a"),
                                     AlertKind::kPackageCheck);
  EXPECT_EQ(result, 7);  // could not connect
  // With no answer the response part stays empty, and the line is written all the same.
  EXPECT_EQ(TheSandbox().LogMessages(" Send error report2, response is ").back(),
            " Send error report2, response is , return 7");
}

// An alert service that streams an endless answer: the report ends at the body cap, long before
// its time limit, and nothing of the answer reaches the log.
TEST_F(AlertReports, AnEndlessAnswerEndsAtTheBodyCap) {
  vqtest::TestServer endless{{.initialState = JsonObject{{"mode", "endless"}}}};
  ASSERT_TRUE(endless.Started()) << endless.Error();
  setenv("VQ_ALERT_URL", endless.BaseUrl().c_str(), 1);
  const int result = SendAlertReport(PackageCheckAlertBody("Hash_Check_Fail_Cfg", 1, 2, "q", "a"),
                                     AlertKind::kPackageCheck);
  EXPECT_EQ(result, 63);  // CURLE_FILESIZE_EXCEEDED
  EXPECT_EQ(TheSandbox().LogMessages(" Send error report2, response is ").back(),
            " Send error report2, response is , return 63");
}

// ------------------------------------------------------------------------------ language hand-over

TEST(PersistLanguage, WritesWhereTheProductReadsIt) {
  TheSandbox();
  const std::string maker = "Software\\" + GetMakerKeyName() + "\\";
  const std::string wowParent =
      "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  const std::string plainParent = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  // Tells which of the two uninstall parents exist before the call, as these steer where the value
  // goes.
  enum class Store { kEmpty, kWow, kPlain, kBoth };
  struct Case {
    int id, language;
    Store store;
    bool written;
    RegRoot root;
    std::string key, name, value;
  };
  const std::string wowKey = wowParent + "\\{TestProduct}_is1";
  const std::string plainKey = plainParent + "\\{TestProduct}_is1";
  // A 64-bit system always has the 32-bit programs' uninstall key, even in a fresh store.
  const std::string defaultKey = platform::Is64BitSystem() ? wowKey : plainKey;
  // Downloader 104 stores the language as an English word and 113 to 115 as a locale name, both
  // under the current user and whatever uninstall keys exist. Unlisted languages fall back to
  // English: 104 with 10, and 115 with 9. The numbering is shared, yet 10 means zh_TW for 114.
  const std::vector<Case> cases = {
      {104, 2, Store::kBoth, true, RegRoot::kCurrentUser, maker + "MediaStudio", "kCurrentLanguage",
       "Chinese"},
      {104, 0, Store::kEmpty, true, RegRoot::kCurrentUser, maker + "MediaStudio",
       "kCurrentLanguage", "English"},
      {104, 10, Store::kEmpty, true, RegRoot::kCurrentUser, maker + "MediaStudio",
       "kCurrentLanguage", "English"},
      {113, 1, Store::kBoth, true, RegRoot::kCurrentUser, maker + "ScreenCapture", "Lang", "ja_JP"},
      {113, 2, Store::kEmpty, true, RegRoot::kCurrentUser, maker + "ScreenCapture", "Lang",
       "zh_CN"},
      {114, 3, Store::kEmpty, true, RegRoot::kCurrentUser, maker + "ScreenCapture", "Lang",
       "es_ES"},
      {114, 4, Store::kEmpty, true, RegRoot::kCurrentUser, maker + "ScreenCapture", "Lang",
       "de_DE"},
      {115, 5, Store::kEmpty, true, RegRoot::kCurrentUser, maker + "ScreenCapture", "Lang",
       "fr_FR"},
      {115, 6, Store::kEmpty, true, RegRoot::kCurrentUser, maker + "ScreenCapture", "Lang",
       "ru_RU"},
      {113, 7, Store::kEmpty, true, RegRoot::kCurrentUser, maker + "ScreenCapture", "Lang",
       "pt_BR"},
      {114, 10, Store::kEmpty, true, RegRoot::kCurrentUser, maker + "ScreenCapture", "Lang",
       "zh_TW"},
      {115, 9, Store::kEmpty, true, RegRoot::kCurrentUser, maker + "ScreenCapture", "Lang",
       "en_US"},
      {113, 25, Store::kEmpty, true, RegRoot::kCurrentUser, maker + "ScreenCapture", "Lang",
       "en_US"},
      // Every other downloader: the product's uninstall entry.
      {50, 2, Store::kWow, true, RegRoot::kLocalMachine, wowKey, "Inno Setup: Language", "zhcn"},
      {50, 2, Store::kBoth, true, RegRoot::kLocalMachine, wowKey, "Inno Setup: Language", "zhcn"},
      {116, 19, Store::kPlain, true, RegRoot::kLocalMachine, defaultKey, "Inno Setup: Language",
       "cz"},
      {122, 1, Store::kWow, true, RegRoot::kLocalMachine, wowKey, "Inno Setup: Language", "ja"},
      {103, 20, Store::kWow, true, RegRoot::kLocalMachine, wowKey, "Inno Setup: Language", "en"},
      {105, 2, Store::kEmpty, true, RegRoot::kLocalMachine, defaultKey, "Inno Setup: Language",
       "zhcn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + "/" + std::to_string(c.language));
    // Both trees are cleared so that each case begins with exactly the parents it asks for and no
    // value of the case before.
    platform::RegDeleteKey(RegRoot::kLocalMachine, "SOFTWARE");
    platform::RegDeleteKey(RegRoot::kCurrentUser, "Software");
    if (c.store == Store::kWow || c.store == Store::kBoth) {
      ASSERT_TRUE(platform::RegCreateKey(RegRoot::kLocalMachine, wowParent));
    }
    if (c.store == Store::kPlain || c.store == Store::kBoth) {
      ASSERT_TRUE(platform::RegCreateKey(RegRoot::kLocalMachine, plainParent));
    }

    EXPECT_EQ(PersistLanguageValue(c.id, c.language, kProduct), c.written);

    // Exactly one value was written, the expected one, and nothing else.
    std::vector<std::string> written;
    // All four possible keys are read under both roots, so a second value or one under the wrong
    // key lengthens or changes the list.
    for (RegRoot root : {RegRoot::kLocalMachine, RegRoot::kCurrentUser})
      for (const std::string& key :
           {wowKey, plainKey, maker + "MediaStudio", maker + "ScreenCapture"})
        for (const std::string& name : platform::RegListValueNames(root, key))
          written.push_back(key + "|" + name + "|" +
                            platform::RegGetString(root, key, name).value_or("?"));
    if (c.written) {
      EXPECT_EQ(written, std::vector<std::string>{c.key + "|" + c.name + "|" + c.value});
      // The list above does not record the root, so this check is the one that ties the value to
      // the expected root.
      EXPECT_EQ(platform::RegGetString(c.root, c.key, c.name), c.value);
    } else {
      EXPECT_TRUE(written.empty());
      EXPECT_FALSE(platform::RegKeyExists(RegRoot::kLocalMachine, wowParent));
    }
  }
}

}  // namespace
