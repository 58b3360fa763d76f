#include "platform/registry.hpp"

namespace hm::platform {

std::optional<RegistryValue> registry_value(RegistryHive, std::string_view, std::string_view)
{
    return std::nullopt;
}

}
