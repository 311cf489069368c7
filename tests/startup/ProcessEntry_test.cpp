// The process entry's rules on the real platform layer inside the test sandbox: the settings
// read before the window, the tool-kit downloader ids, the class and mutex names, the
// single-instance lock, the working folders, raising a running instance, the 32-bit rule and
// the shutdown order.
#include "startup/ProcessEntry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/LayoutTextSource.h"
#include "platform/ThreadHandle.h"
#include "logging/Logging.h"
#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "tests/support/TelemetrySandbox.h"
#include "tests/support/WaitUntil.h"
#include "telemetry/SingleUserLog.h"

namespace {

namespace fs = std::filesystem;
using vqtest::TheSandbox;
using vqtest::WaitUntil;

class ProcessEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TheSandbox().collector.Started()) << TheSandbox().collector.Error();
  }
};

TEST_F(ProcessEntryTest, ReadsTheEntrySettingsFromTheLabels) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> labels;
    std::string idText;
    int downloaderId, siteId, mainPid;
    std::string downloadUrl;
  };
  const Case cases[] = {
      {"Plain",
       {{"Downloader_id", "127"},
        {"Site_id", "61"},
        {"MainPid", "9"},
        {"Download_url", "https://host/pkg/Quorbel_Setup.exe"},
        {"Extra_download_url", "https://host/pkg/Other.exe"}},
       "127",
       127,
       61,
       9,
       "https://host/pkg/Quorbel_Setup.exe"},
      {"CdnDownloadUrlGivesWayToExtra",
       {{"Downloader_id", "5"},
        {"Download_url", "https://cdn.host/pkg/A.exe"},
        {"Extra_download_url", "https://host/pkg/B.exe"}},
       "5",
       5,
       0,
       0,
       "https://host/pkg/B.exe"},
      {"BothCdnGivesNoUrl",
       {{"Download_url", "https://dl.host/A.exe"},
        {"Extra_download_url", "https://cdn.host/B.exe"}},
       "",
       0,
       0,
       0,
       ""},
      {"EmptyDownloadUrlIsSkipped",
       {{"Extra_download_url", "https://host/B.exe"}},
       "",
       0,
       0,
       0,
       "https://host/B.exe"},
      // Numbers are the leading decimal digits, as the shipped files have always been read.
      {"LeadingDigitsCount",
       {{"Downloader_id", " 42abc"}, {"Site_id", "-7"}, {"MainPid", "+3"}},
       " 42abc",
       42,
       -7,
       3,
       ""},
      {"NoDigitsIsZero",
       {{"Downloader_id", "abc"}, {"Site_id", "--7"}, {"MainPid", "x1"}},
       "abc",
       0,
       0,
       0,
       ""},
      {"TooLargeHoldsAtTheLimit",
       {{"MainPid", "99999999999"}, {"Site_id", "-99999999999"}},
       "",
       0,
       INT32_MIN,
       INT32_MAX,
       ""},
      {"NothingGiven", {}, "", 0, 0, 0, ""},
  };
  for (const Case& k : cases) {
    const startup::EntrySettings s = startup::ReadEntrySettings(LayoutTextTable(k.labels));
    EXPECT_EQ(s.downloaderIdText, k.idText) << k.name;
    EXPECT_EQ(s.downloaderId, k.downloaderId) << k.name;
    EXPECT_EQ(s.siteId, k.siteId) << k.name;
    EXPECT_EQ(s.mainPid, k.mainPid) << k.name;
    EXPECT_EQ(s.downloadUrl, k.downloadUrl) << k.name;
  }
}

TEST_F(ProcessEntryTest, OnlyDownloaders277And278AreToolKitDownloaders) {
  const std::pair<int, bool> cases[] = {{277, true}, {278, true},   {276, false}, {279, false},
                                        {0, false},  {-277, false}, {2770, false}};
  for (const auto& [id, special] : cases)
    EXPECT_EQ(startup::IsSpecialDownloader(id), special) << id;
}

