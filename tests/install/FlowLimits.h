// Engine and flow limits that keep the install-flow runs of the tests short; the production
// values are far longer. Shared by the install thread's tests and the main window's.
#pragma once

#include "download/EngineLimits.h"
#include "install/InstallFlowOptions.h"

namespace install_test {

inline EngineLimits FastEngineLimits() {
  EngineLimits l;
  l.rangeTimeoutSec = 10;
  l.rangeConnectTimeoutSec = 3;
  l.probeTimeoutSec = 5;
  l.probeConnectTimeoutSec = 3;
  l.probeRetrySleepMs = 10;
  l.stallMs = 15000;
  l.threadStopWaitMs = 15000;
  l.supervisorWaitMs = 30000;
  l.watchPaceMs = 20;
  l.supervisorPassMs = 10;
  return l;
}

inline InstallFlowOptions FastFlowOptions() {
  InstallFlowOptions o;
  o.installerWaitStepMs = 50;
  o.relaunchDelayMs = 50;
  return o;
}

}  // namespace install_test
