#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <csignal>
#include <thread>

#include "platform/EnvironmentSettings.h"
#include "platform/Process.h"
#include "PlatformTestSupport.h"

namespace {

using namespace platform;
using vqtest::Sandbox;

constexpr RegRoot kHklm = RegRoot::kLocalMachine;
constexpr RegRoot kHkcu = RegRoot::kCurrentUser;

TEST(Registry, KeyPathsAndValueNamesIgnoreCase) {
  Sandbox box;
  const std::string key = "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Product";
  ASSERT_TRUE(RegSetString(kHklm, key, "RequestTooMuchTimes", "3"));
  EXPECT_EQ(RegGetString(kHklm, "SOFTWARE\\MICROSOFT\\windows\\currentversion\\UNINSTALL\\product",
                         "requesttoomuchtimes"),
            "3");
  // Writing through another spelling replaces the value instead of adding a second one.
  ASSERT_TRUE(RegSetString(kHklm,
                           "software\\microsoft\\windows\\currentversion\\uninstall\\PRODUCT",
                           "REQUESTTOOMUCHTIMES", "4"));
  EXPECT_EQ(RegGetString(kHklm, key, "RequestTooMuchTimes"), "4");
  EXPECT_EQ(RegListValueNames(kHklm, key), std::vector<std::string>{"REQUESTTOOMUCHTIMES"});
  // The key keeps the case of its first creation.
  EXPECT_EQ(RegListSubKeys(kHklm, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
            std::vector<std::string>{"Product"});
  EXPECT_EQ(RegListSubKeys(kHklm, ""), std::vector<std::string>{"SoftWare"});
}

TEST(Registry, ParentsExistAndSeparatorsAreNormalised) {
  Sandbox box;
  ASSERT_TRUE(RegSetDword(kHklm, "\\A\\\\B\\C\\", "n", 1));
  EXPECT_TRUE(RegKeyExists(kHklm, "A"));
  EXPECT_TRUE(RegKeyExists(kHklm, "a\\b"));
  EXPECT_TRUE(RegKeyExists(kHklm, "A\\B\\C"));
  EXPECT_TRUE(RegKeyExists(kHklm, ""));
  EXPECT_FALSE(RegKeyExists(kHklm, "A\\B\\C\\D"));
  EXPECT_FALSE(RegKeyExists(kHklm, "A\\BC"));
  EXPECT_EQ(RegGetDword(kHklm, "a\\b\\c", "N"), 1u);
  // "/" is an ordinary character inside a key name, not a separator.
  ASSERT_TRUE(RegCreateKey(kHklm, "X/Y"));
  EXPECT_TRUE(RegKeyExists(kHklm, "x/y"));
  EXPECT_FALSE(RegKeyExists(kHklm, "X"));
}

TEST(Registry, ValueTypesRoundTrip) {
  Sandbox box;
  const std::vector<std::string> items = {"C:\\Program Files\\a b",
                                          "line1\nline2\r\n",
                                          "tab\there",
                                          "100% %41 %zz",
                                          "日本語 Ünïcødé",
                                          "",
                                          "last"};
  ASSERT_TRUE(RegSetMultiString(kHklm, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                "PendingFileRenameOperations", items));
  EXPECT_EQ(RegGetMultiString(kHklm, "system\\currentcontrolset\\control\\session manager",
                              "pendingfilerenameoperations"),
            items);
  ASSERT_TRUE(RegSetMultiString(kHklm, "K", "empty", {}));
  EXPECT_EQ(RegGetMultiString(kHklm, "K", "empty"), std::vector<std::string>{});

  for (uint32_t n : {0u, 1u, 2055u, 0xFFFFFFFFu}) {
    ASSERT_TRUE(RegSetDword(kHklm, "K", "dword", n));
    EXPECT_EQ(RegGetDword(kHklm, "K", "dword"), n);
  }
  ASSERT_TRUE(RegSetString(kHklm, "K", "", "default value"));
  EXPECT_EQ(RegGetString(kHklm, "K", ""), "default value");
  ASSERT_TRUE(RegSetString(kHklm, "K", "Inno Setup: Language", "zhcn"));
  EXPECT_EQ(RegGetString(kHklm, "K", "inno setup: language"), "zhcn");

  // Reading a value as the wrong type finds nothing.
  EXPECT_FALSE(RegGetString(kHklm, "K", "dword"));
  EXPECT_FALSE(RegGetDword(kHklm, "K", "Inno Setup: Language"));
  EXPECT_FALSE(RegGetMultiString(kHklm, "K", "dword"));
  auto raw = RegQueryValue(kHklm, "K", "DWORD");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->type, RegType::kDword);
  EXPECT_EQ(raw->number, 0xFFFFFFFFu);
}

TEST(Registry, RootsAreSeparate) {
  Sandbox box;
  ASSERT_TRUE(RegSetString(kHkcu, "Software\\Maker", "Lang", "de_DE"));
  EXPECT_FALSE(RegGetString(kHklm, "Software\\Maker", "Lang"));
  EXPECT_EQ(RegGetString(kHkcu, "software\\maker", "lang"), "de_DE");
  EXPECT_EQ(RegistryRootDir(kHkcu), box.Path("hkcu"));
  EXPECT_EQ(RegistryRootDir(kHklm), box.Path("hklm"));
}

TEST(Registry, DeleteValueAndKey) {
  Sandbox box;
  ASSERT_TRUE(RegSetString(kHklm, "A\\B", "v", "1"));
  ASSERT_TRUE(RegSetString(kHklm, "A\\B\\C", "w", "2"));
  ASSERT_TRUE(RegSetString(kHklm, "A\\BB", "x", "3"));
  ASSERT_TRUE(RegSetString(kHklm, "A", "keep", "4"));

  EXPECT_TRUE(RegDeleteValue(kHklm, "a\\b", "V"));
  EXPECT_FALSE(RegGetString(kHklm, "A\\B", "v"));
  EXPECT_FALSE(RegDeleteValue(kHklm, "A\\B", "v"));     // already gone
  EXPECT_FALSE(RegDeleteValue(kHklm, "A\\Nope", "v"));  // no such key

  EXPECT_TRUE(RegDeleteKey(kHklm, "a\\B"));
  EXPECT_FALSE(RegKeyExists(kHklm, "A\\B"));
  EXPECT_FALSE(RegKeyExists(kHklm, "A\\B\\C"));
  EXPECT_FALSE(RegGetString(kHklm, "A\\B\\C", "w"));
  // A sibling that merely starts with the same text and the parent survive.
  EXPECT_EQ(RegGetString(kHklm, "A\\BB", "x"), "3");
  EXPECT_EQ(RegGetString(kHklm, "A", "keep"), "4");
  EXPECT_FALSE(RegDeleteKey(kHklm, "A\\B"));
  EXPECT_FALSE(RegDeleteKey(kHklm, ""));  // the root stays
}

// The file layout is what other versions of the program read: keep it stable.
TEST(Registry, OnDiskFormat) {
  Sandbox box;
  ASSERT_TRUE(RegSetString(kHklm, "Software\\Tab", "a\tb", "50%\n"));
  ASSERT_TRUE(RegSetDword(kHklm, "Software", "N", 7));
  ASSERT_TRUE(RegSetMultiString(kHklm, "Software\\Tab", "M", {"x\\y", ""}));
  EXPECT_EQ(platform_test::ReadFile(box.Path("hklm/store.vqreg")),
            "VQREG\t1\n"
            "K\t\n"
            "K\tSoftware\n"
            "V\tD\tN\t7\n"
            "K\tSoftware\\Tab\n"
            "V\tS\ta%09b\t50%25%0A\n"
            "V\tM\tM\t2\tx\\y\t\n"
            "E\t3\t3\n");
}

TEST(Registry, UnreadableStoreIsSetAsideNotCrashedOn) {
  Sandbox box;
  ASSERT_TRUE(RegSetString(kHklm, "K", "v", "1"));
  const std::string file = box.Path("hklm/store.vqreg");
  const std::string good = platform_test::ReadFile(file);
  // Truncated (no end line), garbage, a wrong count, a bad escape.
  for (const std::string& bad : {good.substr(0, good.size() - 8),
                                 std::string("\x7f"
                                             "ELF garbage\n"),
                                 std::string("VQREG\t1\nK\t\nE\t2\t0\n"),
                                 std::string("VQREG\t1\nK\t\nV\tS\tv\t%4\nE\t1\t1\n")}) {
    platform_test::WriteFile(file, bad);
    EXPECT_FALSE(RegGetString(kHklm, "K", "v"));
    EXPECT_TRUE(RegSetString(kHklm, "Fresh", "v", "2"));
    EXPECT_EQ(RegGetString(kHklm, "Fresh", "v"), "2");
    EXPECT_EQ(platform_test::ReadFile(file + ".corrupt"), bad);
  }
}

// Readers see an unreadable store as empty; the status tells the two apart, and tells a store
// that can never be reached (its folder taken by a file) from one that is merely unreadable.
TEST(Registry, StoreStatusTellsEmptyFromUnreadable) {
  struct Case {
    const char* name;
    void (*prepare)(Sandbox& box);
    RegStoreState expected;
  };
  const Case cases[] = {
      {"NoFolderYet", [](Sandbox& box) { std::filesystem::remove_all(box.Path("hklm")); },
       RegStoreState::kReadable},
      {"FolderWithoutFile", [](Sandbox&) {}, RegStoreState::kReadable},
      {"Written", [](Sandbox&) { ASSERT_TRUE(RegSetString(kHklm, "K", "v", "1")); },
       RegStoreState::kReadable},
      {"CorruptFileIsReadAsEmpty",
       [](Sandbox& box) { platform_test::WriteFile(box.Path("hklm/store.vqreg"), "x"); },
       RegStoreState::kReadable},
      {"FileCannotBeRead",
       [](Sandbox& box) { std::filesystem::create_directories(box.Path("hklm/store.vqreg")); },
       RegStoreState::kUnreadable},
      {"FolderIsAFile",
       [](Sandbox& box) {
         std::filesystem::remove_all(box.Path("hklm"));
         platform_test::WriteFile(box.Path("hklm"), "not a folder");
       },
       RegStoreState::kUnavailable},
      {"FolderBelowAFile",
       [](Sandbox& box) {
         platform_test::WriteFile(box.Path("plain"), "");
         box.Set(env::kRegistryMachineDir, box.Path("plain/hklm"));
       },
       RegStoreState::kUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    c.prepare(box);
    EXPECT_EQ(RegStoreStatus(kHklm), c.expected);
    // The other root is not affected.
    EXPECT_EQ(RegStoreStatus(kHkcu), RegStoreState::kReadable);
  }
}

// A writer killed at any moment of its rewrites leaves a complete store behind.
TEST(Registry, WriterKilledMidRewriteNeverLeavesATornStore) {
  Sandbox box;
  const std::vector<std::string> bulk(600, std::string(40, 'x'));
  for (int round = 0; round < 3; ++round) {
    const std::string ready = box.Path("ready" + std::to_string(round));
    int pid = SpawnProcess({platform_test::HelperPath(), "reg-spin", ready});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(platform_test::WaitUntil([&] { return platform_test::Exists(ready); }));
    // Let it rewrite for a while (a different number of rewrites each round), then kill it.
    const unsigned target = 2 + 3 * static_cast<unsigned>(round);
    ASSERT_TRUE(platform_test::WaitUntil(
        [&] {
          auto c = RegGetString(kHklm, "Spin", "Counter");
          return c && std::stoul(*c) >= target;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20)));
    ASSERT_TRUE(TerminateProcess(pid));
    int code = 0;
    // A killed process always ends, but how soon depends on the machine (one in the middle of a
    // disk flush ends when the flush returns): wait for it without a limit of our own.
    ASSERT_EQ(WaitProcess(pid, -1, &code), WaitResult::kExited);
    EXPECT_EQ(code, 128 + SIGKILL);

    auto counter = RegGetString(kHklm, "Spin", "Counter");
    ASSERT_TRUE(counter) << "store unreadable after the kill";
    EXPECT_GE(std::stoul(*counter), target);
    EXPECT_EQ(RegGetMultiString(kHklm, "Spin\\Bulk", "Items"), bulk);
    EXPECT_FALSE(platform_test::Exists(box.Path("hklm/store.vqreg.corrupt")));
    // The next writer carries on normally.
    ASSERT_TRUE(RegSetString(kHklm, "Spin", "After", std::to_string(round)));
    EXPECT_EQ(RegGetString(kHklm, "Spin", "After"), std::to_string(round));
    // ... and clears what the killed one left behind.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(box.Path("hklm")))
      files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"store.lock", "store.vqreg"}));
  }
}

