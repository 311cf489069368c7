// Waits of the install flow. The defaults are the production values; tests shorten them. Read
// when a stage starts, so a change applies to the next stage.
#pragma once

#include <cstdint>

struct InstallFlowOptions {
  uint32_t installerWaitStepMs = 1000;  // one wait for the installer process
  uint32_t relaunchDelayMs = 2000;      // pause before the forced relaunch (auto-run)
};

InstallFlowOptions GetInstallFlowOptions();
void SetInstallFlowOptions(const InstallFlowOptions& options);
