#include "update/packaging.hpp"

#include <system_error>

#include "platform/paths.hpp"

namespace hm {

bool installed_by_package_manager(const std::filesystem::path& executable)
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(executable.parent_path().parent_path() / package_manager_mark, ignored);
}

bool running_copy_installed_by_package_manager()
{
    auto executable = platform::running_executable();
    return executable && installed_by_package_manager(*executable);
}

}
