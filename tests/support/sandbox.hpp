#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hm::test {

// A temporary folder removed with everything in it when the test ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Sets environment variables for the lifetime of the object and restores
// their earlier values afterwards.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A sandbox HOME with XDG variables pointing inside it.
class SandboxHome {
public:
    SandboxHome();
    const std::filesystem::path& home() const { return m_dir.path(); }
    ScopedEnv& env() { return m_env; }

private:
    TempDir m_dir;
    ScopedEnv m_env;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// A game folder with the mod loader in place and an empty plug-in folder:
// the game's executable and data folder, the loader's winhttp.dll proxy and
// BepInEx.dll.
void make_game_with_loader(const std::filesystem::path& game);

// A snapshot of a tree: relative path -> file content, or "<dir>" / "<link:target>".
std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& root);

// Runs hollowmere-invoke with the arguments; returns exit code, stdout and stderr.
struct InvokeResult {
    int exit_code;
    std::string out;
    std::string err;
};
InvokeResult run_invoke(const std::vector<std::string>& args);

}
