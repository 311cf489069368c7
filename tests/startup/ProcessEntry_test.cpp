// The process entry's rules on the real platform layer inside the test sandbox: the settings
// read before the window, the tool-kit downloader ids, the class and mutex names, the
// single-instance lock, the working folders, raising a running instance, the 32-bit rule and
// the shutdown order.
#include "startup/ProcessEntry.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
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
  struct EntryCase {
    const char* url;
    std::string folder;
  };
  const EntryCase entryCases[] = {
      {"https://host/pkg/Quorbel_Setup.exe", temp + "Quorbel_Setup/"},
      {"https://host/pkg/Quorbel.Setup.v2.exe", temp + "Quorbel/"},
      {"https://host/pkg/NoExtension", temp},  // no "." after the last "/"
      {"https://host.example.com/", temp},
      {"Quorbel_Setup.exe", temp},  // no "/"
      {"", temp},
  };
  for (const EntryCase& k : entryCases) {
    EXPECT_EQ(startup::EntryWorkFolder(k.url), k.folder) << k.url;
    EXPECT_TRUE(fs::is_directory(k.folder)) << k.url;
  }

  const std::string longTemp = platform::LongPath(temp);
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
  };
  for (const WindowCase& k : windowCases) {
    EXPECT_EQ(startup::WindowWorkFolder(LayoutTextTable(k.labels)), k.folder) << k.folder;
    EXPECT_TRUE(fs::is_directory(k.folder)) << k.folder;
  }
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
  startup::ShutDown(lock, threads);

  EXPECT_FALSE(lock.Owned());
  // What was queued before the shutdown has been delivered when it returns.
  EXPECT_EQ(TheSandbox().EventLabels("ShutDownProbe"), std::vector<std::string>{"queued"});
  std::vector<std::string> order;
  for (const std::string& line : TheSandbox().LogMessages("")) {
    for (const char* needle : {"Wait exit", "window thread", "InstallUIMainWnd"})
      if (line.find(needle) != std::string::npos) order.push_back(line);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{" Wait exit 1", "InstallUIMainWnd WaitForAllThreadExit",
                                      "window thread: lock free", " Wait exit 2", " Wait exit 3"}));
}

}  // namespace
