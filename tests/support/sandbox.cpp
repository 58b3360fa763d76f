#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/process.hpp"

namespace hm::test {

TempDir::TempDir()
{
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("hm-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            break;
        }
    }
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                std::filesystem::perm_options::add, ec);
    }
    // A process that has just been told to end may still hold a file open
    // for a moment (Windows refuses to remove such a file: a sharing
    // violation), so the removal is tried for a few seconds.
    for (int attempt = 0; attempt < 50; ++attempt) {
        ec.clear();
        std::filesystem::remove_all(m_path, ec);
        std::error_code exists_ec;
        if (!ec && !std::filesystem::exists(m_path, exists_ec))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A folder left behind means something still wrote into it (a helper
    // process outliving its test, say): say so rather than fill /tmp quietly.
    std::error_code exists_ec;
    if (ec || std::filesystem::exists(m_path, exists_ec)) {
        ADD_FAILURE() << "could not remove the test folder " << m_path << ": "
                      << (ec ? ec.message() : "something was still writing into it");
    }
}

void ScopedEnv::remember(const std::string& name)
{
    if (m_saved.contains(name))
        return;
    const char* old = std::getenv(name.c_str());
    m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value)
{
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name)
{
    remember(name);
    ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

SandboxHome::SandboxHome()
{
    m_env.set("HOME", m_dir.path().string());
    m_env.set("XDG_CONFIG_HOME", (m_dir.path() / ".config").string());
    m_env.set("XDG_DATA_HOME", (m_dir.path() / ".local/share").string());
    m_env.set("XDG_CACHE_HOME", (m_dir.path() / ".cache").string());
    m_env.set("XDG_STATE_HOME", (m_dir.path() / ".local/state").string());
    m_env.unset("XDG_RUNTIME_DIR");
}

void write_file(const std::filesystem::path& path, std::string_view content)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void make_game_with_loader(const std::filesystem::path& game)
{
    write_file(game / "GraveyardKeeper2.exe", "exe");
    std::filesystem::create_directories(game / "GraveyardKeeper2_Data");
    write_file(game / "winhttp.dll", "proxy");
    write_file(game / "BepInEx" / "core" / "BepInEx.dll", "loader");
    std::filesystem::create_directories(game / "BepInEx" / "plugins");
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        auto rel = std::filesystem::relative(it->path(), root).generic_string();
        if (it->is_symlink())
            out[rel] = "<link:" + std::filesystem::read_symlink(it->path()).string() + ">";
        else if (it->is_directory())
            out[rel] = "<dir>";
        else
            out[rel] = read_file(it->path());
    }
    return out;
}

InvokeResult run_invoke(const std::vector<std::string>& args)
{
    auto outcome = platform::run_captured(HOLLOWMERE_INVOKE_PATH, args);
    if (!outcome)
        return { -1, "", outcome.error().text() };
    return { outcome->exit_code, outcome->out, outcome->err };
}

}
