// Data embedded in our executable after linking, as named ELF sections (added with objcopy at
// build time, see cmake/Embed.cmake; a built installer's skin is replaced with
// ReplaceElfSection, ElfSection.h): the skin archive and the file version.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/SystemInfo.h"  // FileVersionNote

namespace platform {

// Section holding the skin ZIP archive.
inline constexpr char kSkinSection[] = ".vqskin";
// Section holding the file version: major, minor, build, revision as little-endian uint16.
inline constexpr char kVersionSection[] = ".vq.version";

// Content of the named section of an ELF file (32/64-bit, either byte order); "" for a section
// without file content (SHT_NOBITS); nullopt when the file cannot be read, is not ELF, is
// malformed or has no such section. Safe on hostile files: every offset is checked.
std::optional<std::string> ReadElfSection(const std::string& path, const std::string& section);

// The skin archive: the section ".vqskin" of ExecutablePath(), "" when absent.
// $VQ_SKIN_ARCHIVE names a ZIP file to use instead (tests, development runs).
std::string SkinArchiveBytes();

// "%d.%d.%d.%d" of FileVersionNote(path); "" for files without one.
std::string FileVersionText(const std::string& path);

}  // namespace platform
