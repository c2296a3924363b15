#include "platform/registry.h"

namespace wrenly::platform {

// No registry outside Windows: every key reads as empty.
std::vector<RegistryValue> read_user_registry_values(const std::string&) { return {}; }
std::vector<std::string> list_user_registry_subkeys(const std::string&) { return {}; }

}  // namespace wrenly::platform
