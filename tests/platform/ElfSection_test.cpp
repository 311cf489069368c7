// Replacing the skin section of a real executable (PlatformTestHelper): the new content is read
// back, everything else keeps its bytes and alignment, and the copy still runs; hostile or
// unsuitable files are refused without writing anything.
#include "platform/ElfSection.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "PlatformTestSupport.h"
#include "platform/Resource.h"

namespace {

using namespace platform;
using platform_test::ReadFile;
using platform_test::RunProgram;
using platform_test::WriteFile;
using vqtest::Sandbox;
namespace fs = std::filesystem;

// The headers of an ELF file, read with this machine's structures (the tests run on the 64-bit
// little-endian systems the installer is built for).
struct Elf {
  Elf64_Ehdr header{};
  std::vector<Elf64_Phdr> segments;
  std::vector<Elf64_Shdr> sections;
  std::vector<std::string> names;

  // Index of the section named name; 0 when there is none.
  size_t Find(const std::string& name) const {
    for (size_t i = 1; i < names.size(); ++i)
      if (names[i] == name) return i;
    return 0;
  }
};

std::optional<Elf> ParseElf(const std::string& bytes) {
  Elf elf;
  if (bytes.size() < sizeof elf.header) return std::nullopt;
  std::memcpy(&elf.header, bytes.data(), sizeof elf.header);
  const Elf64_Ehdr& h = elf.header;
  if (h.e_shoff > bytes.size() || h.e_shnum * sizeof(Elf64_Shdr) > bytes.size() - h.e_shoff ||
      h.e_phoff > bytes.size() || h.e_phnum * sizeof(Elf64_Phdr) > bytes.size() - h.e_phoff)
    return std::nullopt;
  elf.sections.resize(h.e_shnum);
  std::memcpy(elf.sections.data(), bytes.data() + h.e_shoff, h.e_shnum * sizeof(Elf64_Shdr));
  elf.segments.resize(h.e_phnum);
  std::memcpy(elf.segments.data(), bytes.data() + h.e_phoff, h.e_phnum * sizeof(Elf64_Phdr));
  if (h.e_shstrndx >= h.e_shnum) return std::nullopt;
  const Elf64_Shdr& strtab = elf.sections[h.e_shstrndx];
  for (const Elf64_Shdr& s : elf.sections) {
    if (strtab.sh_offset + s.sh_name >= bytes.size()) return std::nullopt;
    elf.names.emplace_back(bytes.c_str() + strtab.sh_offset + s.sh_name);
  }
  return elf;
}

std::string Pattern(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 131 + seed);
  return out;
}

// value written little-endian over the bytes at offset.
std::string Patched(std::string bytes, size_t offset, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// output is input with the skin section's content replaced by content, laid out as
// ReplaceElfSection promises.
void ExpectReplaced(const std::string& input, const std::string& output,
                    const std::string& content) {
  const std::optional<Elf> before = ParseElf(input);
  const std::optional<Elf> after = ParseElf(output);
  ASSERT_TRUE(before);
  ASSERT_TRUE(after);
  const size_t skin = before->Find(kSkinSection);
  ASSERT_NE(skin, 0u);
  const Elf64_Shdr old = before->sections[skin];

  const int64_t shift = static_cast<int64_t>(after->header.e_shoff - before->header.e_shoff);
  const int64_t change = static_cast<int64_t>(content.size()) - static_cast<int64_t>(old.sh_size);
  EXPECT_GE(shift, change);
  EXPECT_LT(shift - change, 8);  // no more padding than the largest later alignment (8) needs
  EXPECT_EQ(after->header.e_shoff % 8, 0u);
  EXPECT_EQ(output.size(), input.size() + shift);

  // Everything before the section is unchanged but e_shoff; the content follows, then zeros.
  Elf64_Ehdr header = after->header;
  header.e_shoff = before->header.e_shoff;
  EXPECT_EQ(std::memcmp(&header, &before->header, sizeof header), 0);
  EXPECT_TRUE(output.compare(sizeof header, old.sh_offset - sizeof header, input, sizeof header,
                             old.sh_offset - sizeof header) == 0);
  EXPECT_TRUE(output.compare(old.sh_offset, content.size(), content) == 0);
  EXPECT_EQ(output.substr(old.sh_offset + content.size(), shift - change),
            std::string(shift - change, '\0'));

  // Every section header is the same but the moved offsets and the new size; every other
  // section has the same bytes and keeps its alignment.
  ASSERT_EQ(after->sections.size(), before->sections.size());
  EXPECT_EQ(after->names, before->names);
  for (size_t i = 0; i < before->sections.size(); ++i) {
    SCOPED_TRACE(before->names[i]);
    const Elf64_Shdr& was = before->sections[i];
    const Elf64_Shdr& got = after->sections[i];
    Elf64_Shdr expected = was;
    if (i == skin) expected.sh_size = content.size();
    else if (i != 0 && was.sh_offset >= old.sh_offset + old.sh_size) expected.sh_offset += shift;
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0);
    if (got.sh_addralign > 1) {
      EXPECT_EQ(got.sh_offset % got.sh_addralign, was.sh_offset % got.sh_addralign);
    }
    if (i == 0 || i == skin || got.sh_type == SHT_NOBITS) continue;
    EXPECT_TRUE(output.compare(got.sh_offset, got.sh_size, input, was.sh_offset, was.sh_size) == 0);
  }
}

