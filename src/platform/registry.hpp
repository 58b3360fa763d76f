#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hm::platform {

enum class RegistryHive { current_user, local_machine };

// A registry value's raw bytes and its type code, as the system keeps them.
struct RegistryValue {
    std::vector<std::byte> data;
    std::uint32_t type = 0;
};

// One value of a registry key (subkey and value name in UTF-8), read afresh;
// nothing when the key cannot be opened or the value cannot be read. Only
// Windows has a registry: elsewhere the answer is always nothing.
std::optional<RegistryValue> registry_value(RegistryHive hive, std::string_view subkey, std::string_view name);

}
