/*
 * Gives ZIP archives and folders the same lookup by building an index from normalised name to
 * entry number and stored name. The two factories fill the index and nothing changes it
 * afterwards, so Contains and Names need no lock. Read finds the entry there, then loads the file
 * from disk or unpacks it through the shared libzip handle, which the mutex guards.
 */
#include "kit/SkinArchive.h"

#include <zip.h>

#include <fstream>
#include <sstream>

#include "kit/Attributes.h"
#include "logging/Logging.h"

namespace kit {

// Two passes: the first unifies separators, the second removes "." segments. "\Skin\.\A//b.PNG"
// becomes "Skin/./A/b.PNG", then "Skin/A/b.PNG", and finally "skin/a/b.png".
std::string SkinArchive::NormalizeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '\\') c = '/';
    if (c == '/' && (out.empty() || out.back() == '/'))
      continue;  // no leading or doubled separators
    out.push_back(c);
  }
  // Drop "./" segments.
  std::string cleaned;
  size_t start = 0;
  // The last segment has no separator after it; its end is taken as the string's end, and start
  // then passes size() and stops the loop.
  while (start <= out.size()) {
    size_t slash = out.find('/', start);
    if (slash == std::string::npos) slash = out.size();
    std::string_view seg(out.data() + start, slash - start);
    if (seg != "." && !seg.empty()) {
      if (!cleaned.empty()) cleaned.push_back('/');
      cleaned.append(seg);
    }
    start = slash + 1;
  }
  return attr::ToLower(cleaned);
}

std::shared_ptr<SkinArchive> SkinArchive::FromZipBytes(std::vector<uint8_t> bytes) {
  std::shared_ptr<SkinArchive> a(new SkinArchive());
  // libzip reads straight from this buffer and, with the free flag at 0, does not own it, so the
  // bytes must live as long as the handle.
  a->bytes_ = std::move(bytes);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(a->bytes_.data(), a->bytes_.size(), 0, &err);
  if (src == nullptr) {
    VQ_LOG << " Skin archive: cannot read buffer: " << zip_error_strerror(&err);
    zip_error_fini(&err);
    return nullptr;
  }
  a->zip_ = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (a->zip_ == nullptr) {
    VQ_LOG << " Skin archive: not a ZIP archive (" << a->bytes_.size()
           << " bytes): " << zip_error_strerror(&err);
    // The handle takes over the source only when opening succeeds; after a failure it must be
    // freed here.
    zip_source_free(src);
    zip_error_fini(&err);
    return nullptr;
  }
  zip_error_fini(&err);
  zip_int64_t n = zip_get_num_entries(a->zip_, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(a->zip_, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) continue;
    std::string stored(name);
    if (!stored.empty() && (stored.back() == '/' || stored.back() == '\\')) continue;
    // emplace keeps the first entry when two names normalise alike, such as "A.png" and "a.png".
    a->index_.emplace(NormalizeName(stored), std::make_pair(static_cast<int64_t>(i), stored));
  }
  return a;
}

// The names are a snapshot taken now, while contents are read from disk at each Read.
std::shared_ptr<SkinArchive> SkinArchive::FromFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    VQ_LOG << " Skin folder not found: " << folder.string();
    return nullptr;
  }
  std::shared_ptr<SkinArchive> a(new SkinArchive());
  a->folder_ = folder;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string rel = std::filesystem::relative(it->path(), folder, ec).generic_string();
    // The number -1 is a filler; Read uses the stored name, whose original case matters on a
    // case-sensitive disk.
    a->index_.emplace(NormalizeName(rel), std::make_pair(int64_t{-1}, rel));
  }
  return a;
}

SkinArchive::~SkinArchive() {
  // Runs while bytes_ still exists, since members are destroyed after this body; discarding closes
  // without writing anything.
  if (zip_ != nullptr) zip_discard(zip_);
}

bool SkinArchive::Contains(std::string_view name) const {
  return index_.count(NormalizeName(name)) != 0;
}

// The order is that of the normalised keys, not of the archive.
std::vector<std::string> SkinArchive::Names() const {
  std::vector<std::string> out;
  for (const auto& [key, entry] : index_) out.push_back(entry.second);
  return out;
}

std::optional<std::string> SkinArchive::Read(std::string_view name) const {
  auto it = index_.find(NormalizeName(name));
  if (it == index_.end()) return std::nullopt;
  if (zip_ == nullptr) {
    std::ifstream in(folder_ / it->second.second, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A libzip handle must not be used by two threads at once, so the lock covers everything from
  // the size query to the close.
  std::lock_guard<std::mutex> lock(mutex_);
  zip_stat_t st;
  zip_stat_init(&st);
  auto index = static_cast<zip_uint64_t>(it->second.first);
  if (zip_stat_index(zip_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  // Entries of a skin are small; refuse absurd sizes rather than allocating them.
  constexpr zip_uint64_t kMaxEntry = 64u * 1024u * 1024u;
  if (st.size > kMaxEntry) {
    VQ_LOG << " Skin archive: entry too large: " << it->second.second;
    return std::nullopt;
  }
  zip_file_t* f = zip_fopen_index(zip_, index, 0);
  if (f == nullptr) {
    VQ_LOG << " Skin archive: cannot open entry " << it->second.second << ": "
           << zip_strerror(zip_);
    return std::nullopt;
  }
  std::string data(static_cast<size_t>(st.size), '\0');
  // An empty entry skips the read and yields an empty string, which differs from the "no entry"
  // result.
  zip_int64_t got = data.empty() ? 0 : zip_fread(f, data.data(), data.size());
  zip_fclose(f);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
    VQ_LOG << " Skin archive: damaged entry " << it->second.second;
    return std::nullopt;
  }
  return data;
}

}  // namespace kit
