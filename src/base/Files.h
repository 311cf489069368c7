// Files and file names: the atomic rewrite of a file, the PATH search for a program, and the
// escaping that turns any text into one safe file name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/Hex.h"

namespace base {

struct AtomicWriteOptions {
  // fsync the new file before the rename and its folder after it, so the new content also
  // survives a power cut, not only a crash of the program.
  bool sync = false;
  // Permissions of the new file, whatever the umask; unset: 0666 less the umask.
  std::optional<mode_t> mode;
};

// Replaces the content of path so that readers only ever see the old or the new content: the
// data goes to a temporary file in the same folder ("<path>.tmp.<pid>.<n>"), which is then
// renamed over path. The temporary is created exclusively and never through a symbolic link.
// Returns false, and leaves path as it was and no temporary behind, when any step fails; an
// empty path (or one ending in "/") is refused before anything is touched.
bool WriteFileAtomically(const std::string& path, std::string_view data,
                         const AtomicWriteOptions& options = {});
// The same with the content written by `write`, piece by piece, so a long content need not be
// held in memory: it gets the temporary file's descriptor, open for writing, and returns false
// when it could not write everything (the old content then stays).
bool WriteFileAtomically(const std::string& path, const std::function<bool(int fd)>& write,
                         const AtomicWriteOptions& options = {});
// Writes all of data to fd, going on after short writes; false on an error.
bool WriteAll(int fd, std::string_view data);

// The program name looked up the way execvp does: the folders of pathList (":"-separated; an
// empty entry is the current folder; an empty list is "/usr/local/bin:/usr/bin:/bin") in order,
// the first regular file there that may be executed. A name that holds a "/" is returned as it
// is. "" when nothing is found.
std::string FindInPath(const std::string& name, const std::string& pathList);

// name with every byte outside [A-Za-z0-9._-] written as "%XX", so distinct names never share
// a file and no name can reach another folder.
std::string EscapeFileName(std::string_view name, HexCase letters);

// Outside text (a service's answer) made fit to be part of one file name: "/", "\\" and every
// control character (below 0x20, and 0x7F) become "_", and the text is cut to at most maxBytes
// bytes, never inside a UTF-8 character. Another part must still give the name its form (a
// part "." or ".." stays as it is).
std::string FileNamePart(std::string_view text, size_t maxBytes);

}  // namespace base
