// Each download test binary runs inside one sandbox (support/Sandbox.h) from its first test to its
// last: the engine's write lock is a named mutex, a lock file in the runtime folder, which would
// otherwise land in the user's own runtime folder (or below /tmp), and the engine's other
// folders and settings come from the sandbox too.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/Sandbox.h"

namespace {

class DownloadSandbox : public ::testing::Environment {
 public:
  void SetUp() override { box_ = std::make_unique<vqtest::Sandbox>(); }
  void TearDown() override { box_.reset(); }

 private:
  std::unique_ptr<vqtest::Sandbox> box_;
};

[[maybe_unused]] ::testing::Environment* const kSandbox =
    ::testing::AddGlobalTestEnvironment(new DownloadSandbox);

}  // namespace
