// Shared set-up of the configuration and install-support tests: the sandbox of
// tests/support/SandboxEnv.h under the names these tests use.
#pragma once

#include "support/SandboxEnv.h"

namespace config_test {

using Env = vqtest::SandboxEnv;
inline Env& TheEnv() { return vqtest::TheSandbox(); }
using vqtest::ReadFile;
using vqtest::WriteFile;

}  // namespace config_test
