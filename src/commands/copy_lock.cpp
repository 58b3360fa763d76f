#include "commands/copy_lock.hpp"

#include <span>
#include <string>
#include <system_error>

#include "commands/app_config.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/sha256.hpp"

namespace hm {

namespace fs = std::filesystem;

namespace {

// The same folder named by another spelling (a link, "." components, other
// letter case on Windows) must give the same lock file.
std::string lock_key(const fs::path& path)
{
    if (auto canonical = platform::canonical_path(path))
        return platform::canonical_path_key(*canonical);
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return platform::canonical_path_key(ec ? path : absolute.lexically_normal());
}

// A path can hold any character a file name cannot, so the lock file is
// named after a digest of it.
std::string lock_file_name(Guarded what, const fs::path& path)
{
    std::string key = lock_key(path);
    platform::Sha256 sha;
    sha.update(std::as_bytes(std::span(key.data(), key.size())));
    const auto digest = sha.finish();
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = what == Guarded::GameFolder ? "game-" : "app-";
    for (std::size_t i = 0; i < 16; ++i) {
        name += digits[digest[i] >> 4];
        name += digits[digest[i] & 0x0f];
    }
    return name + ".lock";
}

}

std::expected<platform::FileLock, CommandError> lock_out_other_copies(Guarded what, const fs::path& path)
{
    auto temp = platform::user_temp_dir();
    if (!temp)
        return std::unexpected(CommandError::io("creating " + std::string(app_config::temp_folder_name), temp.error()));
    const fs::path folder = *temp / app_config::temp_folder_name / "locks";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(CommandError::io("creating " + folder.string(), SystemError::from_error_code(ec)));

    const fs::path file = folder / lock_file_name(what, path);
    auto locked = platform::FileLock::try_lock(file);
    if (!locked)
        return std::unexpected(CommandError::io("locking " + file.string(), locked.error()));
    if (!*locked)
        return std::unexpected(CommandError::busy());
    return std::move(**locked);
}

}
