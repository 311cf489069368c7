// Read access to a skin: a ZIP archive held in memory (libzip) or, for development, a folder on
// disk. Entry names are matched with "/" and "\" treated alike and without regard to case, so
// "skin\anima\1.png" and "skin/anima/1.png" name the same entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace kit {

class SkinArchive {
 public:
  // Takes a copy of the archive bytes. Returns null (and logs) when they are not a ZIP archive.
  static std::shared_ptr<SkinArchive> FromZipBytes(std::vector<uint8_t> bytes);
  // A folder whose files are the entries.
  static std::shared_ptr<SkinArchive> FromFolder(const std::filesystem::path& folder);

  ~SkinArchive();
  SkinArchive(const SkinArchive&) = delete;
  SkinArchive& operator=(const SkinArchive&) = delete;

  // The entry's bytes, or nothing when there is no such entry. Safe from any thread.
  std::optional<std::string> Read(std::string_view name) const;
  bool Contains(std::string_view name) const;
  // Entry names as stored (files only).
  std::vector<std::string> Names() const;

  // "skin\\a/B.png" -> "skin/a/b.png": the key used for lookups and for image cache names.
  static std::string NormalizeName(std::string_view name);

 private:
  SkinArchive() = default;
  zip* zip_ = nullptr;
  std::vector<uint8_t> bytes_;
  std::filesystem::path folder_;
  std::map<std::string, std::pair<int64_t, std::string>> index_;  // key -> (zip index, stored name)
  mutable std::mutex mutex_;
};

}  // namespace kit
