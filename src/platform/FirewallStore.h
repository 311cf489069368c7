// Stand-in for the Windows Firewall list of authorised applications: entries kept in the
// platform store (registry.h) under HKEY_LOCAL_MACHINE, key kFirewallAppsKey.
//
// Each entry is one REG_MULTI_SZ value, so adding or replacing it is a single atomic write:
//   value name: "app-" + 16 lower-case hex digits of the 64-bit FNV-1a digest of the image path
//   items:      image path, name, enabled ("1"/"0"), scope (decimal), IP version (decimal)
// Image paths compare exactly (Linux paths are case-sensitive). Adding an entry for a path that
// already has one replaces it, as the firewall's Add does.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr char kFirewallAppsKey[] =
    "SOFTWARE\\VqInstaller\\FirewallPolicy\\AuthorizedApplications";

struct FirewallApp {
  std::string image_path;
  std::string name;
  bool enabled = true;
  int scope = 0;       // NET_FW_SCOPE_ALL
  int ip_version = 2;  // NET_FW_IP_VERSION_ANY
};

// Whether the list can be reached now (the store's RegStoreStatus): FirewallFindApp cannot tell
// a missing entry from an unreadable list.
enum class FirewallStoreState {
  kReady,        // the list can be read (a store not made yet holds an empty list)
  kUnreadable,   // the store is there but cannot be read
  kUnavailable,  // the store's folder is not a folder: nothing can be read or written
};
FirewallStoreState FirewallStoreStatus();

// Adds or replaces the entry of app.image_path. False when the store cannot be written or the
// path is empty.
bool FirewallAddApp(const FirewallApp& app);
// The entry of an image path; nullopt when there is none.
std::optional<FirewallApp> FirewallFindApp(const std::string& image_path);
// All entries, ordered by image path. Malformed values are skipped.
std::vector<FirewallApp> FirewallListApps();

}  // namespace platform
