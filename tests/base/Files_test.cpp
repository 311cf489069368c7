#include "base/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/TempFolders.h"

namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vqtest::MakeTempFolder("vq-base-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void MakeFile(const fs::path& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, static_cast<fs::perms>(mode));
  }
  static mode_t Mode(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // Names in dir, sorted, so a leftover temporary shows.
  std::string Listing() const {
    std::string names;
    std::set<std::string> sorted;
    for (const auto& e : fs::directory_iterator(dir_)) sorted.insert(e.path().filename().string());
    for (const auto& n : sorted) names += n + " ";
    return names;
  }

  fs::path dir_;
};

TEST_F(FilesTest, AtomicWriteCreatesAndReplaces) {
  const std::string path = (dir_ / "plan.xml").string();
  struct Step {
    std::string data;
    base::AtomicWriteOptions options;
  };
  const Step steps[] = {
      {"first", {}},
      {std::string("second\0with a zero", 17), {.sync = true, .mode = std::nullopt}},
      {"", {}},
      {std::string(300000, 'x'), {.sync = true, .mode = 0600}},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(base::WriteFileAtomically(path, s.data, s.options));
    EXPECT_EQ(Read(path), s.data);
    EXPECT_EQ(Listing(), "plan.xml ");
  }
}

TEST_F(FilesTest, AtomicWriteSetsTheModeOrFollowsTheUmask) {
  const mode_t old = ::umask(027);
  const std::string path = (dir_ / "store").string();
  EXPECT_TRUE(base::WriteFileAtomically(path, "a", {.mode = 0644}));
  EXPECT_EQ(Mode(path), 0644u);  // despite the umask
  EXPECT_TRUE(base::WriteFileAtomically(path, "b", {.sync = true, .mode = 0600}));
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_TRUE(base::WriteFileAtomically(path, "c"));
  EXPECT_EQ(Mode(path), 0640u);  // 0666 less the umask
  ::umask(old);
}

TEST_F(FilesTest, AtomicWriteFailureLeavesTheOldContentAndNoTemporary) {
  // A folder in the way of the rename: the write fails and the folder stays as it was.
  const fs::path taken = dir_ / "taken";
  fs::create_directories(taken / "inside");
  EXPECT_FALSE(base::WriteFileAtomically(taken.string(), "data"));
  EXPECT_TRUE(fs::is_directory(taken / "inside"));
  EXPECT_EQ(Listing(), "taken ");
  // A missing folder: nothing can be created.
  EXPECT_FALSE(base::WriteFileAtomically((dir_ / "missing" / "file").string(), "data",
                                         {.sync = true, .mode = std::nullopt}));
  EXPECT_EQ(Listing(), "taken ");
}

TEST_F(FilesTest, AtomicWriteNeverWritesThroughALinkOrIntoTheCurrentFolder) {
  // A link planted at the path is replaced by our file; its target keeps its content.
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "theirs";
  fs::create_symlink(target, dir_ / "galog.json");
  ASSERT_TRUE(base::WriteFileAtomically((dir_ / "galog.json").string(), "ours"));
  EXPECT_EQ(Read(target), "theirs");
  EXPECT_FALSE(fs::is_symlink(dir_ / "galog.json"));
  EXPECT_EQ(Read(dir_ / "galog.json"), "ours");

  // No path, or a folder's path: refused before anything is made, in the current folder too.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const bool emptyRefused = !base::WriteFileAtomically("", "data");
  const bool folderRefused = !base::WriteFileAtomically((dir_ / "").string(), "data");
  fs::current_path(before);
  EXPECT_TRUE(emptyRefused);
  EXPECT_TRUE(folderRefused);
  EXPECT_EQ(Listing(), "galog.json target ");
}