TEST(ElfSection, ReplacesTheSkinAndKeepsEverythingElse) {
  Sandbox box;
  const std::string original = ReadFile(platform_test::HelperPath());
  const std::optional<Elf> parsed = ParseElf(original);
  ASSERT_TRUE(parsed);
  const size_t skin = parsed->Find(kSkinSection);
  ASSERT_NE(skin, 0u);
  // The section table and .symtab (8-byte aligned) follow the skin, so a change of size that is
  // not a multiple of 8 needs padding.
  ASSERT_GT(parsed->header.e_shoff, parsed->sections[skin].sh_offset);
  const size_t old_size = parsed->sections[skin].sh_size;

  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"grow", Pattern(300001, 7)},
      {"grow by less than the alignment", Pattern(old_size + 3, 11)},
      {"shrink", "tiny"},
      {"same size", Pattern(old_size, 13)},
      {"empty", ""},
      {"grow from nothing", Pattern(5000, 17)},
  };
  const std::string in_place = box.Path("in-place");
  fs::copy_file(platform_test::HelperPath(), in_place);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // From the built file to a new one, and over a copy that carries the previous case's content.
    const std::string copy = box.Path(std::string("copy-") + c.name);
    ASSERT_EQ(ReplaceElfSection(platform_test::HelperPath(), copy, kSkinSection, c.content), "");
    const std::string previous = ReadFile(in_place);
    ASSERT_EQ(ReplaceElfSection(in_place, in_place, kSkinSection, c.content), "");
    for (const auto& [input, output] : {std::pair{original, copy}, std::pair{previous, in_place}}) {
      SCOPED_TRACE(output);
      EXPECT_TRUE(ReadElfSection(output, kSkinSection) == c.content);
      ExpectReplaced(input, ReadFile(output), c.content);
      struct stat st, built;
      ASSERT_EQ(::stat(output.c_str(), &st), 0);
      ASSERT_EQ(::stat(platform_test::HelperPath().c_str(), &built), 0);
      EXPECT_EQ(st.st_mode & 0777, built.st_mode & 0777);
      EXPECT_EQ(RunProgram({output, "exit", "7"}), 7);
    }
    // The version note, in a loaded section before the skin, is still read.
    EXPECT_EQ(FileVersionNote(copy), FileVersionNote(platform_test::HelperPath()));
  }
}

