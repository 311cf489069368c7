// vqtool pack SKIN INSTALLER [OUT] as a real process, on copies of the platform tests' helper
// program (an executable that carries a ".vqskin" section), with the product skin: a folder is
// zipped the same way every time, a ZIP file is taken as it is, the result still runs, and
// refused runs (a skin the skin check refuses among them) write nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/SkinArchive.h"
#include "platform/Resource.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"
#include "tests/tools/VqtoolRun.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vqtest::ReadFile;
using vqtest::WriteFile;

int RunHelper(const std::string& program, const std::string& code) {
  std::vector<std::string> argv = {program, "exit", code};
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Entry names of a ZIP archive in the order they are stored.
std::vector<std::string> StoredNames(const std::string& bytes) {
  std::vector<std::string> names;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (archive == nullptr) {
    if (source != nullptr) zip_source_free(source);
    return names;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
    names.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
  zip_discard(archive);
  return names;
}

uint32_t Le(const std::string& bytes, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

// The DOS date and time (date << 16 | time) of every entry of the archive's central directory.
std::vector<uint32_t> StoredDates(const std::string& bytes) {
  std::vector<uint32_t> dates;
  const size_t end = bytes.rfind("PK\x05\x06");  // end of central directory, no comment
  if (end == std::string::npos || end + 22 > bytes.size()) return dates;
  size_t at = Le(bytes, end + 16, 4);
  for (uint32_t n = Le(bytes, end + 10, 2); n > 0; --n) {
    if (at + 46 > bytes.size() || Le(bytes, at, 4) != 0x02014b50) return {};
    dates.push_back(Le(bytes, at + 14, 2) << 16 | Le(bytes, at + 12, 2));
    at += 46 + Le(bytes, at + 28, 2) + Le(bytes, at + 30, 2) + Le(bytes, at + 32, 2);
  }
  return dates;
}

class VqtoolPack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::copy_file(VQ_PLATFORM_HELPER, installer_));
    // The product skin, as another product's maker would start from it (vqtool skin-init).
    fs::copy(VQ_PRODUCT_SKIN_STAGE, skin_, fs::copy_options::recursive);
    // Beside what the installer reads, a maker's skin folder holds what it never reads: the
    // picture style and logo, the translator's guide, notes, build files, hidden files.
    const std::vector<std::string> extras = {"draw/logo.png",    "notes.txt", "CMakeLists.txt",
                                             "skin/README.md",   ".git/HEAD", "skin/.hidden.png",
                                             "skin/.cache/a.png"};
    for (const std::string& extra : extras) {
      fs::create_directories(fs::path(skin_ + "/" + extra).parent_path());
      WriteFile(skin_ + "/" + extra, "not for the installer");
    }
    std::vector<std::string> unread = {"draw/style.txt", "language/README.md"};
    unread.insert(unread.end(), extras.begin(), extras.end());
    for (const auto& e : fs::recursive_directory_iterator(skin_)) {
      if (!e.is_regular_file()) continue;
      const std::string name = fs::relative(e.path(), skin_).generic_string();
      if (std::find(unread.begin(), unread.end(), name) != unread.end()) continue;
      files_.emplace_back(name, ReadFile(e.path().string()));
    }
    std::sort(files_.begin(), files_.end());
    ASSERT_GT(files_.size(), 100u);
  }

  vqtest::Sandbox box_;
  const std::string installer_ = box_.Path("installer");
  const std::string skin_ = box_.Path("skin");
  // What the installer reads (layouts, language files, configuration, fonts.conf, pictures):
  // entry name, content; byte order.
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(VqtoolPack, FolderSkinIsZippedIntoTheInstaller) {
  const std::string out = box_.Path("out");
  const ToolRun run = Vqtool(box_, {"pack", skin_, installer_, out});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const auto section = platform::ReadElfSection(out, platform::kSkinSection);
  ASSERT_TRUE(section);
  EXPECT_EQ(run.out, "wrote " + out + " with a skin archive of " + std::to_string(section->size()) +
                         " bytes\n");
  // Entries are the relative paths with "/", in byte order, each with its file's bytes: only the
  // files the installer reads.
  std::vector<std::string> names;
  for (const auto& [name, content] : files_) names.push_back(name);
  EXPECT_EQ(StoredNames(*section), names);
  // Every entry is dated 1980-01-01 00:00:00, whatever the files' times or the time of packing.
  EXPECT_EQ(StoredDates(*section), std::vector<uint32_t>(files_.size(), (1u << 5 | 1u) << 16));
  const auto archive =
      kit::SkinArchive::FromZipBytes(std::vector<uint8_t>(section->begin(), section->end()));
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, content] : files_) EXPECT_EQ(archive->Read(name), content) << name;

  // The installer itself is untouched; the new one keeps its permissions and still runs.
  EXPECT_TRUE(ReadFile(installer_) == ReadFile(VQ_PLATFORM_HELPER));
  struct stat st, built;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  ASSERT_EQ(::stat(VQ_PLATFORM_HELPER, &built), 0);
  EXPECT_EQ(st.st_mode & 0777, built.st_mode & 0777);
  EXPECT_EQ(RunHelper(out, "7"), 7);

  // The same folder, written again later and named with a trailing "/", gives the same bytes.
  for (const auto& [name, content] : files_) {
    fs::last_write_time(skin_ + "/" + name,
                        fs::last_write_time(skin_ + "/" + name) - std::chrono::hours(30));
  }
  const std::string again = box_.Path("again");
  ASSERT_EQ(Vqtool(box_, {"pack", skin_ + "/", installer_, again}).exitCode, 0);
  EXPECT_TRUE(ReadFile(again) == ReadFile(out));
}

