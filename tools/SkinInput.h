// A skin given on the command line: a folder or a ZIP file, as the archive bytes an installer
// carries. A folder is zipped here: entries are the paths below it with "/", in byte order,
// with a fixed date and mode, so the same folder always gives the same archive.
#pragma once

#include <optional>
#include <string>

namespace vqtool {

// The skin archive's bytes from a folder or a ZIP file (taken as it is), or nothing with
// *error set. A ZIP file is not checked here.
std::optional<std::string> SkinArchiveBytes(const std::string& skin, std::string* error);

}  // namespace vqtool
