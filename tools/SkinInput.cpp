#include "SkinInput.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace vqtool {

namespace {

namespace fs = std::filesystem;

// The installer reads at most this much of a skin archive given in place of its own.
constexpr uintmax_t kMaxSkinBytes = uintmax_t{256} << 20;
// Every entry's date: 1980-01-01 00:00:00, the first the ZIP format can store.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream data;
  // An empty file inserts nothing and sets failbit on data, not on in, so it still yields an empty
  // string rather than nullopt.
  data << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return data.str();
}

// The regular files below folder that the installer reads (symbolic links followed to files)
// by their path relative to it with "/" separators, in byte order.
std::vector<std::pair<std::string, fs::path>> FolderFiles(const fs::path& folder,
                                                          std::string* error) {
  std::vector<std::pair<std::string, fs::path>> files;
  // "skin/" and "skin" list the same names.
  fs::path base = folder.lexically_normal();
  if (!base.has_filename() && base.has_parent_path() && base != base.root_path())
    base = base.parent_path();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc)) continue;
    std::string name = it->path().lexically_relative(base).generic_string();
    if (IsInstallerSkinEntry(name)) files.emplace_back(std::move(name), it->path());
  }
  if (ec) *error = "cannot list " + folder.string() + ": " + ec.message();
  std::sort(files.begin(), files.end());
  return files;
}

// The ZIP archive (deflated entries) of the folder's files, or nothing with *error set.
std::optional<std::string> ZipFolder(const fs::path& folder, std::string* error) {
  const auto files = FolderFiles(folder, error);
  if (!error->empty()) return std::nullopt;
  if (files.empty()) {
    *error = folder.string() + ": the folder holds no file the installer reads";
    return std::nullopt;
  }
  uintmax_t total = 0;
  std::vector<std::string> contents;  // kept until the archive is written: libzip reads them then
  contents.reserve(files.size());
  for (const auto& [name, path] : files) {
    std::optional<std::string> data = ReadFile(path);
    if (!data) {
      *error = "cannot read " + path.string();
      return std::nullopt;
    }
    total += data->size();
    if (total > kMaxSkinBytes) {
      *error = folder.string() + ": the skin is larger than 256 MiB";
      return std::nullopt;
    }
    contents.push_back(std::move(*data));
  }

  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &zerr);
  zip_t* archive = buffer != nullptr ? zip_open_from_source(buffer, ZIP_TRUNCATE, &zerr) : nullptr;
  if (archive == nullptr) {
    *error = std::string("cannot create a ZIP archive: ") + zip_error_strerror(&zerr);
    if (buffer != nullptr) zip_source_free(buffer);
    zip_error_fini(&zerr);
    return std::nullopt;
  }
  zip_error_fini(&zerr);
  zip_source_keep(buffer);  // the written archive stays in it after zip_close

  bool ok = true;
  for (size_t i = 0; ok && i < files.size(); ++i) {
    zip_source_t* entry = zip_source_buffer(archive, contents[i].data(), contents[i].size(), 0);
    const zip_int64_t index =
        entry != nullptr ? zip_file_add(archive, files[i].first.c_str(), entry, ZIP_FL_ENC_UTF_8)
                         : -1;
    if (index < 0) {
      if (entry != nullptr) zip_source_free(entry);
      ok = false;
      break;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    ok = zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 9) == 0 &&
         zip_file_set_dostime(archive, at, kDosTime, kDosDate, 0) == 0 &&
         zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, 0100644u << 16) == 0;
  }
  if (!ok || zip_close(archive) != 0) {
    *error = std::string("cannot create a ZIP archive: ") + zip_strerror(archive);
    zip_discard(archive);
    zip_source_free(buffer);
    return std::nullopt;
  }

  std::string bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 &&
      zip_source_open(buffer) == 0) {
    bytes.resize(static_cast<size_t>(st.size));
    const zip_int64_t got = zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) bytes.clear();
  }
  zip_source_free(buffer);
  if (bytes.empty()) {
    *error = "cannot read back the ZIP archive made of " + folder.string();
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

bool IsInstallerSkinEntry(std::string_view path) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.starts_with("draw/") || lower.starts_with(".") || lower.find("/.") != std::string::npos)
    return false;
  if (lower == "fonts.conf") return true;
  for (std::string_view ext : {".xml", ".png", ".jpg", ".jpeg", ".gif", ".bmp", ".ico"}) {
    if (lower.ends_with(ext)) return true;
  }
  return false;
}

std::optional<std::string> SkinArchiveBytes(const std::string& skin, std::string* error) {
  std::error_code ec;
  if (fs::is_directory(skin, ec)) return ZipFolder(skin, error);
  if (!fs::is_regular_file(skin, ec)) {
    *error = "cannot read " + skin + ": no such file or folder";
    return std::nullopt;
  }
  // If the size cannot be read, file_size returns the largest uintmax_t, so the file is refused
  // here as well.
  if (fs::file_size(skin, ec) > kMaxSkinBytes) {
    *error = skin + ": the skin is larger than 256 MiB";
    return std::nullopt;
  }
  std::optional<std::string> bytes = ReadFile(skin);
  if (!bytes) *error = "cannot read " + skin;
  return bytes;
}

}  // namespace vqtool
