// The install thread: after the Install click and the pre-install checks, it loads the
// configuration, chooses the address, prepares and downloads the package, verifies it, runs the
// installer and finishes. It talks to the window only through IInstallWindow.
#pragma once

class IInstallWindow;

// Thread procedure. Returns 1 when a package that is not an installer was downloaded, 0 when
// the install finished, -1 on the failure paths (nobody reads it).
int InstallThreadFunc(IInstallWindow* window);