// Two processes and two threads of ours write at once: no update is lost.
TEST(Registry, ConcurrentWritersLoseNoUpdate) {
  Sandbox box;
  constexpr int kEach = 20;
  int a = SpawnProcess({platform_test::HelperPath(), "reg-writer", "a", std::to_string(kEach)});
  int b = SpawnProcess({platform_test::HelperPath(), "reg-writer", "b", std::to_string(kEach)});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (const char* prefix : {"t", "u"}) {
    threads.emplace_back([&, prefix] {
      for (int i = 0; i < kEach; ++i)
        if (!RegSetDword(kHklm, "Concurrent", prefix + std::to_string(i), static_cast<uint32_t>(i)))
          ++failures;
    });
  }
  for (auto& t : threads) t.join();
  int code_a = -1, code_b = -1;
  ASSERT_EQ(WaitProcess(a, 60000, &code_a), WaitResult::kExited);
  ASSERT_EQ(WaitProcess(b, 60000, &code_b), WaitResult::kExited);
  EXPECT_EQ(code_a, 0);
  EXPECT_EQ(code_b, 0);
  EXPECT_EQ(failures.load(), 0);
  for (const char* prefix : {"a", "b", "t", "u"})
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(RegGetDword(kHklm, "Concurrent", prefix + std::to_string(i)),
                static_cast<uint32_t>(i))
          << prefix << i;
}

}  // namespace
