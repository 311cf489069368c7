#include "tests/support/ScopedOverride.h"

#include <gtest/gtest.h>

namespace {

struct Limits {
  int waitMs = 1000;
  int tries = 3;
};

Limits g_limits;
Limits GetLimits() { return g_limits; }
void SetLimits(const Limits& limits) { g_limits = limits; }

// However a scope changes the knob (at the start, later, in part, again), its end puts back
// the value from before the scope, and scopes nest.
TEST(ScopedOverride, TheValueFromBeforeTheScopeComesBack) {
  g_limits = Limits{7, 9};
  {
    vqtest::ScopedOverride outer(GetLimits, SetLimits, Limits{50, 1});
    EXPECT_EQ(g_limits.waitMs, 50);
    outer.Edit([](Limits& l) { l.tries = 4; });
    EXPECT_EQ(g_limits.waitMs, 50);
    EXPECT_EQ(g_limits.tries, 4);
    {
      vqtest::ScopedOverride<Limits> inner(GetLimits, SetLimits);
      EXPECT_EQ(g_limits.tries, 4);  // nothing changed yet
      inner.Set(Limits{1, 1});
      EXPECT_EQ(inner.Previous().tries, 4);
    }
    EXPECT_EQ(g_limits.waitMs, 50);
    EXPECT_EQ(g_limits.tries, 4);
    outer.Set(Limits{2, 2});
    EXPECT_EQ(outer.Previous().waitMs, 7);
  }
  EXPECT_EQ(g_limits.waitMs, 7);
  EXPECT_EQ(g_limits.tries, 9);
}

}  // namespace
