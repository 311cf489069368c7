// The registry store: a small file-backed stand-in for the parts of the Windows registry the
// installer uses.
//
// On-disk format
// --------------
// Each root (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER) is one folder (RegistryRootDir) holding:
//   store.vqreg   the data, a UTF-8 text file of lines ending in "\n";
//   store.lock    an empty file; writers hold flock(LOCK_EX) on it while they read, change and
//                 replace store.vqreg.
// store.vqreg lines are made of fields separated by one TAB. Inside a field the bytes "%",
// TAB, LF, CR and NUL are written as "%25", "%09", "%0A", "%0D" and "%00"; every other byte is
// itself (so the "\\" of key paths stays readable).
//   VQREG<TAB>1                              first line: magic and format version
//   K<TAB><key path>                         starts a key; the path is its segments joined by
//                                            "\\" with the case of its first creation; the
//                                            root itself is the empty path
//   V<TAB>S<TAB><name><TAB><text>            REG_SZ value of the key above
//   V<TAB>D<TAB><name><TAB><decimal>         REG_DWORD value (0 ... 4294967295)
//   V<TAB>M<TAB><name><TAB><n><TAB><item 1>...<TAB><item n>
//                                            REG_MULTI_SZ value with n items
//   E<TAB><number of K lines><TAB><number of V lines>
//                                            last line: a file without it, with other counts
//                                            or with anything after it is not a store file
// The empty name is the key's default value. Every ancestor of a key is listed as a key of
// its own. Key paths and value names compare without regard to ASCII case.
//
// Writers never change store.vqreg in place: under the lock they write the whole new content to
// a temporary file in the same folder, fsync it, rename it over store.vqreg and fsync the
// folder. Readers take no lock: they always see a complete old or new file. Temporary files
// left by a writer that was killed are removed by the next writer. A store file that
// cannot be parsed is treated as empty by readers; the next writer keeps it as
// store.vqreg.corrupt and starts afresh.
#include "platform/Registry.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Files.h"
#include "base/Hex.h"
#include "base/Numbers.h"
#include "platform/Detail.h"
#include "platform/EnvironmentSettings.h"
#include "platform/Paths.h"

namespace platform {

namespace {

constexpr char kDataFile[] = "store.vqreg";
constexpr char kLockFile[] = "store.lock";
constexpr char kMagic[] = "VQREG";
constexpr char kVersion[] = "1";

struct StoredValue {
  std::string name;  // case of the last write
  RegValue value;
};

struct StoredKey {
  std::string path;                           // case of the first creation
  std::map<std::string, StoredValue> values;  // by lower-cased name
};

// Keys by lower-cased path; std::map keeps parents before children in the file.
using Store = std::map<std::string, StoredKey>;

// Splits at "\\", dropping empty segments (leading, trailing or doubled separators).
std::string NormalizeKey(const std::string& key) {
  std::string out;
  size_t i = 0;
  while (i <= key.size()) {
    size_t j = key.find('\\', i);
    if (j == std::string::npos) j = key.size();
    if (j > i) {
      if (!out.empty()) out += '\\';
      out.append(key, i, j - i);
    }
    i = j + 1;
  }
  return out;
}

std::string Escape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\t': out += "%09"; break;
      case '\n': out += "%0A"; break;
      case '\r': out += "%0D"; break;
      case '\0': out += "%00"; break;
      default: out += c;
    }
  }
  return out;
}

bool Unescape(const std::string& field, std::string* out) {
  out->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      *out += field[i];
      continue;
    }
    if (i + 2 >= field.size()) return false;
    const std::optional<std::string> byte =
        base::HexDecode(std::string_view(field).substr(i + 1, 2));
    if (!byte) return false;
    *out += *byte;
    i += 2;
  }
  return true;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    size_t j = line.find('\t', i);
    if (j == std::string::npos) {
      out.push_back(line.substr(i));
      return out;
    }
    out.push_back(line.substr(i, j - i));
    i = j + 1;
  }
}

