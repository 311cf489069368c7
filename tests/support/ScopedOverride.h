// Process-wide test knobs (the engine's limits, the install flow's waits, the download-info
// query's limits, ...) are changed by tests only through a scoped override: it remembers the
// value from before and puts it back when the scope ends, also after a failed assertion, so no
// test leaves its knobs to the next one.
//
//   vqtest::ScopedOverride limits(GetEngineLimits, SetEngineLimits, FastLimits());
//   limits.Edit([](EngineLimits& l) { l.stallMs = 400; });   // change again within the scope
//
// Components a test builds itself take an options struct instead (CDownLoadImpl::Hooks,
// CSingleUserLog::Options, ...). The telemetry instance has its own scoped object
// (ScopedUserLog, support/TelemetrySandbox.h).
#pragma once

#include <utility>

namespace vqtest {

template <typename T>
class ScopedOverride {
 public:
  using Getter = T (*)();
  using Setter = void (*)(const T&);

  // Changes nothing yet (Set or Edit later); the current value comes back at the end.
  ScopedOverride(Getter get, Setter set) : get_(get), set_(set), previous_(get()) {}
  // Sets value now; the current value comes back at the end.
  ScopedOverride(Getter get, Setter set, const T& value) : ScopedOverride(get, set) { set_(value); }
  ~ScopedOverride() { set_(previous_); }

  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

  void Set(const T& value) { set_(value); }
  // Changes part of the value in force now.
  template <typename Change>
  void Edit(Change&& change) {
    T value = get_();
    std::forward<Change>(change)(value);
    set_(value);
  }
  // The value from before the scope.
  const T& Previous() const { return previous_; }

 private:
  Getter get_;
  Setter set_;
  T previous_;
};

}  // namespace vqtest