TEST_F(ProcessEntryTest, ClassAndMutexNamesFollowTheDownloaderId) {
  startup::EntrySettings settings;
  EXPECT_EQ(startup::WindowClassName(settings), "");  // the window then registers "VQ_UI_Frame"
  settings.downloaderIdText = "127";
  EXPECT_EQ(startup::WindowClassName(settings), "VQ_UI_Frame_127");
  EXPECT_EQ(startup::InstanceMutexName(127), "ZEB_Downloader_127");
  EXPECT_EQ(startup::InstanceMutexName(0), "ZEB_Downloader_0");
  EXPECT_EQ(startup::InstanceMutexName(-3), "ZEB_Downloader_-3");
}

TEST_F(ProcessEntryTest, ASecondInstanceIsRefusedUnlessAutoRun) {
  using Result = startup::InstanceLock::Result;
  startup::InstanceLock first(127);
  ASSERT_EQ(first.Acquire(false), Result::kMayRun);
  EXPECT_TRUE(first.Owned());
  EXPECT_EQ(first.Name(), "ZEB_Downloader_127");

  startup::InstanceLock second(127);
  EXPECT_EQ(second.Acquire(false), Result::kAnotherRunning);
  startup::InstanceLock automated(127);
  EXPECT_EQ(automated.Acquire(true), Result::kMayRun);
  EXPECT_FALSE(automated.Owned());
  startup::InstanceLock otherProduct(128);
  EXPECT_EQ(otherProduct.Acquire(false), Result::kMayRun);
  EXPECT_TRUE(otherProduct.Owned());

  // Released early (the forced relaunch) and again at shutdown: the second release is harmless
  // and the next installer may run.
  first.Release();
  first.Release();
  EXPECT_FALSE(first.Owned());
  startup::InstanceLock next(127);
  EXPECT_EQ(next.Acquire(false), Result::kMayRun);
  EXPECT_TRUE(next.Owned());
}

TEST_F(ProcessEntryTest, WorkingFoldersAreNamedAfterThePackageAndCreated) {
  const std::string temp = platform::TempPath();
  const std::string longTemp = platform::LongPath(temp);
  // Without a stem: the private per-user folder, never the shared temporary folder itself.
  const std::string own = longTemp + "vq-" + std::to_string(::geteuid()) + "/";
  struct EntryCase {
    const char* url;
    std::string folder;
  };
  const EntryCase entryCases[] = {
      {"https://host/pkg/Quorbel_Setup.exe", temp + "Quorbel_Setup/"},
      {"https://host/pkg/Quorbel.Setup.v2.exe", temp + "Quorbel/"},
      {"https://host/pkg/NoExtension", own},  // no "." after the last "/"
      {"https://host.example.com/", own},
      {"https://host/pkg/.hidden.exe", own},  // a "." right after the "/": an empty stem
      {"Quorbel_Setup.exe", own},             // no "/"
      {"", own},
  };
  for (const EntryCase& k : entryCases) {
    EXPECT_EQ(startup::EntryWorkFolder(k.url), k.folder) << k.url;
    EXPECT_TRUE(fs::is_directory(k.folder)) << k.url;
  }

  const std::string tempBase = longTemp.substr(0, longTemp.size() - 1);  // without the "/"
  const std::string desktop = platform::LongPath(platform::DesktopDir());
  struct WindowCase {
    std::map<std::string, std::string> labels;
    std::string folder;
  };
  const WindowCase windowCases[] = {
      {{{"Extra_download_url", "https://host/pkg/Quorbel_Setup.exe"}}, tempBase + "/Quorbel_Setup"},
      // Not an installer package (".EXE" counts as none): the desktop.
      {{{"Extra_download_url", "https://host/pkg/Quorbel_Data.zip"}}, desktop + "/Quorbel_Data"},
      {{{"Extra_download_url", "https://host/pkg/Quorbel_Setup.EXE"}}, desktop + "/Quorbel_Setup"},
      // No stem in the address: the product name.
      {{{"Extra_download_url", "https://host/get"}, {"Software_name", "Quorbel"}},
       desktop + "/Quorbel"},
      // An empty stem: the private per-user folder, not the temporary or the desktop folder.
      {{{"Extra_download_url", "https://host/pkg/.hidden.exe"}},
       tempBase + "/vq-" + std::to_string(::geteuid())},
      {{{"Extra_download_url", "https://host/get"}, {"Software_name", ""}},
       tempBase + "/vq-" + std::to_string(::geteuid())},
  };
  for (const WindowCase& k : windowCases) {
    EXPECT_EQ(startup::WindowWorkFolder(LayoutTextTable(k.labels)), k.folder) << k.folder;
    EXPECT_TRUE(fs::is_directory(k.folder)) << k.folder;
  }
}