TEST_F(VqtoolPack, ZipSkinIsTakenAsItIsInPlace) {
  // The archive made of the folder, kept as a ZIP file (the installer carries another one).
  ASSERT_EQ(Vqtool(box_, {"pack", skin_, installer_, box_.Path("first")}).exitCode, 0);
  const std::string zip =
      platform::ReadElfSection(box_.Path("first"), platform::kSkinSection).value_or("");
  ASSERT_FALSE(zip.empty());
  ASSERT_NE(platform::ReadElfSection(installer_, platform::kSkinSection), zip);
  const std::string zipFile = box_.Path("other.zip");
  WriteFile(zipFile, zip);
  const ToolRun run = Vqtool(box_, {"pack", zipFile, installer_});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "wrote " + installer_ + " with a skin archive of " +
                         std::to_string(zip.size()) + " bytes\n");
  EXPECT_TRUE(platform::ReadElfSection(installer_, platform::kSkinSection) == zip);
  EXPECT_EQ(RunHelper(installer_, "9"), 9);
  // The archive as it came: the same file as packing the folder into a new one.
  EXPECT_TRUE(ReadFile(installer_) == ReadFile(box_.Path("first")));
}

TEST_F(VqtoolPack, RefusedRunsWriteNothing) {
  const std::string out = box_.Path("out");
  const std::string notZip = box_.Path("notes.txt");
  WriteFile(notZip, "not an archive\n");
  fs::create_directories(box_.Path("empty-skin"));
  WriteFile(box_.Path("notes-only/README.md"), "a skin to come\n");
  fs::create_directories(box_.Path("notes-only/draw"));
  WriteFile(box_.Path("notes-only/draw/style.txt"), "accent = #112233\n");
  // A translation that lost its progress placeholder.
  fs::copy(skin_, box_.Path("broken-skin"), fs::copy_options::recursive);
  const std::string german = box_.Path("broken-skin/language/language_german.xml");
  std::string text = ReadFile(german);
  text.replace(text.find("%0.f%%"), 6, "%");
  WriteFile(german, text);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string error;  // part of standard error
  };
  const Case cases[] = {
      {"no arguments", {"pack"}, 2, "usage: vqtool pack"},
      {"no installer", {"pack", skin_}, 2, "usage: vqtool pack"},
      {"too many", {"pack", skin_, installer_, out, "more"}, 2, "usage: vqtool pack"},
      {"missing installer", {"pack", skin_, box_.Path("missing"), out}, 1, box_.Path("missing")},
      {"installer is not ELF", {"pack", skin_, notZip, out}, 1, "not an ELF file"},
      {"installer without a skin section",
       {"pack", skin_, VQTOOL_PATH, out},
       1,
       "no section named \".vqskin\""},
      {"missing skin", {"pack", box_.Path("nothing"), installer_, out}, 1, box_.Path("nothing")},
      {"skin not a ZIP", {"pack", notZip, installer_, out}, 1, "not a ZIP archive"},
      {"skin folder without files",
       {"pack", box_.Path("empty-skin"), installer_, out},
       1,
       "holds no file the installer reads"},
      {"skin folder without a file the installer reads",
       {"pack", box_.Path("notes-only"), installer_, out},
       1,
       "holds no file the installer reads"},
      {"output folder missing",
       {"pack", skin_, installer_, box_.Path("none/out")},
       1,
       "cannot write"},
      {"skin the skin check refuses",
       {"pack", box_.Path("broken-skin"), installer_, out},
       1,
       "language/language_german.xml:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Vqtool(box_, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(box_.Path("none")));
  }
  EXPECT_TRUE(ReadFile(installer_) == ReadFile(VQ_PLATFORM_HELPER));
}

}  // namespace
