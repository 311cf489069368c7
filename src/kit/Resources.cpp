/*
 * Holds the process-wide table of skin archives and the development folder, both behind one mutex,
 * so windows can look them up by id or path while others register.
 */
#include "kit/Resources.h"

#include <map>
#include <mutex>

#include "kit/Fonts.h"
#include "kit/SkinArchive.h"

namespace kit {
namespace {

struct Store {
  std::mutex mutex;
  std::map<int, std::shared_ptr<const SkinArchive>> zips;
  std::filesystem::path root;
};

Store& S() {
  static Store s;
  return s;
}

}  // namespace

bool Resources::RegisterZip(int id, std::vector<uint8_t> bytes) {
  auto archive = SkinArchive::FromZipBytes(std::move(bytes));
  if (!archive) return false;
  // Runs before the lock is taken, so the mutex guards only the table and the path.
  if (auto conf = archive->Read("fonts.conf")) FontSystem::LoadFontConfig(*conf);
  std::lock_guard<std::mutex> lock(S().mutex);
  S().zips[id] = std::move(archive);
  return true;
}

// The returned pointer keeps its archive alive after Clear or a new registration under the same
// id.
std::shared_ptr<const SkinArchive> Resources::Zip(int id) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().zips.find(id);
  return it == S().zips.end() ? nullptr : it->second;
}

void Resources::SetFileRoot(const std::filesystem::path& root) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().root = root;
}

std::filesystem::path Resources::FileRoot() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().root;
}

// The file root stays set.
void Resources::Clear() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().zips.clear();
}

}  // namespace kit
