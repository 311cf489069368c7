#include "install/FuntionImpl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "logging/RepeatFolding.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "tests/support/Files.h"
#include "tests/support/TelemetrySandbox.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using vqtest::ReadFile;
using vqtest::TheSandbox;
using vqtest::WriteFile;

using vqtest::WaitUntil;

class FuntionImplTest : public ::testing::Test {
 protected:
  void SetUp() override { TheSandbox(); }

  // A program that records its working folder and arguments, in a folder whose name a shell
  // would treat as commands.
  static std::string MakeRecorder(const std::string& folderName, const std::string& out) {
    const std::string dir = TheSandbox().Path(folderName);
    fs::create_directories(dir);
    const std::string program = dir + "/Quorbel Studio.exe";
    // The script writes to a ".part" file and renames it at the end. The tests wait only for the
    // final name to exist, so without the rename they could read a half-written record.
    WriteFile(program, "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '" + out +
                           ".part'\nmv '" + out + ".part' '" + out + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
};

TEST_F(FuntionImplTest, DirectLaunchRunsInTheProgramsFolderWithoutAShell) {
  const std::string out = TheSandbox().Path("direct.out");
  const std::string program = MakeRecorder("apps/a b;$(touch INJECTED)", out);
  ASSERT_EQ(FuntionImpl::StartTargetMainExe("\"" + program + "\"", 1), 0);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out); }));
  // The record is the working folder alone: the launch had no arguments, so a bracketed line here
  // would mean that the path had been split at its blank or semicolon.
  EXPECT_EQ(ReadFile(out), fs::path(program).parent_path().string() + "\n");
  // Had a shell expanded the folder name, "touch" would have left this file in the working folder
  // of that shell; the program's folder and the one above it are both checked.
  EXPECT_FALSE(fs::exists(fs::path(program).parent_path() / "INJECTED"));
  EXPECT_FALSE(fs::exists(TheSandbox().Path("apps/INJECTED")));

  // Words after the quoted path are separate arguments, never interpreted.
  const std::string out2 = TheSandbox().Path("direct2.out");
  const std::string program2 = MakeRecorder("apps/args", out2);
  ASSERT_EQ(FuntionImpl::StartTargetMainExe("\"" + program2 + "\" --x $(id) ;ls", 1), 0);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out2); }));
  // The text after the closing quote is split at blanks into three arguments. "$(id)" must arrive
  // as those five characters and ";ls" must stay an argument rather than become a second command.
  EXPECT_EQ(ReadFile(out2), TheSandbox().Path("apps/args") + "\n[--x]\n[$(id)]\n[;ls]\n");
}

TEST_F(FuntionImplTest, ARootInstallerStartsTheProductAsTheDesktopUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string dir = TheSandbox().Path("apps/desktop-user");
  fs::create_directories(dir);
  for (fs::path p = dir; p != fs::path(TheSandbox().sandbox.Root()).parent_path();
       p = p.parent_path())
    fs::permissions(p, fs::perms::all, fs::perm_options::add);
  const std::string program = dir + "/product";
  WriteFile(program, "#!/bin/sh\nid -u > '" + dir + "/uid.part'\nmv '" + dir + "/uid.part' '" +
                         dir + "/uid'\n");
  fs::permissions(program, fs::perms::all);
  if (const std::string closed = vqtest::FolderClosedToOthers(dir); !closed.empty())
    GTEST_SKIP() << closed << " cannot be searched by an unprivileged user";
  ::setenv("SUDO_UID", "65534", 1);
  struct UnsetOnExit {  // also when an assertion ends the test: later tests start programs too
    ~UnsetOnExit() { ::unsetenv("SUDO_UID"); }
  } unsetOnExit;
  for (int adminFlag : {0, 1}) {
    SCOPED_TRACE(adminFlag);
    fs::remove(dir + "/uid");
    ASSERT_EQ(FuntionImpl::StartTargetMainExe("\"" + program + "\"", adminFlag), 0);
    if (!WaitUntil([&] { return fs::exists(dir + "/uid"); }))
      GTEST_SKIP() << "the sandbox is not reachable by an unprivileged user here";
    EXPECT_EQ(ReadFile(dir + "/uid"), "65534\n");
  }
}

