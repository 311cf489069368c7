// Rewriting one named section of an ELF file in place of objcopy: how a built installer gets
// another skin archive (".vqskin", see Resource.h) on a machine without binutils.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes a copy of the ELF file at input to output with the content of its section named
// section replaced by content. Returns "" on success, else one line saying what is wrong (with
// the file's path), and then output is left as it was.
//
// Only 64-bit little-endian files are handled. The section must exist once, have file content
// (not SHT_NOBITS), not be loaded (no SHF_ALLOC) and lie after every program header's file bytes
// and the program header table, since those are not moved. The new file is the bytes before the
// section, the new content, zero bytes of padding, then the rest of the file. The padding makes
// the shift a multiple of every later section's sh_addralign and of 8 when the section header
// table moves, so everything after keeps its alignment. The sh_offset of every later section and
// e_shoff move by that shift and the section's sh_size becomes content.size(); nothing else
// changes. Every offset and size read from the file is checked against the file first.
//
// The output is replaced atomically (a temporary file in its folder, then a rename) and gets the
// input's permission bits; output may be input.
std::string ReplaceElfSection(const std::string& input, const std::string& output,
                              const std::string& section, std::string_view content);

}  // namespace platform
