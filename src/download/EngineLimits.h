// Time limits of the download engine. The defaults are the production values; tests and the
// maintainer's tool shorten them. Read by every request and every watch, so a change applies
// to whatever starts afterwards.
#pragma once

#include <cstdint>

struct EngineLimits {
  long rangeTimeoutSec = 20;         // whole ranged GET
  long rangeConnectTimeoutSec = 3;   // connection of a ranged GET
  long probeTimeoutSec = 20;         // header probe
  long probeConnectTimeoutSec = 5;   // connection of a header probe
  long postTimeoutSec = 10;          // an alert report (HttpPost)
  long postConnectTimeoutSec = 8;    // its connection
  long uploadTimeoutSec = 60;        // the log upload (UploadProductLog)
  long uploadConnectTimeoutSec = 8;  // its connection
  uint32_t probeRetrySleepMs = 100;  // pause between two failed size probes
  uint32_t stallMs = 60000;          // no new byte for this long ends a download
  // A download that brings fewer bytes per second than this over the whole stall limit ends as
  // a stall too (a trickle that keeps resetting the limit would never end).
  uint32_t speedFloorBytesPerSec = 1024;
  // The wait before a failed range is handed out again: retryBaseMs after its first failure,
  // doubled with each further one, at most retryCapMs (also the longest Retry-After obeyed).
  uint32_t retryBaseMs = 250;
  uint32_t retryCapMs = 8000;
  uint32_t threadStopWaitMs = 30000;   // per worker when the pool stops
  uint32_t supervisorWaitMs = 180000;  // the driver's wait for the supervisor
  uint32_t watchPaceMs = 50;           // the driver's watch: longest pause between two turns
  // Longest wait for the package write lock (another process's write of one buffer); a write
  // that cannot get it fails.
  uint32_t writeLockWaitMs = 10000;
  // The supervisor's longest pause between two passes; a worker that finishes a range ends the
  // pause at once, so hand-out follows without delay.
  uint32_t supervisorPassMs = 10;
};

EngineLimits GetEngineLimits();
void SetEngineLimits(const EngineLimits& limits);
