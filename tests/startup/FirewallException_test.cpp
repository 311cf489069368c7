// The firewall authorisation at start-up on the platform store's list of authorised
// applications, in the test sandbox: the messages printed to standard output, the entry made, and
// a start that goes on when the store cannot be read, written or reached.
#include "startup/FirewallException.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/EnvironmentSettings.h"
#include "platform/FirewallStore.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

namespace {

using platform::FirewallApp;
using startup::AddFirewallException;

// The capitals matter: the table below also stores "/opt/quorbel setup/vq_installer", which must
// count as a different application.
constexpr char kExe[] = "/opt/Quorbel Setup/vq_installer";

std::string Disabled(const std::string& path) {
  return "Authorized application " + path + " is disabled in the firewall.\n";
}
std::string Enabled(const std::string& path) {
  return "Authorized application " + path + " is enabled in the firewall.\n";
}
std::string NowEnabled(const std::string& path) {
  return "Authorized application " + path + " is now enabled in the firewall.\n";
}

struct Outcome {
  int result = 0;
  std::string printed;
};

// Nothing between the two capture calls may return early, since gtest allows only one capture of
// standard output at a time.
Outcome RunAddFirewallException(const std::string& path) {
  testing::internal::CaptureStdout();
  Outcome run;
  run.result = AddFirewallException(path);
  run.printed = testing::internal::GetCapturedStdout();
  return run;
}

// The ASSERT leaves only this helper, which is enough to keep an absent entry from being
// dereferenced; the calling test goes on.
void ExpectInstallerEntry(const std::optional<FirewallApp>& app) {
  ASSERT_TRUE(app);
  EXPECT_EQ(app->image_path, kExe);
  EXPECT_EQ(app->name, "Zeb_setup1.0.0.1");
  EXPECT_TRUE(app->enabled);
  EXPECT_EQ(app->scope, 0);
  EXPECT_EQ(app->ip_version, 2);
}

TEST(FirewallException, FirstRunAddsTheEntrySecondRunFindsItEnabled) {
  vqtest::Sandbox box;
  const Outcome first = RunAddFirewallException(kExe);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.printed, Disabled(kExe) + NowEnabled(kExe));
  ExpectInstallerEntry(platform::FirewallFindApp(kExe));

  // The second run must not write: with the store's lock taken by a folder any write would fail
  // and print "Add failed".
  std::filesystem::remove(box.Path("hklm/store.lock"));
  // create_directories fails where a plain file has the name, hence the removal before it.
  std::filesystem::create_directories(box.Path("hklm/store.lock"));
  const Outcome second = RunAddFirewallException(kExe);
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(second.printed, Enabled(kExe));
  // Still one entry: the second run added no duplicate.
  EXPECT_EQ(platform::FirewallListApps().size(), 1u);
}

TEST(FirewallException, EntriesAndStoreStates) {
  struct Case {
    const char* name;
    std::string path;
    // Returns void because ASSERT_TRUE needs that; a failed ASSERT in it ends only the
    // preparation, and the case still runs.
    void (*prepare)(vqtest::Sandbox& box);
    // Stays 0 when the check or the addition fails; only a store that cannot be reached gives -1.
    int result;
    std::string printed;
    // The entry of the path afterwards: nullopt for none, else its name, enabled state and scope.
    std::optional<FirewallApp> entry;
  };
  const FirewallApp installer{kExe, "Zeb_setup1.0.0.1", true, 0, 2};
  // Ends in a line break so that two failure messages can be joined into the expected output.
  const std::string failure = "0x80004005\n";
  const Case cases[] = {
      {"EnabledEntryOfAnotherNameIsLeftAsItIs", kExe,
       [](vqtest::Sandbox&) {
         ASSERT_TRUE(platform::FirewallAddApp({kExe, "Other", true, 1, 0}));
       },
       0, Enabled(kExe), FirewallApp{kExe, "Other", true, 1, 0}},
      {"DisabledEntryIsReplacedByAnEnabledOne", kExe,
       [](vqtest::Sandbox&) {
         // Name, scope and IP version all differ from the installer's entry, so merely switching
         // the old entry to enabled would not pass.
         ASSERT_TRUE(platform::FirewallAddApp({kExe, "Other", false, 1, 0}));
       },
       0, Disabled(kExe) + NowEnabled(kExe), installer},
      {"EntryOfAnotherPathDoesNotCount", kExe,
       [](vqtest::Sandbox&) {
         ASSERT_TRUE(
             platform::FirewallAddApp({"/opt/quorbel setup/vq_installer", "x", true, 0, 2}));
       },
       0, Disabled(kExe) + NowEnabled(kExe), installer},
      {"UnwritableStoreFailsTheAddition", kExe,
       [](vqtest::Sandbox& box) {
         // The check still reads the store and reports the application as disabled; only the write
         // that follows needs the lock.
         std::filesystem::create_directories(box.Path("hklm/store.lock"));
       },
       0, Disabled(kExe) + "Add failed: " + failure, std::nullopt},
      {"UnreadableStoreFailsTheCheck", kExe,
       [](vqtest::Sandbox& box) {
         // A folder in place of the store's file makes the read fail, and no addition is tried
         // after that. The folder is still there for the lookup at the end, which therefore finds
         // no entry.
         std::filesystem::create_directories(box.Path("hklm/store.vqreg"));
       },
       0,
       "get_AuthorizedApplications failed: " + failure +
           "WindowsFirewallAppIsEnabled failed: " + failure,
       std::nullopt},
      {"UnreachableStoreFailsTheStart", kExe,
       [](vqtest::Sandbox& box) {
         // With a plain file set as the store's directory, no path below it can be opened or
         // created.
         vqtest::WriteFile(box.Path("not-a-folder"), "");
         box.Set(platform::env::kRegistryMachineDir, box.Path("not-a-folder"));
       },
       -1, "CoCreateInstance failed: " + failure + "WindowsFirewallInitialize failed: " + failure,
       std::nullopt},
      {"EmptyPathIsRefused", "", [](vqtest::Sandbox&) {}, 0,
       Disabled("") + "put_ProcessImageFileName failed: 0x80070057\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case, so no entry or blocking folder carries over to the next.
    vqtest::Sandbox box;
    c.prepare(box);
    const Outcome run = RunAddFirewallException(c.path);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.printed, c.printed);
    if (c.path.empty()) continue;
    // Put the store right again to look at what it holds.
    std::error_code ec;
    // Removes the blocking folder as well as a plain lock file, since the folder is empty. The
    // error code keeps a failed removal from throwing.
    std::filesystem::remove(box.Path("hklm/store.lock"), ec);
    const auto app = platform::FirewallFindApp(c.path);
    // Past this line both sides hold an entry or neither does, so testing app alone is enough
    // before c.entry is dereferenced.
    ASSERT_EQ(app.has_value(), c.entry.has_value());
    if (!app) continue;
    EXPECT_EQ(app->name, c.entry->name);
    EXPECT_EQ(app->enabled, c.entry->enabled);
    EXPECT_EQ(app->scope, c.entry->scope);
    EXPECT_EQ(app->ip_version, c.entry->ip_version);
  }
}

}  // namespace
