#include "install/LogUpload.h"

#include <zip.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "config/UrlKinds.h"
#include "download/CLibcurlTool.h"
#include "install/PackageFiles.h"
#include "logging/Logging.h"
#include "platform/Paths.h"
#include "platform/Resource.h"
#include "settings/Settings.h"
#include "telemetry/ReportPolicy.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStoredExtensions[] = {".Z",   ".zip", ".zoo", ".arc",
                                                  ".lzh", ".arj", ".gz",  ".tgz"};
constexpr int kDeflateLevel = 8;

// A ZIP archive without entries: only its end-of-central-directory record. libzip writes no file
// for an archive without entries, but the upload still wants one.
constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};

struct ArchiveEntry {
  std::string name;
  std::string data;
  std::time_t modified = 0;
};

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  text.remove_prefix(text.size() - end.size());
  for (size_t i = 0; i < end.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(text[i]) != lower(end[i])) return false;
  }
  return true;
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file's name as an entry name. A Linux file name may hold "\", which ZIP readers take for a
// folder separator; it becomes "_" so that every entry stays a plain file at the top.
std::string EntryName(std::string fileName) {
  for (char& c : fileName)
    if (c == '\\') c = '_';
  return fileName;
}

// The working folder (ends in "/"); nullopt when no safe folder could be made.
std::optional<std::string> WorkingFolder(const std::string& downloadUrl) {
  const std::string folder =
      StemWorkFolder(platform::TempPath(), PackageStemOfUrl(downloadUrl).value_or(""));
  if (folder.empty()) return std::nullopt;
  return folder;
}

// Copies the log and gives the copy the log's last-write time, as the system's file copy does.
bool CopyLog(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return false;
  const fs::file_time_type modified = fs::last_write_time(from, ec);
  if (!ec) fs::last_write_time(to, modified, ec);
  return true;
}

// The file's content and last-write time; nullopt when it cannot be read.
std::optional<ArchiveEntry> ReadEntry(const std::string& path, std::string name) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const fs::file_time_type modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  ArchiveEntry entry;
  entry.name = std::move(name);
  entry.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  const auto sys = std::chrono::file_clock::to_sys(modified);
  entry.modified = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
  return entry;
}

bool WriteEmptyArchive(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(kEmptyArchive, sizeof kEmptyArchive);
  out.close();
  return !out.fail();
}

// Writes the archive; false when it could not be created.
bool WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  for (const ArchiveEntry& entry : entries) {
    // libzip reads the buffers when the archive is closed; entries stay unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    if (source == nullptr) continue;
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      continue;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (IsStoredArchiveEntry(entry.name)) zip_set_file_compression(archive, at, ZIP_CM_STORE, 0);
    else zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, kDeflateLevel);
    zip_file_set_mtime(archive, at, entry.modified, 0);
  }
  if (zip_get_num_entries(archive, 0) == 0) {
    zip_discard(archive);
    return WriteEmptyArchive(path);
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return false;
  }
  return true;
}

std::string UploadName(const std::string& logName, const std::string& stamp) {
  const size_t underscore = logName.rfind('_');
  if (underscore == std::string::npos) return "";
  return logName.substr(0, underscore) + "_" + stamp + ".zip";
}

}  // namespace

bool IsStoredArchiveEntry(std::string_view name) {
  for (std::string_view extension : kStoredExtensions)
    if (EndsWithIgnoringCase(name, extension)) return true;
  return false;
}

int PackageAndUploadLogs(const std::string& logName, const std::string& catalogue,
                         const std::string& extraFile, const std::string& downloadUrl) {
  if (ReportsSilenced()) return -1;  // the archive exists only to be uploaded
  const std::optional<std::string> folder = WorkingFolder(downloadUrl);
  if (!folder) return -1;  // never written anywhere but a folder of ours
  const std::string copyPath = *folder + logName + "_copy.log";
  logging::FlushRepeats();  // the copy holds every line so far, counts of folded ones included
  const bool copied = CopyLog(*folder + logName, copyPath);

  const std::string stamp = logging::RunTimeStamp();
  const std::string archivePath = *folder + stamp + ".zip";
  std::vector<ArchiveEntry> entries;
  if (copied) {
    if (auto entry = ReadEntry(copyPath, EntryName(FileNameOf(logName))))
      entries.push_back(std::move(*entry));
  }
  if (!extraFile.empty()) {
    if (auto entry = ReadEntry(extraFile, EntryName(FileNameOf(extraFile))))
      entries.push_back(std::move(*entry));
  }
  if (!WriteArchive(archivePath, entries)) {
    VQ_LOG << " Log archive " << archivePath << " cannot be created";
    return -1;
  }

  std::error_code ec;
  if (!fs::exists(archivePath, ec)) return 0;
  CLibcurlTool tool;
  const int uploaded =
      tool.UploadProductLog(archivePath, UploadName(logName, stamp), settings::LogUploadProductId(),
                            platform::FileVersionText(platform::ExecutablePath()),
                            catalogue.empty() ? "default" : catalogue);
  if (uploaded == 0) {
    fs::remove(archivePath, ec);
    fs::remove(copyPath, ec);
  }
  return 0;
}
