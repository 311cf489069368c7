#include "platform/NamedMutex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/Process.h"
#include "PlatformTestSupport.h"

namespace {

using namespace platform;
using platform_test::WaitUntil;
using vqtest::Sandbox;

// Starts the helper holding the mutex; returns its pid once it reported.
int StartHolder(const Sandbox& box, const std::string& name, std::string* status) {
  // The helper renames its finished report into place, so the file is complete as soon as it
  // exists. If it doesn't appear in time, status stays untouched while the pid is still returned,
  // so callers check both.
  const std::string file = box.Path("holder-status");
  int pid = SpawnProcess({platform_test::HelperPath(), "hold-mutex", name, file});
  if (pid > 0 && WaitUntil([&] { return platform_test::Exists(file); }))
    *status = platform_test::ReadFile(file);
  return pid;
}

TEST(NamedMutex, SecondProcessSeesItExistUntilTheHolderCrashes) {
  Sandbox box;
  std::string status;
  int holder = StartHolder(box, "ZEB_Downloader_42", &status);
  ASSERT_GT(holder, 0);
  ASSERT_EQ(status, "owned");

  NamedMutex mine("ZEB_Downloader_42");
  ASSERT_TRUE(mine.CreateOwned());
  EXPECT_TRUE(mine.AlreadyExisted());
  EXPECT_FALSE(mine.Owned());
  EXPECT_FALSE(mine.Lock(30));

  // Another name is independent, and names are case-sensitive.
  NamedMutex other("ZEB_Downloader_43");
  ASSERT_TRUE(other.CreateOwned());
  EXPECT_FALSE(other.AlreadyExisted());
  NamedMutex lower("zeb_downloader_42");
  ASSERT_TRUE(lower.CreateOwned());
  EXPECT_FALSE(lower.AlreadyExisted());

  // The holder dies without any clean-up: the kernel releases its lock.
  ASSERT_TRUE(TerminateProcess(holder));
  ASSERT_EQ(WaitProcess(holder, 10000), WaitResult::kExited);
  EXPECT_TRUE(mine.Lock(10000));
  EXPECT_TRUE(mine.Owned());

  // The name is now held by another object of this same process, and that counts as existing just
  // as a foreign holder does.
  NamedMutex late("ZEB_Downloader_42");
  ASSERT_TRUE(late.CreateOwned());
  EXPECT_TRUE(late.AlreadyExisted());
  mine.Unlock();
  EXPECT_FALSE(mine.Owned());
  // mine and late are still alive here, yet later is told that the name is new: AlreadyExisted
  // reports a held lock, not the presence of other objects.
  NamedMutex later("ZEB_Downloader_42");
  ASSERT_TRUE(later.CreateOwned());
  EXPECT_FALSE(later.AlreadyExisted());
  EXPECT_TRUE(later.Owned());
}

TEST(NamedMutex, WaitingProcessGetsItWhenReleased) {
  Sandbox box;
  NamedMutex mine("mutex_for_downloadthread");
  ASSERT_TRUE(mine.Lock(10000));
  const std::string file = box.Path("waiter-status");
  int waiter = SpawnProcess(
      {platform_test::HelperPath(), "lock-mutex", "mutex_for_downloadthread", file, "20000"});
  ASSERT_GT(waiter, 0);
  // While we hold it the waiter reports nothing (it would write "timeout" only after 20 s).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(platform_test::Exists(file));
  mine.Unlock();
  ASSERT_TRUE(WaitUntil([&] { return platform_test::Exists(file); }));
  EXPECT_EQ(platform_test::ReadFile(file), "locked");
  EXPECT_FALSE(mine.Lock(20));
  TerminateProcess(waiter);
  WaitProcess(waiter, 10000);
  EXPECT_TRUE(mine.Lock(10000));
}

TEST(NamedMutex, ThreadsSharingOneObjectExcludeEachOther) {
  Sandbox box;
  NamedMutex shared("mutex_for_downloadthread");
  long counter = 0;  // plain: only the mutex protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(shared.Lock(60000));
        long v = counter;
        counter = v + 1;
        shared.Unlock();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 800);
}