TEST_F(FilesTest, FindInPathSearchesLikeExecvp) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  fs::create_directories(dir_ / "a" / "folder-prog");  // a folder is never the program
  MakeFile(dir_ / "a" / "plain", 0644);                // not executable
  MakeFile(dir_ / "b" / "plain", 0755);
  MakeFile(dir_ / "a" / "both", 0755);
  MakeFile(dir_ / "b" / "both", 0755);
  MakeFile(dir_ / "b" / "folder-prog", 0755);
  MakeFile(dir_ / "here", 0755);
  const std::string a = (dir_ / "a").string(), b = (dir_ / "b").string();
  struct Case {
    std::string name;
    std::string list;
    std::string found;
  };
  const Case cases[] = {
      {"plain", a + ":" + b, b + "/plain"},
      {"both", a + ":" + b, a + "/both"},  // the first folder wins
      {"both", b + ":" + a, b + "/both"},
      {"folder-prog", a + ":" + b, b + "/folder-prog"},
      {"missing", a + ":" + b, ""},
      {"plain", a, ""},
      {"here", a + "::" + b, "./here"},  // an empty entry is the current folder
      {"here", a + ":", "./here"},
      {"here", a + ":" + b, ""},
      {"sub/prog", a, "sub/prog"},  // a name with a "/" is not looked up
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  for (const Case& c : cases) {
    EXPECT_EQ(base::FindInPath(c.name, c.list), c.found) << c.name << " in " << c.list;
  }
  fs::current_path(cwd);
  // An empty list searches /usr/local/bin:/usr/bin:/bin.
  const std::string sh = base::FindInPath("sh", "");
  EXPECT_TRUE(sh == "/usr/local/bin/sh" || sh == "/usr/bin/sh" || sh == "/bin/sh") << sh;
}

// Letters, digits, "_", "-" and "." stay as they are; the other bytes in the table become "%" and
// two hex digits, so "/" (0x2f) turns into %2f or %2F. Escaping "%" as %25 keeps the name "a%2Fb"
// distinct from an escaped "a/b". The case option touches the digits made by escaping, not those
// already in the name.
TEST(EscapeFileName, KeepsSafeBytesAndEscapesTheRest) {
  using base::HexCase;
  struct Case {
    // A std::string, so that the case with a zero byte keeps its full length.
    std::string name;
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {"VQ_UI_Frame_42", "VQ_UI_Frame_42", "VQ_UI_Frame_42"},
      {"a-b.c", "a-b.c", "a-b.c"},
      {"", "", ""},
      {"a/b", "a%2fb", "a%2Fb"},
      {"../x", "..%2fx", "..%2Fx"},
      {"a%2Fb", "a%252Fb", "a%252Fb"},  // the escape character itself is escaped
      {"Global\\Name x", "Global%5cName%20x", "Global%5CName%20x"},
      {"\xe4\xb8\xad", "%e4%b8%ad", "%E4%B8%AD"},
      {std::string("a\0b", 3), "a%00b", "a%00b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::EscapeFileName(c.name, HexCase::kLower), c.lower) << c.name;
    EXPECT_EQ(base::EscapeFileName(c.name, HexCase::kUpper), c.upper) << c.name;
  }
}

}  // namespace

namespace {

// Outside text as part of a file name: separators and control characters replaced, the length
// cut on a character boundary.
TEST(FileNamePart, CleansAndLimits) {
  const struct {
    std::string text;
    size_t max;
    std::string expected;
  } cases[] = {
      {"1.2.3.4", 64, "1.2.3.4"},
      {"a/b\\c", 64, "a_b_c"},
      {std::string("x\0y\ty\x7f", 6), 64, "x_y_y_"},
      {std::string(300, '7'), 64, std::string(64, '7')},
      {"\xC3\xA9t\xC3\xA9", 3, "\xC3\xA9t"},  // never half of "é"
      {"\xC3\xA9t\xC3\xA9", 4, "\xC3\xA9t"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 5, "\xE6\x97\xA5"},
      {"\xC3/", 64, "\xC3_"},  // a lead byte never swallows a "/"
      {"\xE6\x97/x", 64, "\xE6\x97_x"},
      {"", 64, ""},
      {"..", 64, ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(base::FileNamePart(c.text, c.max), c.expected) << c.text;
}

}  // namespace
