// Waits of the install flow. The defaults are the production values; tests shorten them. Read
// when a stage starts, so a change applies to the next stage.
#pragma once

#include <cstdint>

struct InstallFlowOptions {
  uint32_t installerWaitStepMs = 1000;  // one wait for the installer process
  uint32_t relaunchDelayMs = 2000;      // pause before the forced relaunch (auto-run)
  // The package's MD5 and signature digests are computed while it downloads (PackageDigests.h);
  // off: the checks read the package after the download.
  bool streamDigests = true;
};

InstallFlowOptions GetInstallFlowOptions();
void SetInstallFlowOptions(const InstallFlowOptions& options);
