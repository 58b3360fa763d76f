// Feeds arbitrary bytes to the archive installation as a release archive.
// Besides crashes it checks the one promise that matters most: whatever the
// archive holds, nothing is written outside the game folder, nothing in it
// outside BepInEx, and the staging folder never stays behind. Entry names
// alone are also run through safe_relative_path, whose result must always be
// a plain relative path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "game/folder_paths.hpp"
#include "modpack/archive_install.hpp"
#include "support/quiet_app.hpp"

namespace fs = std::filesystem;

namespace {

void check_relative(std::string_view text)
{
    auto path = hm::safe_relative_path(text);
    if (!path)
        return;
    if (path->empty() || path->is_absolute() || path->has_root_name() || path->has_root_directory())
        std::abort();
    for (const auto& component : *path) {
        std::string c = component.string();
        if (c.empty() || c == "." || c == ".." || c.find(':') != std::string::npos
            || c.find('\\') != std::string::npos || c.find('\0') != std::string::npos)
            std::abort();
    }
}

// One folder per fuzzing process, removed when the process ends.
struct WorkDir {
    fs::path path = fs::temp_directory_path() / ("hm-archive-fuzz-" + std::to_string(::getpid()));
    WorkDir() { fs::create_directories(path); }
    ~WorkDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& work_dir()
{
    static const WorkDir dir;
    return dir.path;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Every line of the input doubles as an entry name.
    for (std::size_t start = 0; start <= bytes.size();) {
        auto end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        check_relative(bytes.substr(start, end - start));
        start = end + 1;
    }

    const fs::path root = work_dir();
    const fs::path archive = root / "release.zip";
    const fs::path game = root / "game";
    fs::remove_all(game);
    fs::create_directories(game);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    hm::test::QuietApp app;
    (void)hm::install_archive(game, archive, "1.0.0", app);

    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path() != archive && entry.path() != game)
            std::abort();
    for (const auto& entry : fs::directory_iterator(game))
        if (entry.path().filename() != "BepInEx")
            std::abort();
    return 0;
}