TEST(ElfSection, RefusesUnsuitableFilesAndWritesNothing) {
  Sandbox box;
  const std::string elf = ReadFile(platform_test::HelperPath());
  const std::optional<Elf> parsed = ParseElf(elf);
  ASSERT_TRUE(parsed);
  const size_t skin = parsed->Find(kSkinSection);
  const size_t symtab = parsed->Find(".symtab");
  ASSERT_NE(skin, 0u);
  ASSERT_NE(symtab, 0u);
  const uint64_t skin_offset = parsed->sections[skin].sh_offset;
  auto section_field = [&](size_t index, size_t field) {
    return parsed->header.e_shoff + index * sizeof(Elf64_Shdr) + field;
  };
  size_t note = 0;
  while (note < parsed->segments.size() && parsed->segments[note].p_type != PT_NOTE) ++note;
  ASSERT_LT(note, parsed->segments.size());
  const uint64_t note_offset =
      parsed->header.e_phoff + note * sizeof(Elf64_Phdr) + offsetof(Elf64_Phdr, p_offset);

  struct Case {
    const char* name;
    std::string file;
    const char* section;
    const char* error;  // part of the expected message
  };
  const Case cases[] = {
      {"empty file", "", kSkinSection, "not an ELF file"},
      {"text", "just some text, not a program\n", kSkinSection, "not an ELF file"},
      {"header only", elf.substr(0, 64), kSkinSection, "section header table lies outside"},
      {"cut in half", elf.substr(0, elf.size() / 2), kSkinSection,
       "section header table lies outside"},
      {"cut inside the section table", elf.substr(0, elf.size() - 20), kSkinSection,
       "section header table lies outside"},
      {"32-bit", Patched(elf, EI_CLASS, ELFCLASS32, 1), kSkinSection, "32-bit"},
      {"big-endian", Patched(elf, EI_DATA, ELFDATA2MSB, 1), kSkinSection, "big-endian"},
      {"section table far away", Patched(elf, offsetof(Elf64_Ehdr, e_shoff), ~0ull, 8),
       kSkinSection, "section header table lies outside"},
      {"section count huge", Patched(elf, offsetof(Elf64_Ehdr, e_shnum), 0xfffe, 2), kSkinSection,
       "section header table lies outside"},
      {"no section name table", Patched(elf, offsetof(Elf64_Ehdr, e_shstrndx), SHN_UNDEF, 2),
       kSkinSection, "no section name table"},
      {"name table index out of range", Patched(elf, offsetof(Elf64_Ehdr, e_shstrndx), 0xfeff, 2),
       kSkinSection, "index out of range"},
      {"name past the table",
       Patched(elf, section_field(symtab, offsetof(Elf64_Shdr, sh_name)), 0xfffffff0, 4),
       kSkinSection, "lies outside the section name table"},
      {"section past the end",
       Patched(elf, section_field(symtab, offsetof(Elf64_Shdr, sh_offset)), elf.size() - 4, 8),
       kSkinSection, "(.symtab) lies outside the file"},
      {"section size overflows",
       Patched(elf, section_field(symtab, offsetof(Elf64_Shdr, sh_size)), ~0ull, 8), kSkinSection,
       "(.symtab) lies outside the file"},
      {"sections overlap",
       Patched(elf, section_field(symtab, offsetof(Elf64_Shdr, sh_offset)), skin_offset + 1, 8),
       kSkinSection, "overlaps section \".vqskin\""},
      {"section inside a segment", Patched(elf, note_offset, skin_offset, 8), kSkinSection,
       "which the loader maps"},
      {"two sections of that name",
       Patched(elf, section_field(symtab, offsetof(Elf64_Shdr, sh_name)),
               parsed->sections[skin].sh_name, 4),
       kSkinSection, "more than one section"},
      {"missing section", elf, ".vqskin2", "no section named \".vqskin2\""},
      {"prefix of a name", elf, ".vqski", "no section named"},
      {"loaded section", elf, ".text", "SHF_ALLOC"},
      {"section without content", elf, ".bss", "has no content"},
      {"the section names", elf, ".shstrtab", "holds the section names"},
  };
  const std::string input = box.Path("input");
  const std::string output = box.Path("output");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(input, c.file);
    const std::string error = ReplaceElfSection(input, output, c.section, "new content");
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(output));
    // In place: the file keeps its bytes.
    EXPECT_NE(ReplaceElfSection(input, input, c.section, "new content"), "");
    EXPECT_EQ(ReadFile(input), c.file);
  }

  EXPECT_NE(ReplaceElfSection(box.Path("missing"), output, kSkinSection, "x").find("cannot open"),
            std::string::npos);
  EXPECT_NE(ReplaceElfSection(box.Root(), output, kSkinSection, "x").find("not a regular file"),
            std::string::npos);
  const std::string unwritable = box.Path("no-such-folder/out");
  EXPECT_NE(ReplaceElfSection(platform_test::HelperPath(), unwritable, kSkinSection, "x")
                .find("cannot write"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(output));
  // No temporary file is left behind by any refused or failed write.
  for (const auto& entry : fs::directory_iterator(box.Root()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

}  // namespace
