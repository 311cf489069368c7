/*
 * Exercises the list of firewall programs, with a Sandbox in each test so that it starts out
 * empty. Entries go in and come back through the Firewall functions, while the later tests reach
 * below them: one plants bad values under the same registry key, another swaps the store's file
 * and folder on disk. Those two depend on where and in what form entries are kept, and must change
 * along with it.
 */
#include "platform/FirewallStore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Registry.h"
#include "PlatformTestSupport.h"

namespace {

using namespace platform;
using vqtest::Sandbox;

TEST(FirewallStore, AddFindReplaceAndList) {
  Sandbox box;
  const std::string exe = "/opt/Product Setup/vq_installer";
  EXPECT_FALSE(FirewallFindApp(exe));
  EXPECT_TRUE(FirewallListApps().empty());

  // Stored disabled first, so the enabled flag found after the second add can only come from the
  // replacement.
  FirewallApp disabled{exe, "Zeb_setup1.0.0.1", false, 0, 2};
  ASSERT_TRUE(FirewallAddApp(disabled));
  auto found = FirewallFindApp(exe);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->enabled);
  EXPECT_EQ(found->name, "Zeb_setup1.0.0.1");

  // Adding for the same path replaces the entry.
  ASSERT_TRUE(FirewallAddApp({exe, "Zeb_setup1.0.0.1", true, 0, 2}));
  found = FirewallFindApp(exe);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->enabled);
  EXPECT_EQ(found->scope, 0);
  EXPECT_EQ(found->ip_version, 2);

  // Paths compare exactly: another case is another program.
  EXPECT_FALSE(FirewallFindApp("/opt/product setup/vq_installer"));
  ASSERT_TRUE(FirewallAddApp({"/opt/product setup/vq_installer", "other", true, 1, 0}));
  auto all = FirewallListApps();
  // Two, not three: the repeated add for the first path left no extra entry behind.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].image_path, "/opt/Product Setup/vq_installer");
  EXPECT_EQ(all[1].image_path, "/opt/product setup/vq_installer");
  EXPECT_EQ(all[1].scope, 1);

  EXPECT_FALSE(FirewallAddApp({"", "empty", true, 0, 2}));
  EXPECT_FALSE(FirewallFindApp(""));
}

TEST(FirewallStore, MalformedEntriesAreSkipped) {
  Sandbox box;
  ASSERT_TRUE(FirewallAddApp({"/usr/bin/good", "good", true, 0, 2}));
  // Both bad values sit beside the good entry: a list with a single item, and a plain string where
  // a list is expected.
  ASSERT_TRUE(RegSetMultiString(RegRoot::kLocalMachine, kFirewallAppsKey, "app-broken", {"/x"}));
  ASSERT_TRUE(RegSetString(RegRoot::kLocalMachine, kFirewallAppsKey, "app-text", "not a list"));
  auto all = FirewallListApps();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].image_path, "/usr/bin/good");
  // The entry lives in the machine store, not the user store.
  EXPECT_TRUE(RegKeyExists(RegRoot::kLocalMachine, kFirewallAppsKey));
  EXPECT_FALSE(RegKeyExists(RegRoot::kCurrentUser, kFirewallAppsKey));
}

TEST(FirewallStore, StatusFollowsTheMachineStore) {
  Sandbox box;
  EXPECT_EQ(FirewallStoreStatus(), FirewallStoreState::kReady);
  ASSERT_TRUE(FirewallAddApp({"/usr/bin/good", "good", true, 0, 2}));
  EXPECT_EQ(FirewallStoreStatus(), FirewallStoreState::kReady);
  std::filesystem::remove_all(box.Path("hklm"));
  // A folder where the store file belongs counts as unreadable, not empty. The lookup just finds
  // nothing, so only the status tells the two apart.
  std::filesystem::create_directories(box.Path("hklm/store.vqreg"));
  EXPECT_EQ(FirewallStoreStatus(), FirewallStoreState::kUnreadable);
  EXPECT_FALSE(FirewallFindApp("/usr/bin/good"));
  std::filesystem::remove_all(box.Path("hklm"));
  platform_test::WriteFile(box.Path("hklm"), "");
  EXPECT_EQ(FirewallStoreStatus(), FirewallStoreState::kUnavailable);
  EXPECT_FALSE(FirewallAddApp({"/usr/bin/good", "good", true, 0, 2}));
}

}  // namespace
