// The install thread: after the Install click and the pre-install checks, it loads the
// configuration, chooses the address, prepares and downloads the package, verifies it, runs the
// installer and finishes. It talks to the window only through IInstallWindow.
//
// Cancel. Once a stop is requested through `stop` (the window closed), the thread ends at the
// next step without a word to the window: a request under way ends at once (every transfer of
// this thread and of the download's workers shares the stop request), a download saves its plan
// so the next start resumes, and no package check, installer run, product page, relaunch or
// product start follows. An installer package already running is waited for as usual (stopping
// it half way could break the product); the chosen language is then still recorded for the
// installed product, and nothing more happens.
#pragma once

#include <stop_token>

class IInstallWindow;

// Thread procedure. Returns 1 when a package that is not an installer was downloaded, 0 when
// the install finished, -1 on the failure paths and when stopped (nobody reads it).
int InstallThreadFunc(IInstallWindow* window, std::stop_token stop = {});