TEST(NamedMutex, AnyThreadMayReleaseAndTimeoutsExpire) {
  Sandbox box;
  NamedMutex m("ZEB_Downloader_7");
  ASSERT_TRUE(m.CreateOwned());
  ASSERT_TRUE(m.Owned());
  std::thread other([&] {
    auto start = std::chrono::steady_clock::now();
    // The object already owns the mutex, yet another Lock on it waits and times out instead of
    // succeeding at once.
    EXPECT_FALSE(m.Lock(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    m.Unlock();  // the install thread releases what the main thread created
  });
  other.join();
  EXPECT_FALSE(m.Owned());
  EXPECT_TRUE(m.Lock(0));
}

TEST(NamedMutex, NamesStayInsideTheRuntimeFolder) {
  Sandbox box;
  NamedMutex m("../../escape/name with spaces");
  ASSERT_TRUE(m.CreateOwned());
  EXPECT_TRUE(m.Owned());
  for (const auto& entry : std::filesystem::directory_iterator(box.Path("run")))
    EXPECT_EQ(entry.path().parent_path(), box.Path("run"));
  EXPECT_FALSE(platform_test::Exists(box.Path("escape")));
}

// A variable's folder that is no folder of ours alone is passed over, never written into.
TEST(NamedMutex, AnUnusableRuntimeFolderIsPassedOver) {
  Sandbox box;
  platform_test::WriteFile(box.Path("not-a-folder"), "x");
  box.Set("VQ_RUNTIME_DIR", box.Path("not-a-folder"));
  box.Set("XDG_RUNTIME_DIR", box.Path("xdg"));
  NamedMutex m("x");
  ASSERT_TRUE(m.CreateOwned());
  EXPECT_TRUE(m.Owned());
  EXPECT_TRUE(platform_test::Exists(box.Path("xdg/vq-mutex-x.lock")));
  EXPECT_EQ(platform_test::ReadFile(box.Path("not-a-folder")), "x");
}

// Another user's lock file in a folder everyone may write (as /tmp itself): holding it blocks
// nothing of ours, since our lock files never live in such a folder.
TEST(NamedMutex, AnotherUsersLockInASharedFolderBlocksNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "plants a file of another user";
  Sandbox box;
  const std::string shared = box.Path("shared");
  std::filesystem::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  const std::string planted = shared + "/vq-mutex-ZEB_Downloader_127.lock";
  platform_test::WriteFile(planted, "");
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  const std::string status = box.Path("holder-status");
  const int holder = SpawnProcess({platform_test::HelperPath(), "hold-flock", planted, status});
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(WaitUntil([&] { return platform_test::Exists(status); }));

  box.Set("VQ_RUNTIME_DIR", shared);
  box.Set("XDG_RUNTIME_DIR", box.Path("xdg"));
  NamedMutex instance("ZEB_Downloader_127");
  ASSERT_TRUE(instance.CreateOwned());
  EXPECT_FALSE(instance.AlreadyExisted());
  EXPECT_TRUE(instance.Owned());
  NamedMutex write("mutex_for_downloadthread");
  EXPECT_TRUE(write.Lock(1000));
  EXPECT_FALSE(platform_test::Exists(shared + "/vq-mutex-mutex_for_downloadthread.lock"));
  TerminateProcess(holder);
  WaitProcess(holder, 10000);
}

// Every wait is bounded: a holder that never lets go costs the waiter its limit.
TEST(NamedMutex, AWaitNeverOutlastsItsLimit) {
  Sandbox box;
  NamedMutex holder("mutex_for_downloadthread");
  ASSERT_TRUE(holder.Lock(0));
  NamedMutex waiter("mutex_for_downloadthread");
  for (int limit : {-1, 0, 120}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(waiter.Lock(limit)) << limit;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << limit;
  }
  holder.Unlock();
  EXPECT_TRUE(waiter.Lock(10000));
}

}  // namespace
