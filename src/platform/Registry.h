// A file-backed key/value store with the semantics of the Windows registry that the installer
// relies on: two roots, key paths separated by "\\", key paths and value names compared without
// regard to case, string and multi-string values, atomic rewrites under a cross-process lock.
//
// Roots: HKEY_LOCAL_MACHINE lives in $VQ_REGISTRY_MACHINE_DIR, else /var/lib/vq-installer as root,
// else $XDG_CONFIG_HOME/vq-installer/machine; HKEY_CURRENT_USER in $VQ_REGISTRY_USER_DIR, else
// $XDG_CONFIG_HOME/vq-installer/user. The on-disk format is described in registry.cpp.
//
// Key paths: segments separated by "\\"; empty segments (a leading, trailing or doubled "\\")
// are ignored, so "" names the root itself. Every call is one complete transaction: concurrent
// callers, in this or other processes, never lose each other's writes. Value types are checked on
// reading: RegGetString of a DWORD value is nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class RegRoot { kLocalMachine, kCurrentUser };

enum class RegType : uint32_t { kString = 1, kDword = 4, kMultiString = 7 };

struct RegValue {
  RegType type = RegType::kString;
  std::string text;                // kString
  std::vector<std::string> texts;  // kMultiString
  uint32_t number = 0;             // kDword
};

// Folder that holds the store file of a root.
std::string RegistryRootDir(RegRoot root);

// Whether a root's store can be reached now. Readers see an unreadable store as empty; callers
// that must tell "empty" from "not readable" ask here first.
enum class RegStoreState {
  kReadable,     // the store file can be read, or is not there yet (an empty store)
  kUnreadable,   // the store file is there but cannot be read
  kUnavailable,  // the root's folder is taken by something that is not a folder, or lies below a
                 // file: the store can be neither read nor written
};
RegStoreState RegStoreStatus(RegRoot root);

bool RegKeyExists(RegRoot root, const std::string& key);
// Creates the key (and its parents); true when it exists afterwards.
bool RegCreateKey(RegRoot root, const std::string& key);
std::optional<RegValue> RegQueryValue(RegRoot root, const std::string& key,
                                      const std::string& name);
// Writes the value, creating the key when needed. True when written.
bool RegSetValue(RegRoot root, const std::string& key, const std::string& name,
                 const RegValue& value);
// False when the value did not exist.
bool RegDeleteValue(RegRoot root, const std::string& key, const std::string& name);
// Deletes the key with everything below it. False when it did not exist (or for the root).
bool RegDeleteKey(RegRoot root, const std::string& key);
// Names of the key's direct subkeys and of its values (in the case they were written with),
// ordered without regard to case. Empty when the key does not exist.
std::vector<std::string> RegListSubKeys(RegRoot root, const std::string& key);
std::vector<std::string> RegListValueNames(RegRoot root, const std::string& key);

// Conveniences over the calls above.
std::optional<std::string> RegGetString(RegRoot root, const std::string& key,
                                        const std::string& name);
bool RegSetString(RegRoot root, const std::string& key, const std::string& name,
                  const std::string& data);
std::optional<std::vector<std::string>> RegGetMultiString(RegRoot root, const std::string& key,
                                                          const std::string& name);
bool RegSetMultiString(RegRoot root, const std::string& key, const std::string& name,
                       const std::vector<std::string>& data);
std::optional<uint32_t> RegGetDword(RegRoot root, const std::string& key, const std::string& name);
bool RegSetDword(RegRoot root, const std::string& key, const std::string& name, uint32_t data);

}  // namespace platform
