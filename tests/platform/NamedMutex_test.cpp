/*
 * Checks the mutex between processes, between objects in one process and between threads sharing
 * one object. The helper program plays the other process: it reports through a file in the sandbox
 * and then sleeps until killed, so a test waits for that file before judging the lock and ends the
 * helper itself. CreateOwned succeeds even while someone else holds the name; Owned and
 * AlreadyExisted tell the outcomes apart, and Lock gains ownership later.
 */
#include "platform/NamedMutex.h"

#include <gtest/gtest.h>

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
  // Lock is enough by itself; no CreateOwned has to come first.
  NamedMutex mine("mutex_for_downloadthread");
  ASSERT_TRUE(mine.Lock(-1));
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
  // The waiter keeps the lock after reporting, so a short attempt fails here, and the last Lock
  // succeeds only once that process has ended.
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
        ASSERT_TRUE(shared.Lock(-1));
        // Reading and writing are separate steps, so two threads inside at once could lose an
        // increment and end below 4 * 200 = 800.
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

TEST(NamedMutex, FailsCleanlyWhenTheRuntimeFolderIsUnusable) {
  Sandbox box;
  // A plain file stands where the folder is expected, so nothing can be created beneath it.
  platform_test::WriteFile(box.Path("not-a-folder"), "x");
  ::setenv("VQ_RUNTIME_DIR", box.Path("not-a-folder").c_str(), 1);
  NamedMutex m("x");
  EXPECT_FALSE(m.CreateOwned());
  EXPECT_FALSE(m.Lock(10));
  EXPECT_FALSE(m.Owned());
  // Unlocking without ownership has to be harmless.
  m.Unlock();
}

}  // namespace
