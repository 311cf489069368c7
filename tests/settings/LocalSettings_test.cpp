/*
 * Checks how the test, autorun and crash-test switches are read from an INI file beside the
 * executable. The table-driven part hands text straight to the parser and pins its rules without
 * touching the disk. The fixture part writes a real settings file into a sandboxed executable
 * folder and asks the three switches, which must answer from the file as it stands at each call. A
 * missing file, a value other than one, or a file or folder that another user could have written
 * must leave the switches off.
 */
#include "settings/LocalSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/Sandbox.h"

namespace {

namespace fs = std::filesystem;
using local_settings::ReadIniInt;

struct IniCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // A C string, so the parser sees the text up to the first NUL: "binary_noise" arrives as three
  // bytes.
  const char* text;
  const char* section;
  const char* key;
  int expected;
};

class ReadIniIntTest : public testing::TestWithParam<IniCase> {};

// The default of -7 is a value no case writes, which separates "not found" from "found but not a
// number": AutoRun=yes gives 0, a missing AutoRun gives -7.
TEST_P(ReadIniIntTest, ReadsLikeGetPrivateProfileInt) {
  const IniCase& c = GetParam();
  EXPECT_EQ(ReadIniInt(c.text, c.section, c.key, -7), c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadIniIntTest,
    testing::Values(
        IniCase{"plain", "[Settings]\nAutoRun=1\n", "Settings", "AutoRun", 1},
        IniCase{"crlf", "[Settings]\r\nAutoRun=1\r\nTestEnv=0\r\n", "Settings", "TestEnv", 0},
        IniCase{"names_without_case", "[settings]\nautorun=1\n", "Settings", "AutoRun", 1},
        IniCase{"blanks_everywhere", "  [ Settings ]  \n\t AutoRun \t=\t 1 \t\n", "Settings",
                "AutoRun", 1},
        IniCase{"leading_digits", "[Settings]\nAutoRun=12abc\n", "Settings", "AutoRun", 12},
        IniCase{"trailing_comment", "[Settings]\nAutoRun=1 ; on\n", "Settings", "AutoRun", 1},
        IniCase{"garbage_is_zero", "[Settings]\nAutoRun=yes\n", "Settings", "AutoRun", 0},
        IniCase{"empty_value_is_zero", "[Settings]\nAutoRun=\n", "Settings", "AutoRun", 0},
        IniCase{"negative", "[Settings]\nAutoRun=-3\n", "Settings", "AutoRun", -3},
        IniCase{"quoted", "[Settings]\nAutoRun=\"1\"\n", "Settings", "AutoRun", 1},
        IniCase{"huge_saturates", "[Settings]\nAutoRun=99999999999999999999\n", "Settings",
                "AutoRun", 2147483647},
        IniCase{"missing_key", "[Settings]\nTestEnv=1\n", "Settings", "AutoRun", -7},
        IniCase{"missing_section", "[Other]\nAutoRun=1\n", "Settings", "AutoRun", -7},
        IniCase{"key_before_any_section", "AutoRun=1\n[Settings]\n", "Settings", "AutoRun", -7},
        IniCase{"key_in_other_section", "[Settings]\nTestEnv=1\n[Other]\nAutoRun=1\n", "Settings",
                "AutoRun", -7},
        IniCase{"first_key_wins", "[Settings]\nAutoRun=1\nAutoRun=0\n", "Settings", "AutoRun", 1},
        IniCase{"comment_line", "[Settings]\n;AutoRun=1\n", "Settings", "AutoRun", -7},
        IniCase{"line_without_equals", "[Settings]\nAutoRun\nAutoRun=1\n", "Settings", "AutoRun",
                1},
        IniCase{"byte_order_mark", "\xEF\xBB\xBF[Settings]\nAutoRun=1\n", "Settings", "AutoRun", 1},
        IniCase{"unclosed_section", "[Settings\nAutoRun=1\n", "Settings", "AutoRun", 1},
        IniCase{"no_final_newline", "[Settings]\nAutoRun=1", "Settings", "AutoRun", 1},
        IniCase{"binary_noise", "\x01\xff[\x00", "Settings", "AutoRun", -7}),
    [](const testing::TestParamInfo<IniCase>& test) { return std::string(test.param.name); });

// The executable path points into the sandbox for the test's lifetime.
class LocalSettingsTest : public testing::Test {
 protected:
  // Opening truncates, so a second call replaces the earlier settings. The temporary stream is
  // closed at the end of the statement, so the text is in the file before the next question is
  // asked.
  void WriteFile(const std::string& folder, const std::string& text) {
    std::ofstream(folder + "/vq_downloader.cfg", std::ios::binary) << text;
  }

  // Must stay above exeDir_: members are initialised in the order of declaration, and exeDir_ is
  // taken from the sandbox.
  vqtest::Sandbox sandbox_{{.exeName = "vq_installer"}};
  std::string exeDir_ = sandbox_.BinDir();
};

TEST_F(LocalSettingsTest, FileSitsBesideTheExecutable) {
  EXPECT_EQ(local_settings::SettingsFilePath(), exeDir_ + "/vq_downloader.cfg");
}

TEST_F(LocalSettingsTest, NoFileMeansEveryModeOff) {
  EXPECT_FALSE(IsTestEnv());
  EXPECT_FALSE(IsAutoRun());
  EXPECT_FALSE(IsCrashTest());
}

TEST_F(LocalSettingsTest, EachSwitchReadsItsOwnKey) {
  WriteFile(exeDir_, "[Settings]\nTestEnv=1\nAutoRun=0\n");
  EXPECT_TRUE(IsTestEnv());
  EXPECT_FALSE(IsAutoRun());
  EXPECT_FALSE(IsCrashTest());

  // This text has no TestEnv key, so the first file's TestEnv=1 must not linger.
  WriteFile(exeDir_, "[Settings]\nCrashTest=1\nAutoRun=1\n");
  EXPECT_FALSE(IsTestEnv());
  EXPECT_TRUE(IsAutoRun());
  EXPECT_TRUE(IsCrashTest());
}

// The number decides, not the spelling: "0x1" stops at the x and reads as 0, "11" reads as 11, and
// "01" reads as 1 and switches on.
TEST_F(LocalSettingsTest, OnlyTheValueOneSwitchesOn) {
  for (const char* value : {"2", "-1", "true", "11", "0x1", ""}) {
    WriteFile(exeDir_, std::string("[Settings]\nAutoRun=") + value + "\n");
    EXPECT_FALSE(IsAutoRun()) << "AutoRun=" << value;
  }
  WriteFile(exeDir_, "[Settings]\nAutoRun=01\n");
  EXPECT_TRUE(IsAutoRun());
}

TEST_F(LocalSettingsTest, DeletingTheFileSwitchesModesOffAtTheNextQuestion) {
  WriteFile(exeDir_, "[Settings]\nTestEnv=1\nAutoRun=1\nCrashTest=1\n");
  // Proves that the file was in effect, otherwise the checks after the removal would pass without
  // meaning anything.
  ASSERT_TRUE(IsAutoRun());
  fs::remove(exeDir_ + "/vq_downloader.cfg");
  EXPECT_FALSE(IsTestEnv());
  EXPECT_FALSE(IsAutoRun());
  EXPECT_FALSE(IsCrashTest());
}

TEST_F(LocalSettingsTest, FileInTheCurrentFolderHasNoEffect) {
  const std::string elsewhere = sandbox_.Path("cwd");
  fs::create_directories(elsewhere);
  WriteFile(elsewhere, "[Settings]\nTestEnv=1\nAutoRun=1\nCrashTest=1\n");
  const fs::path oldCwd = fs::current_path();
  fs::current_path(elsewhere);
  // The current folder belongs to the whole process, so the answers are collected first and the
  // folder is put back before anything is checked.
  const bool testEnv = IsTestEnv();
  const bool autoRun = IsAutoRun();
  const bool crashTest = IsCrashTest();
  fs::current_path(oldCwd);
  EXPECT_FALSE(testEnv);
  EXPECT_FALSE(autoRun);
  EXPECT_FALSE(crashTest);
}

// With the installer in a folder others can write (a download folder, /tmp), a settings file
// another user could have written or planted switches nothing: TestEnv would move the service
// query to plain HTTP, AutoRun would make the window install by itself.
TEST_F(LocalSettingsTest, OnlyAFileNobodyElseCouldHaveWrittenCounts) {
  const std::string file = exeDir_ + "/vq_downloader.cfg";
  const std::string on = "[Settings]\nTestEnv=1\nAutoRun=1\nCrashTest=1\n";
  struct Case {
    const char* name;
    // Giving a file or folder to another user takes root, so these cases are skipped when the
    // tests run as anyone else.
    bool needsRoot;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"folder open to everyone", false,
       [&] {
         WriteFile(exeDir_, on);
         ::chmod(exeDir_.c_str(), 01777);  // like /tmp
       }},
      {"file of another user", true,
       [&] {
         WriteFile(exeDir_, on);
         EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       }},
      {"folder of another user", true,
       [&] {
         WriteFile(exeDir_, on);
         EXPECT_EQ(::chown(exeDir_.c_str(), 65534, 65534), 0);
       }},
      {"file others may write", false,
       [&] {
         // Mode 0664 lets the group write but not the rest of the users, and that must already be
         // enough to refuse the file.
         WriteFile(exeDir_, on);
         ::chmod(file.c_str(), 0664);
       }},
      {"link to a file of ours", false,
       [&] {
         // The target is an ordinary file of ours, so the link itself has to be the reason for the
         // refusal.
         WriteFile(sandbox_.Path("temp"), on);
         fs::create_symlink(sandbox_.Path("temp/vq_downloader.cfg"), file);
       }},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    c.plant();
    EXPECT_FALSE(IsTestEnv());
    EXPECT_FALSE(IsAutoRun());
    EXPECT_FALSE(IsCrashTest());
    // Each case must hand a clean folder to the next, or a leftover mode or owner would cause the
    // next refusal. Removing a link leaves its target alone.
    fs::remove(file);
    ::chmod(exeDir_.c_str(), 0755);
    ASSERT_EQ(::chown(exeDir_.c_str(), ::geteuid(), ::getegid()), 0);
  }
  // The same file of ours, in a folder of ours, counts.
  WriteFile(exeDir_, on);
  // The counter-check for the loop: it would also pass if no file were ever accepted.
  EXPECT_TRUE(IsTestEnv());
  EXPECT_TRUE(IsAutoRun());
}

TEST_F(LocalSettingsTest, AFolderInPlaceOfTheFileMeansOff) {
  // The path exists but holds no text to read, which must count as off and not as an error.
  fs::create_directories(exeDir_ + "/vq_downloader.cfg");
  EXPECT_FALSE(IsAutoRun());
}

}  // namespace
