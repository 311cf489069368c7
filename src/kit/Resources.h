// Where windows find their skins: ZIP archives registered by resource id (the bytes come from the
// executable), or a folder on disk for development. A "fonts.conf" at the top of a registered
// archive is loaded as fontconfig configuration (face aliases) before any text is drawn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace kit {

class SkinArchive;

class Resources {
 public:
  // Registers ZIP bytes under an id (replacing an earlier one). False when they are no archive.
  static bool RegisterZip(int id, std::vector<uint8_t> bytes);
  static std::shared_ptr<const SkinArchive> Zip(int id);
  // The folder that skins of ResourceType::File live in (their skin folder is below it).
  static void SetFileRoot(const std::filesystem::path& root);
  static std::filesystem::path FileRoot();
  static void Clear();
};

}  // namespace kit