// A root run in a temporary folder like /var/tmp (everyone may write, sticky): a package
// address without a stem never makes the run take the folder's write bits away or use it as
// the working folder (galog.json and the log would be written straight into it).
TEST_F(ProcessEntryTest, AnEmptyStemLeavesTheSharedTemporaryFolderAlone) {
  const std::string temp = platform::LongPath(platform::TempPath());
  ASSERT_EQ(::chmod(temp.c_str(), 01777), 0);
  struct stat before {};
  ::stat(temp.c_str(), &before);
  const std::string folder = startup::EntryWorkFolder("https://host/download");
  struct stat after {};
  ::stat(temp.c_str(), &after);
  ::chmod(temp.c_str(), 0755);
  EXPECT_EQ(after.st_mode & 07777, 01777u);
  EXPECT_EQ(before.st_mode, after.st_mode);
  EXPECT_NE(folder, temp);
  EXPECT_EQ(folder, temp + "vq-" + std::to_string(::geteuid()) + "/");
}

TEST_F(ProcessEntryTest, ARunningInstanceIsRaisedUnlessAutoRun) {
  platform::SingleInstanceServer running;
  ASSERT_TRUE(running.Listen("VQ_UI_Frame_127"));
  std::atomic<int> raised{0};
  ASSERT_TRUE(running.StartThread([&raised] { ++raised; }));

  EXPECT_FALSE(startup::RaiseRunningInstance("VQ_UI_Frame_127", true));
  EXPECT_FALSE(startup::RaiseRunningInstance("", false));
  EXPECT_FALSE(startup::RaiseRunningInstance("VQ_UI_Frame_128", false));  // none runs
  EXPECT_EQ(raised.load(), 0);
  EXPECT_TRUE(startup::RaiseRunningInstance("VQ_UI_Frame_127", false));
  EXPECT_TRUE(WaitUntil([&raised] { return raised.load() == 1; }, std::chrono::seconds(10)));
}

TEST_F(ProcessEntryTest, OnlyAProductWithout32BitSupportIsRefusedOnA32BitSystem) {
  struct Case {
    const char* support32;
    bool systemIs64Bit;
    bool refused;
  };
  const Case cases[] = {{"0", false, true},
                        {"0", true, false},
                        {"1", false, false},
                        {"", false, false},
                        {"00", false, false}};
  for (const Case& k : cases) {
    startup::EntrySettings settings;
    settings.support32System = k.support32;
    EXPECT_EQ(startup::RefuseUnsupportedSystem(settings, k.systemIs64Bit), k.refused)
        << "'" << k.support32 << "' " << k.systemIs64Bit;
  }
  // The refusal's event is sent before the call returns.
  EXPECT_EQ(TheSandbox().EventLabels("32bitStartupForbided"), std::vector<std::string>{""});
}

// A window thread that never ends by itself (it waits for the test).
struct StuckThread {
  std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  bool Start(ThreadHandle& handle) {
    return handle.Start([open = gate->get_future().share(), ended = ended] {
      open.wait();
      *ended = true;
    });
  }
  void Release() { gate->set_value(); }
};

TEST_F(ProcessEntryTest, ShutDownWithAStuckThreadEndsWithinItsBound) {
  vqtest::ScopedUserLog userLog(TheSandbox().UserLogOptions(), *TheSandbox().UserLogOptions());
  startup::InstanceLock lock(301);
  ASSERT_EQ(lock.Acquire(false), startup::InstanceLock::Result::kMayRun);
  StuckThread stuck;
  ThreadHandle windowThread;
  ASSERT_TRUE(stuck.Start(windowThread));
  ThreadHandle* const threads[] = {&windowThread};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(startup::ShutDown(lock, threads, 300)) << "a window thread still runs";
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300)) << "it waited for the thread";
  EXPECT_LT(took, std::chrono::seconds(30)) << "and then went on";
  EXPECT_FALSE(lock.Owned());
  EXPECT_FALSE(*stuck.ended);
  stuck.Release();
  windowThread.Close();
}

