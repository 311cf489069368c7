/*
 * Keeps a list of programs and their firewall choices as multi-string values under one key of the
 * machine store; it only records them and sets no firewall rule itself. Adding and finding derive
 * the value's name from the program's path, so a lookup needs no search, while listing walks all
 * values and sorts them by path. Reads go through one decoder that rejects malformed values.
 */
#include "platform/FirewallStore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/Numbers.h"
#include "platform/Registry.h"

namespace platform {

namespace {

// Turns a path of any length, slashes included, into a fixed-length name: "app-" and 16 hex
// digits, for which hex has 17 bytes with the final zero.
std::string ValueName(const std::string& image_path) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : image_path) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string("app-") + hex;
}

// Expects the order FirewallAddApp writes: path, name, "0" or "1", scope, IP version. Further
// items are ignored.
std::optional<FirewallApp> Decode(const std::vector<std::string>& items) {
  if (items.size() < 5 || items[0].empty() || (items[2] != "0" && items[2] != "1"))
    return std::nullopt;
  FirewallApp app;
  app.image_path = items[0];
  app.name = items[1];
  app.enabled = items[2] == "1";
  app.scope = base::LeadingInt<int>(items[3]);
  app.ip_version = base::LeadingInt<int>(items[4]);
  return app;
}

}  // namespace

FirewallStoreState FirewallStoreStatus() {
  switch (RegStoreStatus(RegRoot::kLocalMachine)) {
    case RegStoreState::kReadable: return FirewallStoreState::kReady;
    case RegStoreState::kUnreadable: return FirewallStoreState::kUnreadable;
    case RegStoreState::kUnavailable: break;
  }
  return FirewallStoreState::kUnavailable;
}

// Adding a path again addresses the same value, so a program has one entry.
bool FirewallAddApp(const FirewallApp& app) {
  if (app.image_path.empty()) return false;
  return RegSetMultiString(RegRoot::kLocalMachine, kFirewallAppsKey, ValueName(app.image_path),
                           {app.image_path, app.name, app.enabled ? "1" : "0",
                            std::to_string(app.scope), std::to_string(app.ip_version)});
}

std::optional<FirewallApp> FirewallFindApp(const std::string& image_path) {
  if (image_path.empty()) return std::nullopt;
  auto items = RegGetMultiString(RegRoot::kLocalMachine, kFirewallAppsKey, ValueName(image_path));
  if (!items) return std::nullopt;
  auto app = Decode(*items);
  // The name is only a hash, so the stored path must confirm the match.
  if (!app || app->image_path != image_path) return std::nullopt;
  return app;
}

std::vector<FirewallApp> FirewallListApps() {
  std::vector<FirewallApp> out;
  for (const std::string& name : RegListValueNames(RegRoot::kLocalMachine, kFirewallAppsKey)) {
    auto items = RegGetMultiString(RegRoot::kLocalMachine, kFirewallAppsKey, name);
    if (!items) continue;
    // Malformed values are left out without failing the list.
    if (auto app = Decode(*items)) out.push_back(std::move(*app));
  }
  std::sort(out.begin(), out.end(),
            [](const FirewallApp& a, const FirewallApp& b) { return a.image_path < b.image_path; });
  return out;
}

}  // namespace platform
