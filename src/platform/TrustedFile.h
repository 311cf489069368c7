// Small files the program reads from folders it did not make: beside the executable and in the
// current folder (switches, a proxy, a marker). An installer is often started from a folder that
// others can write (a download folder, /tmp); a file planted there must not switch modes or
// route reports. Such a file counts only when nobody but us or root can have written it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

struct TrustedRead {
  std::optional<std::string> content;  // the file's bytes (at most maxBytes) when it counts
  std::string refused;                 // why an existing file does not count; "" otherwise
};

// Reads the file at path when it and its folder belong to us or root and neither its group nor
// other users can write either: the folder is opened and checked first, then the file is opened
// in it without following a symbolic link, checked and read on the same descriptor, so nothing
// can be swapped in between. Only a regular file counts. Both members are empty when the file
// is absent; a file longer than maxBytes gives its first maxBytes bytes.
TrustedRead ReadTrustedFile(const std::string& path, size_t max_bytes);

}  // namespace platform
