// The list of environment variables (platform/EnvironmentSettings.h) against the sources that
// read them and the README that describes them: a variable read anywhere in src/ or tools/ but
// missing from the list, a listed setting nobody reads any more, and a setting without a row in
// README.md all fail here.
#include "platform/EnvironmentSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TestServer.h"

namespace {

namespace env = platform::env;
namespace fs = std::filesystem;

const std::string kHeader = "src/platform/EnvironmentSettings.h";

// The repository root (the parent of the tests folder).
std::string RepositoryRoot() {
  return fs::weakly_canonical(vqtest::TestsSourcePath("..")).string();
}

struct SourceFile {
  std::string path;  // relative to the repository root
  std::string text;
};

// The C++ sources of src/ and tools/.
std::vector<SourceFile> Sources() {
  std::vector<SourceFile> out;
  const std::string root = RepositoryRoot();
  for (const char* dir : {"src", "tools"}) {
    for (const auto& e : fs::recursive_directory_iterator(root + "/" + dir)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      out.push_back({fs::relative(e.path(), root).string(), vqtest::ReadFile(e.path().string())});
    }
  }
  return out;
}

int LineOf(const std::string& text, size_t offset) {
  return 1 +
         static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

// Where each variable name is read: every "VQ_..." string literal, and every literal handed to
// an environment reader (getenv, the platform's Env and FirstEnv, the settings' FromEnv, the
// tool's EnvNumber). Values are "file:line" places.
std::map<std::string, std::vector<std::string>> NamesReadBySources() {
  const std::regex own_literal(R"re("(VQ_[A-Z0-9_]+)")re");
  const std::regex one_name(
      R"re(\b(?:getenv|secure_getenv|Env|FromEnv|EnvNumber)\s*\(\s*"([^"]*)")re");
  const std::regex name_list(R"re(\bFirstEnv\s*\(\s*\{([^}]*)\})re");
  const std::regex literal(R"re("([^"]*)")re");
  std::map<std::string, std::vector<std::string>> found;
  for (const SourceFile& f : Sources()) {
    auto note = [&](const std::string& name, size_t offset) {
      found[name].push_back(f.path + ":" + std::to_string(LineOf(f.text, offset)));
    };
    for (const std::regex* re : {&own_literal, &one_name})
      for (std::sregex_iterator it(f.text.begin(), f.text.end(), *re), end; it != end; ++it)
        note((*it)[1], static_cast<size_t>(it->position(1)));
    for (std::sregex_iterator it(f.text.begin(), f.text.end(), name_list), end; it != end; ++it) {
      const std::string list = (*it)[1];
      for (std::sregex_iterator n(list.begin(), list.end(), literal); n != end; ++n)
        note((*n)[1], static_cast<size_t>(it->position(1) + n->position(1)));
    }
  }
  return found;
}

bool Listed(const std::string& name) {
  for (const env::Variable& v : env::kVariables)
    if (name == v.name) return true;
  return false;
}

TEST(EnvironmentSettings, EveryVariableTheSourcesReadIsListed) {
  const auto found = NamesReadBySources();
  // The scan itself works: it sees a setting, a literal handed to a reader, and a list.
  ASSERT_TRUE(found.count(env::kTempDir));
  ASSERT_TRUE(found.count("XDG_CONFIG_HOME"));
  ASSERT_TRUE(found.count("TMPDIR"));
  for (const auto& [name, places] : found)
    EXPECT_TRUE(Listed(name)) << name << " is read at " << places.front() << " but missing from "
                              << kHeader << " (add it with what it moves, and to README.md)";
}

TEST(EnvironmentSettings, EveryListedSettingIsStillRead) {
  // Each setting has a named constant in the list's header, and some source uses it.
  const std::string header = vqtest::ReadFile(RepositoryRoot() + "/" + kHeader);
  const std::regex constant(R"re(inline constexpr char (k\w+)\[\] = "(VQ_[A-Z0-9_]+)";)re");
  std::map<std::string, std::string> constants;  // name -> constant
  for (std::sregex_iterator it(header.begin(), header.end(), constant), end; it != end; ++it)
    constants[(*it)[2]] = (*it)[1];
  std::set<std::string> used;  // every "env::k..." the sources outside the header mention
  const std::regex use(R"re(\benv::(k\w+))re");
  for (const SourceFile& f : Sources()) {
    if (f.path == kHeader) continue;
    for (std::sregex_iterator it(f.text.begin(), f.text.end(), use), end; it != end; ++it)
      used.insert((*it)[1]);
  }
  for (const env::Variable& v : env::kVariables) {
    if (v.kind == env::Kind::kSystem) continue;
    ASSERT_TRUE(constants.count(v.name)) << v.name << " has no constant in " << kHeader;
    EXPECT_TRUE(used.count(constants[v.name]))
        << v.name << " is listed but no source reads it through env::" << constants[v.name];
  }
  for (const auto& [name, id] : constants)
    EXPECT_TRUE(Listed(name)) << id << " is not in kVariables";
}

TEST(EnvironmentSettings, EverySettingHasARowInTheReadme) {
  const std::string readme = vqtest::ReadFile(RepositoryRoot() + "/README.md");
  ASSERT_FALSE(readme.empty());
  for (const env::Variable& v : env::kVariables) {
    if (v.kind == env::Kind::kSystem) continue;
    EXPECT_NE(readme.find(std::string("| `") + v.name + "` |"), std::string::npos)
        << v.name << " has no row in a table of README.md";
  }
}

TEST(EnvironmentSettings, NamesAreUniqueAndOursStartWithVq) {
  const std::regex ours("VQ_[A-Z0-9_]+");
  std::set<std::string> seen;
  for (const env::Variable& v : env::kVariables) {
    EXPECT_TRUE(seen.insert(v.name).second) << v.name << " is listed twice";
    EXPECT_EQ(std::regex_match(v.name, ours), v.kind != env::Kind::kSystem) << v.name;
    EXPECT_NE(std::string(v.moves), "") << v.name;
  }
}

}  // namespace