// Adds the key and all its ancestors (the root included). key must be normalized.
StoredKey& EnsureKey(Store& store, const std::string& key) {
  size_t pos = 0;
  store.try_emplace(std::string());
  for (;;) {
    size_t j = key.find('\\', pos);
    std::string prefix = key.substr(0, j);
    if (!prefix.empty()) {
      auto [it, inserted] = store.try_emplace(detail::ToLowerAscii(prefix));
      if (inserted) it->second.path = prefix;
    }
    if (j == std::string::npos) break;
    pos = j + 1;
  }
  return store[detail::ToLowerAscii(key)];
}

std::optional<Store> Parse(const std::string& text) {
  Store store;
  store.try_emplace(std::string());
  if (text.empty()) return store;
  size_t keys = 0, values = 0;
  bool header = false, ended = false;
  StoredKey* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return std::nullopt;  // every line ends in "\n"
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (ended) return std::nullopt;
    std::vector<std::string> f = SplitTabs(line);
    if (!header) {
      if (f.size() != 2 || f[0] != kMagic || f[1] != kVersion) return std::nullopt;
      header = true;
      continue;
    }
    if (f[0] == "K" && f.size() == 2) {
      std::string path;
      if (!Unescape(f[1], &path) || NormalizeKey(path) != path) return std::nullopt;
      current = &EnsureKey(store, path);
      current->path = path;
      ++keys;
    } else if (f[0] == "V" && f.size() >= 4 && current != nullptr) {
      StoredValue v;
      if (!Unescape(f[2], &v.name)) return std::nullopt;
      if (f[1] == "S" && f.size() == 4) {
        v.value.type = RegType::kString;
        if (!Unescape(f[3], &v.value.text)) return std::nullopt;
      } else if (f[1] == "D" && f.size() == 4) {
        v.value.type = RegType::kDword;
        const std::optional<uint32_t> number = base::ParseInt<uint32_t>(f[3]);
        if (!number) return std::nullopt;
        v.value.number = *number;
      } else if (f[1] == "M") {
        const std::optional<uint32_t> n = base::ParseInt<uint32_t>(f[3]);
        v.value.type = RegType::kMultiString;
        if (!n || f.size() != 4 + static_cast<size_t>(*n)) return std::nullopt;
        for (uint32_t k = 0; k < *n; ++k) {
          std::string item;
          if (!Unescape(f[4 + k], &item)) return std::nullopt;
          v.value.texts.push_back(std::move(item));
        }
      } else {
        return std::nullopt;
      }
      std::string lname = detail::ToLowerAscii(v.name);
      current->values[lname] = std::move(v);
      ++values;
    } else if (f[0] == "E" && f.size() == 3) {
      const std::optional<uint32_t> k = base::ParseInt<uint32_t>(f[1]);
      const std::optional<uint32_t> v = base::ParseInt<uint32_t>(f[2]);
      if (!k || !v || *k != keys || *v != values) return std::nullopt;
      ended = true;
    } else {
      return std::nullopt;
    }
  }
  if (!ended) return std::nullopt;
  return store;
}

std::string Serialize(const Store& store) {
  std::string out = std::string(kMagic) + "\t" + kVersion + "\n";
  size_t keys = 0, values = 0;
  for (const auto& [lower, key] : store) {
    out += "K\t" + Escape(key.path) + "\n";
    ++keys;
    for (const auto& [lname, v] : key.values) {
      out += "V\t";
      switch (v.value.type) {
        case RegType::kString: out += "S\t" + Escape(v.name) + "\t" + Escape(v.value.text); break;
        case RegType::kDword:
          out += "D\t" + Escape(v.name) + "\t" + std::to_string(v.value.number);
          break;
        case RegType::kMultiString:
          out += "M\t" + Escape(v.name) + "\t" + std::to_string(v.value.texts.size());
          for (const auto& item : v.value.texts) out += "\t" + Escape(item);
          break;
      }
      out += "\n";
      ++values;
    }
  }
  out += "E\t" + std::to_string(keys) + "\t" + std::to_string(values) + "\n";
  return out;
}

