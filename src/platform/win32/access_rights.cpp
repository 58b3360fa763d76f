#include "platform/access_rights.hpp"

namespace hm::platform {

std::expected<void, SystemError> copy_access_rights(const std::filesystem::path&, const std::filesystem::path&)
{
    return {};
}

}
