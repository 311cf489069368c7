// A file-backed key/value store with the semantics of the Windows registry that the installer
// relies on: two roots, key paths separated by "\\", key paths and value names compared without
// regard to case, string and multi-string values, atomic rewrites under a cross-process lock.
//
// Roots: HKEY_LOCAL_MACHINE lives in $VQ_REGISTRY_MACHINE_DIR, else /var/lib/vq-installer as root,
// else $XDG_CONFIG_HOME/vq-installer/machine; HKEY_CURRENT_USER in $VQ_REGISTRY_USER_DIR, else
// $XDG_CONFIG_HOME/vq-installer/user. The on-disk format is described in registry.cc.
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

bool RegKeyExists(RegRoot root, const std::string& key);
// Creates the key (and its parents); true when it exists afterwards.
bool RegCreateKey(RegRoot root, const std::string& key);
std::optional<RegValue> RegQueryValue(RegRoot root, const std::string& key, const std::string& name);
// Writes the value, creating the key when needed. True when written.
bool RegSetValue(RegRoot root, const std::string& key, const std::string& name, const RegValue& value);
bool RegDeleteValue(RegRoot root, const std::string& key, const std::string& name);
// Deletes the key with everything below it.
bool RegDeleteKey(RegRoot root, const std::string& key);

// Conveniences over the calls above.
std::optional<std::string> RegGetString(RegRoot root, const std::string& key, const std::string& name);
bool RegSetString(RegRoot root, const std::string& key, const std::string& name, const std::string& data);
std::optional<std::vector<std::string>> RegGetMultiString(RegRoot root, const std::string& key,
                                                          const std::string& name);
std::optional<uint32_t> RegGetDword(RegRoot root, const std::string& key, const std::string& name);
bool RegSetDword(RegRoot root, const std::string& key, const std::string& name, uint32_t data);

}  // namespace platform
