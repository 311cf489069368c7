#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/Sandbox.h"

namespace {

TEST(ReadFile, GivesTheBytesAndNeverThrowsOnAReadError) {
  vqtest::Sandbox box;
  const std::string path = box.Path("bytes");
  const std::string data("a\0b\r\n", 5);
  vqtest::WriteFile(path, data);
  EXPECT_EQ(vqtest::ReadFile(path), data);
  EXPECT_EQ(vqtest::ReadFile(box.Path("missing")), "");
  // A folder opens but every read fails (EISDIR), as a file below /proc of a process that has
  // just ended fails with ESRCH.
  EXPECT_EQ(vqtest::ReadFile(box.Path("temp")), "");
}

}  // namespace