// Temporary files of writers that were killed before their rename. Only called under the
// writers' lock, when no writer can be between creating and renaming its temporary.
void RemoveStaleTemporaries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string prefix = std::string(kDataFile) + ".tmp.";
  while (struct dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

bool PublicStore(RegRoot root) { return root == RegRoot::kLocalMachine && ::geteuid() == 0; }

// The store as readers see it: empty when missing or unreadable.
Store Load(RegRoot root) {
  auto text = detail::ReadWholeFile(detail::JoinPath(RegistryRootDir(root), kDataFile));
  if (text) {
    if (auto store = Parse(*text)) return std::move(*store);
  }
  Store empty;
  empty.try_emplace(std::string());
  return empty;
}

// Runs change on the current store under the writers' lock and saves the result when change
// returns true. Returns what change returned, or false when the store could not be written.
template <typename Fn>
bool Update(RegRoot root, Fn&& change) {
  const std::string dir = RegistryRootDir(root);
  const bool pub = PublicStore(root);
  if (!CreateDirectories(dir)) return false;
  const std::string lock_path = detail::JoinPath(dir, kLockFile);
  int lock =
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, pub ? 0644 : 0600);
  if (lock < 0) return false;
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(lock);
      return false;
    }
  }
  const std::string data_path = detail::JoinPath(dir, kDataFile);
  RemoveStaleTemporaries(dir);
  Store store;
  auto text = detail::ReadWholeFile(data_path);
  std::optional<Store> parsed = text ? Parse(*text) : std::nullopt;
  if (parsed) {
    store = std::move(*parsed);
  } else {
    if (text) ::rename(data_path.c_str(), (data_path + ".corrupt").c_str());
    store.try_emplace(std::string());
  }
  bool result = change(store);
  if (result)
    result = base::WriteFileAtomically(data_path, Serialize(store),
                                       {.sync = true, .mode = pub ? 0644 : 0600});
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return result;
}

const StoredValue* FindValue(const Store& store, const std::string& key, const std::string& name) {
  auto k = store.find(detail::ToLowerAscii(NormalizeKey(key)));
  if (k == store.end()) return nullptr;
  auto v = k->second.values.find(detail::ToLowerAscii(name));
  return v == k->second.values.end() ? nullptr : &v->second;
}

}  // namespace

std::string RegistryRootDir(RegRoot root) {
  std::string dir = detail::Env(root == RegRoot::kLocalMachine ? env::kRegistryMachineDir
                                                               : env::kRegistryUserDir);
  if (!dir.empty()) return detail::StripTrailingSlashes(dir);
  if (root == RegRoot::kLocalMachine && ::geteuid() == 0) return "/var/lib/vq-installer";
  std::string config = detail::Env("XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') config = HomeDir() + "/.config";
  config = detail::StripTrailingSlashes(config);
  return config + (root == RegRoot::kLocalMachine ? "/vq-installer/machine" : "/vq-installer/user");
}

RegStoreState RegStoreStatus(RegRoot root) {
  const std::string dir = RegistryRootDir(root);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return RegStoreState::kReadable;  // made by the first write
    return errno == ENOTDIR ? RegStoreState::kUnavailable : RegStoreState::kUnreadable;
  }
  if (!S_ISDIR(st.st_mode)) return RegStoreState::kUnavailable;
  const std::string data_path = detail::JoinPath(dir, kDataFile);
  if (::lstat(data_path.c_str(), &st) != 0)
    return errno == ENOENT ? RegStoreState::kReadable : RegStoreState::kUnreadable;
  return detail::ReadWholeFile(data_path) ? RegStoreState::kReadable : RegStoreState::kUnreadable;
}

bool RegKeyExists(RegRoot root, const std::string& key) {
  Store store = Load(root);
  return store.count(detail::ToLowerAscii(NormalizeKey(key))) != 0;
}

bool RegCreateKey(RegRoot root, const std::string& key) {
  const std::string norm = NormalizeKey(key);
  if (RegKeyExists(root, norm)) return true;
  return Update(root, [&](Store& store) {
    EnsureKey(store, norm);
    return true;
  });
}

std::optional<RegValue> RegQueryValue(RegRoot root, const std::string& key,
                                      const std::string& name) {
  Store store = Load(root);
  const StoredValue* v = FindValue(store, key, name);
  if (v == nullptr) return std::nullopt;
  return v->value;
}

