#pragma once

#include <expected>
#include <filesystem>

#include "errors/system_error.hpp"

namespace hm::platform {

// Gives the file at `to` the access rights of the file at `from` (links
// followed), so that a file written to replace `from` keeps them: a
// private file stays private.
//   Linux: the permission bits. Windows: nothing to do, since a new file
//   takes the access its folder passes on, as the replaced one did.
std::expected<void, SystemError> copy_access_rights(const std::filesystem::path& from, const std::filesystem::path& to);

}