TEST(ThreadHandleTest, GoingWhileItsThreadRunsDoesNotWaitForIt) {
  StuckThread stuck;
  {
    ThreadHandle handle;
    ASSERT_TRUE(stuck.Start(handle));
  }
  // The thread ends with the process, or whenever it ends by itself.
  EXPECT_FALSE(*stuck.ended);
  stuck.Release();
  EXPECT_TRUE(WaitUntil([&] { return stuck.ended->load(); }, std::chrono::seconds(20)));
}

TEST(EndProcessTest, AfterEveryThreadEndedReleasesAndReturns) {
  bool released = false;
  EXPECT_EQ(startup::EndProcess(
                true, [&] { released = true; }, 5),
            5);
  EXPECT_TRUE(released);
}

TEST(EndProcessDeathTest, WithAThreadStillRunningEndsAtOnceAndFreesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child: a thread that never ends, and a release that must not run (it would abort).
  EXPECT_EXIT(
      {
        StuckThread stuck;
        ThreadHandle handle;
        stuck.Start(handle);
        startup::EndProcess(
            false, [] { std::abort(); }, 7);
      },
      ::testing::ExitedWithCode(7), "");
}

// Runs last in this file: it stops the telemetry sender, and starts a fresh one at the end.
TEST_F(ProcessEntryTest, ShutDownReleasesTheLockThenWaitsForTheWindowThreadsAndTheSender) {
  // The shutdown stops the sender; the process's instance is started again afterwards.
  vqtest::ScopedUserLog userLog(TheSandbox().UserLogOptions(), *TheSandbox().UserLogOptions());
  startup::InstanceLock lock(300);
  ASSERT_EQ(lock.Acquire(false), startup::InstanceLock::Result::kMayRun);

  // The window's thread ends once the lock is free, so it ends only when the lock is released
  // before the wait for it.
  ThreadHandle windowThread;
  ASSERT_TRUE(windowThread.Start([] {
    const bool free = WaitUntil(
        [] {
          startup::InstanceLock probe(300);
          return probe.Acquire(false) == startup::InstanceLock::Result::kMayRun;
        },
        std::chrono::seconds(20));
    VQ_LOG << (free ? "window thread: lock free" : "window thread: lock still held");
  }));
  ThreadHandle neverStarted;
  ASSERT_EQ(CSingleUserLog::GetInstance()->AddUserLog("Other", "ShutDownProbe", "queued", false),
            0);

  ThreadHandle* const threads[] = {&windowThread, nullptr, &neverStarted};
  EXPECT_TRUE(startup::ShutDown(lock, threads)) << "every thread ended";

  EXPECT_FALSE(lock.Owned());
  // What was queued before the shutdown has been delivered when it returns.
  EXPECT_EQ(TheSandbox().EventLabels("ShutDownProbe"), std::vector<std::string>{"queued"});
  // The shutdown's own lines come in its order. The window thread logs on its own as soon as
  // it sees the lock free, which may be before or after the shutdown's first lines, but always
  // before the wait for it ends.
  std::vector<std::string> shutdownLines;
  std::vector<std::string> windowLines;
  size_t windowAt = 0, waitEndAt = 0, at = 0;
  for (const std::string& line : TheSandbox().LogMessages("")) {
    if (line.find("window thread") != std::string::npos) {
      windowLines.push_back(line);
      windowAt = at++;
    } else if (line.find("Wait exit") != std::string::npos ||
               line.find("InstallUIMainWnd") != std::string::npos) {
      shutdownLines.push_back(line);
      if (line == " Wait exit 2") waitEndAt = at;
      ++at;
    }
  }
  EXPECT_EQ(shutdownLines,
            (std::vector<std::string>{" Wait exit 1", "InstallUIMainWnd WaitForAllThreadExit",
                                      " Wait exit 2", " Wait exit 3"}));
  EXPECT_EQ(windowLines, std::vector<std::string>{"window thread: lock free"});
  EXPECT_LT(windowAt, waitEndAt);
}

}  // namespace
