#include "platform/Resource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "PlatformTestSupport.h"

namespace {

using namespace platform;
using platform_test::RunProgram;
using vqtest::Sandbox;
namespace fs = std::filesystem;

TEST(Resource, BuildEmbedsSkinAndVersion) {
  Sandbox box;
  const std::string helper = platform_test::HelperPath();
  const std::string skin = platform_test::ReadFile(VQ_FIXTURE_SKIN);
  ASSERT_FALSE(skin.empty());
  EXPECT_EQ(ReadElfSection(helper, kSkinSection), skin);
  // The macro expands to four numbers separated by commas, which fill the array; the text form
  // below joins the same four with dots.
  const std::array<uint16_t, 4> expected = {VQ_TEST_VERSION_PARTS};
  EXPECT_EQ(FileVersionNote(helper), expected);
  EXPECT_EQ(FileVersionText(helper),
            std::to_string(expected[0]) + "." + std::to_string(expected[1]) + "." +
                std::to_string(expected[2]) + "." + std::to_string(expected[3]));
  // Ordinary sections are found too; absent ones are not.
  auto text = ReadElfSection(helper, ".text");
  ASSERT_TRUE(text);
  EXPECT_GT(text->size(), 0u);
  EXPECT_EQ(ReadElfSection(helper, ".bss"), "");  // no file content
  // One name is longer than the real section name and the next is shorter, so a comparison by
  // prefix in either direction would be caught.
  EXPECT_FALSE(ReadElfSection(helper, ".vqskin2"));
  EXPECT_FALSE(ReadElfSection(helper, ".vqski"));
  EXPECT_FALSE(ReadElfSection(helper, ""));
}

TEST(Resource, SkinOfTheRunningExecutable) {
  Sandbox box;
  ::setenv("VQ_EXE_PATH", platform_test::HelperPath().c_str(), 1);
  // Both sources are set from here on: the archive named by VQ_SKIN_ARCHIVE must win over the skin
  // inside the executable that VQ_EXE_PATH names.
  EXPECT_EQ(SkinArchiveBytes(), platform_test::ReadFile(VQ_FIXTURE_SKIN));
  ::setenv("VQ_SKIN_ARCHIVE", box.Path("other.zip").c_str(), 1);
  platform_test::WriteFile(box.Path("other.zip"), "PK\x03\x04 other");
  EXPECT_EQ(SkinArchiveBytes(), "PK\x03\x04 other");
  ::unsetenv("VQ_SKIN_ARCHIVE");
  ::unsetenv("VQ_EXE_PATH");
  // The test program itself carries no skin.
  EXPECT_EQ(SkinArchiveBytes(), "");
  EXPECT_FALSE(FileVersionNote("/proc/self/exe"));
  EXPECT_EQ(FileVersionText("/proc/self/exe"), "");
}

// objcopy, as the build uses it, replaces and removes the skin section; the program still runs.
TEST(Resource, RestampWithObjcopy) {
  Sandbox box;
  // Works on a copy because the helper itself is shared with the other tests.
  const std::string copy = box.Path("installer");
  fs::copy_file(platform_test::HelperPath(), copy);
  ::chmod(copy.c_str(), 0755);
  std::string bigger(300000, '\0');
  // 131 is odd, so every run of 256 bytes goes through all byte values, NUL included. Content
  // handled as a C string or as text would come back changed.
  for (size_t i = 0; i < bigger.size(); ++i) bigger[i] = static_cast<char>(i * 131 + 7);
  platform_test::WriteFile(box.Path("new.zip"), bigger);

  ASSERT_EQ(
      RunProgram({VQ_OBJCOPY_PATH, "--update-section", ".vqskin=" + box.Path("new.zip"), copy}), 0);
  EXPECT_EQ(ReadElfSection(copy, kSkinSection), bigger);
  // Running the copy shows that objcopy moved nothing the loader needs, which reading the section
  // alone would not tell.
  EXPECT_EQ(RunProgram({copy, "exit", "7"}), 7);

  platform_test::WriteFile(box.Path("small.zip"), "tiny");
  ASSERT_EQ(RunProgram({VQ_OBJCOPY_PATH, "--remove-section=.vqskin", "--add-section",
                        ".vqskin=" + box.Path("small.zip"), "--set-section-flags",
                        ".vqskin=noload,readonly", copy}),
            0);
  EXPECT_EQ(ReadElfSection(copy, kSkinSection), "tiny");
  // Restamping the skin must leave the version note as it was.
  EXPECT_EQ(FileVersionNote(copy), FileVersionNote(platform_test::HelperPath()));
  EXPECT_EQ(RunProgram({copy, "exit", "9"}), 9);

  ASSERT_EQ(RunProgram({VQ_OBJCOPY_PATH, "--remove-section=.vqskin", copy}), 0);
  EXPECT_FALSE(ReadElfSection(copy, kSkinSection));
  ::setenv("VQ_EXE_PATH", copy.c_str(), 1);
  EXPECT_EQ(SkinArchiveBytes(), "");
}

TEST(Resource, HostileFilesAreRefused) {
  Sandbox box;
  const std::string elf = platform_test::ReadFile(platform_test::HelperPath());
  ASSERT_GT(elf.size(), 4096u);
  auto patched = [&](size_t offset, const std::string& bytes) {
    std::string copy = elf;
    copy.replace(offset, bytes.size(), bytes);
    return copy;
  };
  const std::string ff8(8, '\xff');
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "just some text, not an executable\n"},
      {"magic only",
       "\x7f"
       "ELF"},
      {"header only", elf.substr(0, 64)},
      {"cut before the section table", elf.substr(0, elf.size() / 2)},
      {"cut inside the section table", elf.substr(0, elf.size() - 20)},
      {"section table offset far away", patched(0x28, ff8)},
      {"section count huge", patched(0x3C, std::string("\xff\xfe", 2))},
      {"string table index out of range", patched(0x3E, std::string("\xfe\xff", 2))},
      {"bad class", patched(4, std::string("\x07", 1))},
  };
  for (const auto& [name, content] : cases) {
    const std::string file = box.Path("hostile");
    platform_test::WriteFile(file, content);
    EXPECT_FALSE(ReadElfSection(file, kSkinSection)) << name;
    EXPECT_FALSE(FileVersionNote(file)) << name;
  }
  EXPECT_FALSE(ReadElfSection(box.Path("missing"), kSkinSection));
  EXPECT_FALSE(ReadElfSection(box.Root(), kSkinSection));  // a folder
}

}  // namespace