bool RegSetValue(RegRoot root, const std::string& key, const std::string& name,
                 const RegValue& value) {
  if (value.type != RegType::kString && value.type != RegType::kDword &&
      value.type != RegType::kMultiString)
    return false;
  const std::string norm = NormalizeKey(key);
  return Update(root, [&](Store& store) {
    StoredKey& k = EnsureKey(store, norm);
    StoredValue& v = k.values[detail::ToLowerAscii(name)];
    v.name = name;
    v.value = value;
    return true;
  });
}

bool RegDeleteValue(RegRoot root, const std::string& key, const std::string& name) {
  if (!RegQueryValue(root, key, name)) return false;
  const std::string lkey = detail::ToLowerAscii(NormalizeKey(key));
  return Update(root, [&](Store& store) {
    auto k = store.find(lkey);
    return k != store.end() && k->second.values.erase(detail::ToLowerAscii(name)) != 0;
  });
}

bool RegDeleteKey(RegRoot root, const std::string& key) {
  const std::string lkey = detail::ToLowerAscii(NormalizeKey(key));
  if (lkey.empty() || !RegKeyExists(root, key)) return false;
  return Update(root, [&](Store& store) {
    auto it = store.find(lkey);
    if (it == store.end()) return false;
    const std::string below = lkey + "\\";
    while (it != store.end() &&
           (it->first == lkey || it->first.compare(0, below.size(), below) == 0))
      it = store.erase(it);
    return true;
  });
}

std::vector<std::string> RegListSubKeys(RegRoot root, const std::string& key) {
  Store store = Load(root);
  const std::string lkey = detail::ToLowerAscii(NormalizeKey(key));
  std::vector<std::string> out;
  if (store.count(lkey) == 0) return out;
  const std::string below = lkey.empty() ? std::string() : lkey + "\\";
  for (auto it = store.lower_bound(below); it != store.end(); ++it) {
    if (it->first.compare(0, below.size(), below) != 0) break;
    if (it->first.size() == below.size()) continue;  // the root itself
    const std::string rest = it->second.path.substr(below.size());
    if (rest.find('\\') == std::string::npos) out.push_back(rest);
  }
  return out;
}

std::vector<std::string> RegListValueNames(RegRoot root, const std::string& key) {
  Store store = Load(root);
  std::vector<std::string> out;
  auto k = store.find(detail::ToLowerAscii(NormalizeKey(key)));
  if (k == store.end()) return out;
  for (const auto& [lname, v] : k->second.values) out.push_back(v.name);
  return out;
}

std::optional<std::string> RegGetString(RegRoot root, const std::string& key,
                                        const std::string& name) {
  auto v = RegQueryValue(root, key, name);
  if (!v || v->type != RegType::kString) return std::nullopt;
  return v->text;
}

bool RegSetString(RegRoot root, const std::string& key, const std::string& name,
                  const std::string& data) {
  RegValue v;
  v.type = RegType::kString;
  v.text = data;
  return RegSetValue(root, key, name, v);
}

std::optional<std::vector<std::string>> RegGetMultiString(RegRoot root, const std::string& key,
                                                          const std::string& name) {
  auto v = RegQueryValue(root, key, name);
  if (!v || v->type != RegType::kMultiString) return std::nullopt;
  return v->texts;
}

bool RegSetMultiString(RegRoot root, const std::string& key, const std::string& name,
                       const std::vector<std::string>& data) {
  RegValue v;
  v.type = RegType::kMultiString;
  v.texts = data;
  return RegSetValue(root, key, name, v);
}

std::optional<uint32_t> RegGetDword(RegRoot root, const std::string& key, const std::string& name) {
  auto v = RegQueryValue(root, key, name);
  if (!v || v->type != RegType::kDword) return std::nullopt;
  return v->number;
}

bool RegSetDword(RegRoot root, const std::string& key, const std::string& name, uint32_t data) {
  RegValue v;
  v.type = RegType::kDword;
  v.number = data;
  return RegSetValue(root, key, name, v);
}

}  // namespace platform
