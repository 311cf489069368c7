// Figures both bench programs report the same way: time since the script started the process,
// peak resident memory, and CPU time used.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>

#include "base/Numbers.h"

namespace benchclock {

// Wall clock in nanoseconds (the script passes its own reading in KIT_BENCH_T0).
inline long long NowNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

inline long long StartNs() {
  const char* t0 = std::getenv("KIT_BENCH_T0");
  return t0 != nullptr ? base::LeadingInt<long long>(t0) : NowNs();
}

// Peak resident set size (VmHWM) in KiB.
inline long PeakRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return base::LeadingInt<long>(std::string_view(line).substr(6));
  return -1;
}

inline double CpuMs() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

inline void Report(double first_frame_ms, double idle_cpu_ms, int idle_wakeups) {
  std::printf("first_frame_ms=%.1f peak_rss_kb=%ld idle_cpu_ms=%.2f idle_wakeups=%d\n",
              first_frame_ms, PeakRssKb(), idle_cpu_ms, idle_wakeups);
  std::fflush(stdout);
}

}  // namespace benchclock
