#include "platform/uninstall_entry.hpp"

namespace hm::platform {

void update_uninstall_entry(const std::filesystem::path&, std::string_view) noexcept {}

}
