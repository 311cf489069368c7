#include "startup/FirewallException.h"

#include <cstdio>

#include "platform/FirewallStore.h"

namespace startup {

namespace {

// Status codes printed for the failing step: the store's failures have no finer cause to report
// than the generic failure; an empty path is an argument the firewall would refuse.
constexpr unsigned long kGenericFailure = 0x80004005ul;   // E_FAIL
constexpr unsigned long kInvalidArgument = 0x80070057ul;  // E_INVALIDARG

// Looks the entry up; false (with its messages printed) when the list cannot be read. enabled is
// false for a missing entry.
bool AppIsEnabled(const std::string& path, bool& enabled) {
  if (platform::FirewallStoreStatus() != platform::FirewallStoreState::kReady) {
    std::printf("get_AuthorizedApplications failed: 0x%08lx\n", kGenericFailure);
    std::printf("WindowsFirewallAppIsEnabled failed: 0x%08lx\n", kGenericFailure);
    return false;
  }
  const auto app = platform::FirewallFindApp(path);
  enabled = app && app->enabled;
  if (enabled) std::printf("Authorized application %s is enabled in the firewall.\n", path.c_str());
  else std::printf("Authorized application %s is disabled in the firewall.\n", path.c_str());
  return true;
}

void AddApp(const std::string& path) {
  if (path.empty()) {
    std::printf("put_ProcessImageFileName failed: 0x%08lx\n", kInvalidArgument);
    return;
  }
  const platform::FirewallApp app{.image_path = path,
                                  .name = kFirewallEntryName,
                                  .enabled = true,
                                  .scope = kFirewallScopeAll,
                                  .ip_version = kFirewallIpVersionAny};
  if (!platform::FirewallAddApp(app)) {
    std::printf("Add failed: 0x%08lx\n", kGenericFailure);
    return;
  }
  std::printf("Authorized application %s is now enabled in the firewall.\n", path.c_str());
}

}  // namespace

int AddFirewallException(const std::string& path) {
  if (platform::FirewallStoreStatus() == platform::FirewallStoreState::kUnavailable) {
    std::printf("CoCreateInstance failed: 0x%08lx\n", kGenericFailure);
    std::printf("WindowsFirewallInitialize failed: 0x%08lx\n", kGenericFailure);
    std::fflush(stdout);
    return -1;
  }
  bool enabled = false;
  if (AppIsEnabled(path, enabled) && !enabled) AddApp(path);
  std::fflush(stdout);
  return 0;
}

}  // namespace startup