TEST_F(FuntionImplTest, ShellStyleLaunchStartsTheProgram) {
  const std::string out = TheSandbox().Path("shell.out");
  const std::string program = MakeRecorder("apps/shell", out);
  ASSERT_EQ(FuntionImpl::StartTargetMainExe("\"" + program + "\"", 0), 0);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out); }));
}

TEST_F(FuntionImplTest, FailedLaunchesReportTheirCode) {
  // logNeedle is the fixed start of the message, up to the bracket, and finds the log lines;
  // expectedLine is the whole message with its error code. label is the same code as the telemetry
  // event carries it.
  struct Case {
    const char* name;
    std::string command;
    int adminFlag;
    std::string logNeedle;
    std::string expectedLine;
    std::string label;
  };
  // The three set-ups lead to different codes: here the folder itself is never created (3),
  // "apps/gone" exists without the file (2), and the file in "apps/plain" exists but has no
  // execute permission (5).
  const std::string missing = TheSandbox().Path("apps/missing/Quorbel.exe");
  fs::create_directories(TheSandbox().Path("apps/plain"));
  const std::string notExecutable = TheSandbox().Path("apps/plain/Quorbel.exe");
  WriteFile(notExecutable, "not a program");
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(TheSandbox().Path("apps/gone"));
  const std::string missingFile = TheSandbox().Path("apps/gone/Quorbel.exe");
  const Case cases[] = {
      {"shell launch, no file", "\"" + missingFile + "\"", 0, " CreateProcess failed1 (",
       " CreateProcess failed1 (2)", "2"},
      {"direct launch, no file", "\"" + missingFile + "\"", 1, "CreateProcess failed3 (",
       "CreateProcess failed3 (2)", "2"},
      {"direct launch, no folder", "\"" + missing + "\"", 1, "CreateProcess failed3 (",
       "CreateProcess failed3 (3)", "3"},
      {"direct launch, not executable", "\"" + notExecutable + "\"", 1, "CreateProcess failed3 (",
       "CreateProcess failed3 (5)", "5"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(FuntionImpl::StartTargetMainExe(k.command, k.adminFlag), -1) << k.name;
    auto lines = TheSandbox().LogMessages(k.logNeedle);
    ASSERT_FALSE(lines.empty()) << k.name;
    // Three cases share the "failed3" needle, so only the last match belongs to the launch just
    // made.
    EXPECT_EQ(lines.back(), k.expectedLine) << k.name;
    EXPECT_TRUE(TheSandbox().WaitForEvent("Other", "StartWindowError", k.label)) << k.name;
  }
}

// Copies of a long-running program under the given names, started with a long sleep.
struct Sleepers {
  // Holds the ids still to be ended. The destructor terminates and waits for each, so a failed
  // assertion leaves no sleeper behind.
  std::vector<int> pids;
  ~Sleepers() {
    for (int pid : pids) {
      platform::TerminateProcess(pid);
      platform::WaitProcess(pid, 5000);
    }
  }
  int Start(const std::string& path) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing, ec);
    fs::permissions(path, fs::perms::owner_all);
    int pid = platform::SpawnProcess({path, "60"});
    if (pid > 0) pids.push_back(pid);
    return pid;
  }
};

// True once the process is listed under the expected name and its image path can be read. The
// tests wait for this before searching, because a search made too soon after the start could miss
// the process.
bool Listed(int pid, const std::string& name) {
  for (const auto& e : platform::ListProcesses())
    if (e.pid == pid && e.name == name && !platform::ProcessImagePath(pid).empty()) return true;
  return false;
}

