// Authorising the installer in the firewall at start-up: the entry point calls
// AddFirewallException once, before the main window exists, with the executable's own path
// (platform::ExecutablePath()), so that the installer may talk to its services.
//
// The firewall here is the list of authorised applications of the platform store
// (platform/FirewallStore.h). Progress and failures are printed to standard output, with the
// messages and status codes the firewall's own interface would give:
//   "Authorized application <path> is enabled in the firewall."      entry there and enabled
//   "Authorized application <path> is disabled in the firewall."     entry missing or disabled
//   "Authorized application <path> is now enabled in the firewall."  entry added
//   "CoCreateInstance failed: 0x80004005" and
//   "WindowsFirewallInitialize failed: 0x80004005"                   the store cannot be reached
//   "get_AuthorizedApplications failed: 0x80004005" and
//   "WindowsFirewallAppIsEnabled failed: 0x80004005"                 the list cannot be read
//   "put_ProcessImageFileName failed: 0x80070057"                    empty path
//   "Add failed: 0x80004005"                                         the list cannot be written
// Nothing is shown to the user and the start goes on whatever happened.
#pragma once

#include <string>

namespace startup {

// Name, scope (all networks) and IP version (any) of the entry the installer adds.
inline constexpr char kFirewallEntryName[] = "Zeb_setup1.0.0.1";
inline constexpr int kFirewallScopeAll = 0;
inline constexpr int kFirewallIpVersionAny = 2;

// Makes sure an enabled entry for path is in the list: an enabled entry is left as it is; a
// missing or disabled one is replaced by an enabled entry (name, scope and IP version above).
// 0 when the list was reached, whatever the check or the addition gave; -1 when the store
// cannot be reached at all.
int AddFirewallException(const std::string& path);

}  // namespace startup
