/*
 * Gathers named wall-clock times in one process-wide state and prints them together as
 * milliseconds since an origin. The first call of any public function here reads the environment
 * and fixes both the switch and the origin; Mark then appends until Report prints the list and
 * closes it.
 */
#include "platform/StartupTimes.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/Numbers.h"
#include "platform/EnvironmentSettings.h"

namespace platform::startup_times {
namespace {

struct State {
  bool enabled = false;
  bool reported = false;
  long long origin_ns = 0;  // 0: the first mark
  std::vector<std::pair<const char*, long long>> marks;
};

// The wall clock makes the result comparable with an origin taken by another process before the
// start.
long long NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

State& Get() {
  static State state = [] {
    State s;
    const char* value = std::getenv(env::kStartupTimes);
    s.enabled = value != nullptr && *value != '\0';
    if (s.enabled) {
      // A time stamp of the start, when it is one: anything after the year 2001.
      const auto ns = base::ParseInt<long long>(value);
      // A plain "1" switches the report on but is far below 10^18, so the first mark stays the
      // origin.
      if (ns && *ns > 1000000000LL * 1000000000LL) s.origin_ns = *ns;
      s.marks.reserve(32);
    }
    return s;
  }();
  return state;
}

}  // namespace

bool Enabled() { return Get().enabled; }

void Mark(const char* step) {
  State& s = Get();
  if (s.enabled && !s.reported) s.marks.emplace_back(step, NowNs());
}

void Report() {
  State& s = Get();
  if (!s.enabled || s.reported) return;
  s.reported = true;
  const long long origin =
      s.origin_ns != 0 ? s.origin_ns : (s.marks.empty() ? NowNs() : s.marks.front().second);
  std::string line =
      s.origin_ns != 0 ? "startup-times: origin exec;" : "startup-times: origin first mark;";
  char item[96];
  for (const auto& [step, at] : s.marks) {
    // A step 12,340,000 ns after the origin prints as 12.3.
    std::snprintf(item, sizeof item, " %s %.1f", step, static_cast<double>(at - origin) / 1e6);
    line += item;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace platform::startup_times
