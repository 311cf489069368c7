#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/EnvironmentSettings.h"

namespace {

namespace env = platform::env;
namespace fs = std::filesystem;

std::optional<std::string> Get(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Every listed variable holds a value of the developer's machine; inside the sandbox none of
// them is seen (folder settings point into the sandbox, kept system variables keep theirs), and
// afterwards every one has its value back, including those the test changed.
TEST(Sandbox, NoListedVariableLeaksInAndEveryOneIsRestored) {
  std::map<std::string, std::optional<std::string>> before;
  for (const env::Variable& v : env::kVariables) before[v.name] = Get(v.name);
  // A folder outside the sandbox that exists (TMPDIR must name one).
  const std::string elsewhere = fs::temp_directory_path().string();
  for (const env::Variable& v : env::kVariables)
    if (!vqtest::Sandbox::IsKept(v.name)) ::setenv(v.name, elsewhere.c_str(), 1);
  std::map<std::string, std::optional<std::string>> outside;
  for (const env::Variable& v : env::kVariables) outside[v.name] = Get(v.name);

  std::string root;
  {
    vqtest::Sandbox box({.exeName = "Setup_tag1.exe"});
    root = box.Root();
    for (const env::Variable& v : env::kVariables) {
      const std::optional<std::string> inside = Get(v.name);
      if (vqtest::Sandbox::IsKept(v.name)) {
        EXPECT_EQ(inside, outside[v.name]) << v.name;
      } else if (inside) {
        EXPECT_EQ(inside->rfind(root + "/", 0), 0u) << v.name << " = " << *inside;
      }
    }
    for (const vqtest::Sandbox::Folder& f : vqtest::Sandbox::kFolders) {
      EXPECT_EQ(Get(f.variable), box.Path(f.folder)) << f.variable;
      EXPECT_TRUE(fs::is_directory(box.Path(f.folder))) << f.folder;
    }
    EXPECT_EQ(Get(env::kExePath), box.Path("bin/Setup_tag1.exe"));
    EXPECT_TRUE(fs::is_directory(box.BinDir()));
    // Changes made inside, to listed and other variables, end with the sandbox.
    box.Set(env::kUrlOpener, "true");
    box.Unset("PATH");
    box.Set("VQ_SANDBOX_TEST_ONLY", "1");
    ::setenv(env::kCaBundle, "/changed/without/the/sandbox", 1);
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(Get("VQ_SANDBOX_TEST_ONLY"), std::nullopt);
  for (const env::Variable& v : env::kVariables) EXPECT_EQ(Get(v.name), outside[v.name]) << v.name;

  for (const auto& [name, value] : before) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

TEST(Sandbox, WithoutAProgramNameTheExecutableIsTheTestItself) {
  vqtest::Sandbox box;
  EXPECT_EQ(Get(env::kExePath), std::nullopt);
  EXPECT_EQ(box.ExePath(), "");
}

}  // namespace