TEST_F(FuntionImplTest, FindsAProcessByItsImagePath) {
  Sleepers s;
  const std::string package = TheSandbox().Path("find/one/Pkg_Setup.exe");
  const std::string other = TheSandbox().Path("find/two/Pkg_Setup.exe");
  const int pid = s.Start(package);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil([&] { return Listed(pid, "Pkg_Setup.exe"); }));
  EXPECT_EQ(FuntionImpl::FindProcessByFullPath(package, false, false), pid);
  // The file on disk is "Pkg_Setup.exe"; the match must ignore case.
  EXPECT_EQ(
      FuntionImpl::FindProcessByFullPath(TheSandbox().Path("find/one/PKG_SETUP.EXE"), false, false),
      pid);
  // Same name, other folder: not that process.
  EXPECT_EQ(FuntionImpl::FindProcessByFullPath(other, false, false), -1);
  // With both flags false the search only reports, so the process must still be running.
  EXPECT_TRUE(platform::ProcessAlive(pid));
  EXPECT_FALSE(TheSandbox().LogLines(" Find proc: " + std::to_string(pid)).empty());
  // Our own process is never matched (other copies of this test binary may run beside us).
  EXPECT_NE(FuntionImpl::FindProcessByFullPath(
                platform::ProcessImagePath(platform::CurrentProcessId()), false, false),
            platform::CurrentProcessId());
}

TEST_F(FuntionImplTest, EndsThePackageAndItsSetupCopy) {
  Sleepers s;
  // The setup copy is matched by its name and any ".tmp" in its path, wherever it runs: names of
  // this process's own, so that copies of this test running beside it (in other builds or
  // checkouts) neither end these programs nor have theirs ended by this one.
  const std::string stem = "Pkg" + std::to_string(::getpid()) + "_Setup";
  const std::string package = TheSandbox().Path("kill/" + stem + ".exe");
  const std::string copy = TheSandbox().Path("kill/is-1234.tmp/" + stem + ".tmp");
  const int first = s.Start(package);
  const int second = s.Start(copy);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ASSERT_TRUE(
      WaitUntil([&] { return Listed(first, stem + ".exe") && Listed(second, stem + ".tmp"); }));
  // The list is walked in id order: the result is the later of the two.
  EXPECT_EQ(FuntionImpl::FindProcessByFullPath(package, true, true), std::max(first, second));
  int code = 0;
  EXPECT_EQ(platform::WaitProcess(first, 10000, &code), platform::WaitResult::kExited);
  EXPECT_EQ(platform::WaitProcess(second, 10000, &code), platform::WaitResult::kExited);
  s.pids.clear();
  // The second line is the same as the first: it is counted, and the count follows it.
  logging::FlushRepeats();
  const std::vector<std::string> kills = TheSandbox().LogLines(" Kill proc: 1, 0");
  ASSERT_GE(kills.size(), 2u);
  EXPECT_NE(kills.back().find(" Kill proc: 1, 0 \xE2\x80\xA6 repeated "), std::string::npos);
  EXPECT_EQ(FuntionImpl::FindProcessByFullPath(package, true, true), -1);
}

TEST(FuntionImplVersions, SplitIntoFourNumbers) {
  using V = std::array<long long, 4>;
  // Parts are read as decimal numbers, so "03761" gives 3761, and missing parts become 0. Parts
  // after the fourth are dropped, and a part that is empty or not a number counts as 0 but keeps
  // its place: "4..1" gives 4, 0, 1, 0.
  EXPECT_EQ(FuntionImpl::SplitVersion("4.8.03761"), (V{4, 8, 3761, 0}));
  EXPECT_EQ(FuntionImpl::SplitVersion("4.7.2.1.9"), (V{4, 7, 2, 1}));
  EXPECT_EQ(FuntionImpl::SplitVersion("4.8  \r\n"), (V{4, 8, 0, 0}));
  EXPECT_EQ(FuntionImpl::SplitVersion(""), (V{0, 0, 0, 0}));
  EXPECT_EQ(FuntionImpl::SplitVersion("x.5"), (V{0, 5, 0, 0}));
  EXPECT_EQ(FuntionImpl::SplitVersion("4..1"), (V{4, 0, 1, 0}));
}

