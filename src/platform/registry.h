// Read-only access to per-user settings in the Windows registry.
#pragma once

#include <string>
#include <vector>

namespace wrenly::platform {

struct RegistryValue {
  std::string name;  // as stored (UTF-8)
  std::string data;  // string data; REG_EXPAND_SZ values come back expanded
};

// Every string value (REG_SZ, REG_EXPAND_SZ) of a key under HKEY_CURRENT_USER, in the
// registry's enumeration order; values of other types are left out. A missing or unreadable
// key gives an empty list, and so does every platform without a registry.
std::vector<RegistryValue> read_user_registry_values(const std::string& key);

// The names of the subkeys of a key under HKEY_CURRENT_USER, in enumeration order; empty for a
// missing or unreadable key and on every platform without a registry.
std::vector<std::string> list_user_registry_subkeys(const std::string& key);

}  // namespace wrenly::platform