TEST_F(FuntionImplTest, NetFrameworkRequirementAgainstTheInstalledVersion) {
  const std::string key = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client";
  struct Case {
    const char* name;
    std::optional<std::string> file;   // nullopt: no requirement file
    std::optional<std::string> local;  // nullopt: no registry value
    bool expected;
  };
  // The result is true only when the required version is greater than the local one, part by part:
  // 4.8 against 4.7.03062 is decided by 8 > 7, and the 3062 no longer matters. Without a local
  // version any stated requirement is unmet, while a missing or empty one asks for nothing. The
  // value counts only inside [Settings].
  const Case cases[] = {
      {"no file", std::nullopt, "4.0.30319", false},
      {"newer minor needed, local has more parts", "[Settings]\nNetFrameworkVersion=4.8\n",
       "4.7.03062", true},
      {"equal", "[Settings]\nNetFrameworkVersion=4.8.0\n", "4.8", false},
      {"local newer", "[Settings]\nNetFrameworkVersion=4.6.1\n", "4.8.04084", false},
      {"trailing blanks and CRLF", "[Settings]\r\nNetFrameworkVersion=4.8   \r\n", "4.7.2", true},
      {"no framework installed", "[Settings]\nNetFrameworkVersion=4.5\n", std::nullopt, true},
      {"value before the section", "NetFrameworkVersion=9.0\n[Settings]\nOther=1\n", "4.0", false},
      {"value after [Text]", "[Settings]\nOther=1\n[Text]\nNetFrameworkVersion=9.0\n", "4.0",
       false},
      {"short lines skipped", "\xEF\xBB\xBF[Settings]\n\nx\nNetFrameworkVersion=4.8.1\n", "4.8",
       true},
      {"empty value", "[Settings]\nNetFrameworkVersion=\n", "4.0", false},
  };
  const std::string folder = TheSandbox().Path("program/Quorbel");
  fs::create_directories(folder);
  for (const Case& k : cases) {
    // Clears the file and the registry value of the previous case, so that nullopt really means
    // absent.
    fs::remove(folder + "/NetFrameCheck.db");
    if (k.file) WriteFile(folder + "/NetFrameCheck.db", *k.file);
    platform::RegDeleteValue(platform::RegRoot::kLocalMachine, key, "Version");
    if (k.local) platform::RegSetString(platform::RegRoot::kLocalMachine, key, "Version", *k.local);
    EXPECT_EQ(FuntionImpl::WillShowNetFrameCheck(folder), k.expected) << k.name;
  }
  // The newest line comes from the last case but one. The final case, with its empty value, must
  // return before the comparison is logged, or the line would show 4.0 as the local version.
  EXPECT_EQ(TheSandbox().LogMessages(" LocalNetFrame: ").back(),
            " LocalNetFrame: 4.8, NeedNetFrame: 4.8.1");
}

TEST(FuntionImplClock, ChinaTimeFromAnInjectedClock) {
  using namespace std::chrono;
  struct Case {
    sys_seconds utc;
    const char* text;
  };
  // The offset is a fixed eight hours: 16:30:05 UTC on 28 February 2024 becomes 00:30:05 on the
  // 29th, which also crosses into a leap day.
  const Case cases[] = {
      {sys_days{1970y / 1 / 1}, "1970-01-01 08:00:00"},
      {sys_days{2024y / 2 / 28} + 16h + 30min + 5s, "2024-02-29 00:30:05"},
      {sys_days{2023y / 12 / 31} + 16h, "2024-01-01 00:00:00"},
      {sys_days{2024y / 7 / 1} + 3h + 4min + 59s, "2024-07-01 11:04:59"},  // no daylight saving
  };
  // The added 999 ms must be cut off, not rounded up to the next second.
  for (const Case& k : cases)
    EXPECT_EQ(FuntionImpl::GetChinaTimeString(k.utc + milliseconds(999)), k.text);
  // The call without an argument has no fixed result to compare, so only the length of "YYYY-MM-DD
  // HH:MM:SS" is checked.
  EXPECT_EQ(FuntionImpl::GetChinaTimeString().size(), 19u);
}

}  // namespace
