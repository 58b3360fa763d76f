#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include "game/inspection.hpp"
#include "game/proton_prefix.hpp"
#include "platform/process.hpp"
#include "proton/wine_overrides.hpp"
#include "support/recording_app.hpp"
#include "support/sandbox.hpp"

// Real Wine makes the game's Proton prefix and must accept what the fix
// writes; a program started through Wine stands in for the game. That pretend
// game is seen by every other test on the machine, so CMake runs this
// executable alone. Which winhttp.dll Wine gives a small program of ours
// (tests/wine_probe) is the measure of the Proton checks.

using namespace hm;
using hm::test::read_file;
namespace fs = std::filesystem;

namespace {

struct Ran {
    int exit_code = -1;
    std::string output;
};

// The game in a Steam library, its Proton prefix made by Wine itself.
struct Shared {
    hm::test::SandboxHome home;
    fs::path library = home.home() / "SteamLibrary";
    fs::path game = library / "steamapps" / "common" / "Graveyard Keeper 2";
    fs::path prefix = library / "steamapps" / "compatdata" / "4358690" / "pfx";
    fs::path user_reg = prefix / "user.reg";
    fs::path scratch = home.home() / "scratch";
    fs::path steam_root = home.home() / ".local" / "share" / "Steam";

    Shared()
    {
        hm::test::make_game_with_loader(game);
        fs::create_directories(prefix);
        fs::create_directories(steam_root / "steamapps");
        fs::create_directories(scratch);
        auto& env = home.env();
        env.set("WINEPREFIX", prefix.string());
        env.set("WINEARCH", "win64");
        env.set("WINEDEBUG", "-all");
        // No Mono or Gecko install prompts: nothing here needs them.
        env.set("WINEDLLOVERRIDES", "mscoree,mshtml=");
    }

    // Output goes to a file, never to a pipe: the Wine server a command
    // starts outlives it and would hold the pipe open.
    Ran run(std::vector<std::string> command) const
    {
        const fs::path out = scratch / "output.txt";
        std::vector<std::string> args = { "-c", "out=$1; shift; \"$@\" >\"$out\" 2>&1 </dev/null", "sh", out.string() };
        args.insert(args.end(), command.begin(), command.end());
        auto outcome = platform::run_captured("sh", args);
        std::error_code ec;
        return Ran { outcome ? outcome->exit_code : -1, fs::exists(out, ec) ? read_file(out) : std::string() };
    }

    Ran wine(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "wine");
        return run(args);
    }

    // Wine keeps the registry in its server and writes user.reg when the
    // server ends, a few seconds after its last program.
    void wait_for_wine_to_end() const { run({ "wineserver", "-w" }); }

    // The registry file once Wine has ended and written what the check wants.
    std::string registry_when(const std::function<bool(const std::string&)>& written) const;

    void expect_value(const std::string& key, const std::string& name, const std::string& data) const
    {
        Ran query = wine({ "reg", "query", key, "/v", name });
        EXPECT_EQ(query.exit_code, 0) << query.output;
        EXPECT_NE(query.output.find("    " + name + "    REG_SZ    " + data), std::string::npos)
            << key << " " << name << ":\n"
            << query.output;
    }
};

std::unique_ptr<Shared> shared;

// The game's launch options in an account's localconfig.vdf, as Steam writes them.
void write_launch_options(const Shared& w, const std::string& options)
{
    std::string escaped;
    for (char c : options) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    hm::test::write_file(w.steam_root / "userdata" / "12345" / "config" / "localconfig.vdf",
        "\"UserLocalConfigStore\"\n{\n\"Software\"\n{\n\"Valve\"\n{\n\"Steam\"\n{\n\"apps\"\n{\n\"4358690\"\n{\n"
        "\"LaunchOptions\"\t\t\""
            + escaped + "\"\n}\n}\n}\n}\n}\n}\n");
}

// The registry file without the fix's line, as before any fix.
std::string without_winhttp(const std::string& registry)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < registry.size()) {
        std::size_t end = registry.find('\n', pos);
        end = end == std::string::npos ? registry.size() : end + 1;
        if (!registry.substr(pos, end - pos).starts_with("\"winhttp\"="))
            out += registry.substr(pos, end - pos);
        pos = end;
    }
    return out;
}

// The probe in the game folder, in place of the game and its loader's proxy.
void install_probe(const Shared& w)
{
    const fs::path probe = HOLLOWMERE_WINE_PROBE_DIR;
    ASSERT_FALSE(probe.empty()) << "x86_64-w64-mingw32-gcc is needed to build the probe (scripts/setup.sh installs it)";
    for (const char* name : { "GraveyardKeeper2.exe", "winhttp.dll" })
        fs::copy_file(probe / name, w.game / name, fs::copy_options::overwrite_existing);
}

// Which winhttp.dll Wine gives the probe when Steam's shell runs the launch
// options with the probe's command for %command%: Wine's own trace says.
enum class WineLoaded { Native, Builtin, Nothing };

WineLoaded run_probe_as_steam_would(const Shared& w, const std::string& launch_options)
{
    std::string options = launch_options;
    options.replace(options.find("%command%"), 9, "wine ./GraveyardKeeper2.exe");
    // Steam's environment has no WINEDLLOVERRIDES of its own.
    const std::string script = "unset WINEDLLOVERRIDES; export WINEDEBUG=+loaddll; cd '" + w.game.string() + "' || exit 99\n"
        + options;
    Ran ran = w.run({ "sh", "-c", script });
    std::size_t at = 0;
    while ((at = ran.output.find("Loaded L\"", at)) != std::string::npos) {
        std::size_t end = ran.output.find('\n', at);
        std::string line = ran.output.substr(at, end - at);
        at = end;
        std::string lowered = line;
        std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lowered.find("\\\\winhttp.dll\"") == std::string::npos)
            continue;
        if (line.ends_with(": native"))
            return WineLoaded::Native;
        if (line.ends_with(": builtin"))
            return WineLoaded::Builtin;
    }
    return WineLoaded::Nothing;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string Shared::registry_when(const std::function<bool(const std::string&)>& written) const
{
    wait_for_wine_to_end();
    std::string text;
    wait_until([&] { return written(text = read_file(user_reg)); }, std::chrono::seconds(30));
    return text;
}

class ProtonWine : public ::testing::Test {
protected:
    static inline Ran s_prefix_made;
    static void SetUpTestSuite()
    {
        shared = std::make_unique<Shared>();
        s_prefix_made = shared->wine({ "wineboot", "--init" });
        shared->wait_for_wine_to_end();
    }
    void SetUp() override
    {
        ASSERT_EQ(s_prefix_made.exit_code, 0) << "wine is needed (scripts/setup.sh installs it):\n"
                                              << s_prefix_made.output;
    }
    static void TearDownTestSuite()
    {
        shared->run({ "wineserver", "-k" });
        shared.reset();
    }
};

// Whether a process's command line begins with the argument, as a program
// that Wine started shows up once Wine has renamed it.
bool process_starting_with(const std::string& first_argument)
{
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::ifstream in(it->path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.substr(0, line.find('\0')) == first_argument)
            return true;
    }
    return false;
}

}

TEST_F(ProtonWine, wine_reads_back_the_override_the_fix_wrote)
{
    const Shared& w = *shared;
    const std::string overrides_key = "HKCU\\Software\\Wine\\DllOverrides";
    const std::string other_key = "HKCU\\Software\\Hollowmere Test";
    const std::string tricky = "say \"hi\" to C:\\Games\\Keeper";
    ASSERT_EQ(w.wine({ "reg", "add", overrides_key, "/v", "d3d9", "/t", "REG_SZ", "/d", "native", "/f" }).exit_code, 0);
    ASSERT_EQ(w.wine({ "reg", "add", other_key, "/v", "Quoted", "/t", "REG_SZ", "/d", tricky, "/f" }).exit_code, 0);
    const std::string original = w.registry_when([](const std::string& text) {
        return text.find("\"Quoted\"=") != std::string::npos && text.find("\"d3d9\"=\"native\"") != std::string::npos;
    });
    ASSERT_NE(original.find("[Software\\\\Wine\\\\DllOverrides]"), std::string::npos) << original;
    EXPECT_FALSE(bepinex_status(w.game).ok);

    hm::test::RecordingApp app;
    auto fixed = fix_proton(app, w.game);
    ASSERT_TRUE(fixed) << fixed.error().message();
    EXPECT_TRUE(fixed->changed);
    // One line more; every other byte as Wine wrote it.
    const std::string line = "\"winhttp\"=\"native,builtin\"\n";
    std::string updated = read_file(w.user_reg);
    auto at = updated.find(line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(updated.substr(0, at) + updated.substr(at + line.size()), original);
    EXPECT_TRUE(bepinex_status(w.game).ok);

    w.expect_value(overrides_key, "winhttp", "native,builtin");
    w.expect_value(overrides_key, "d3d9", "native");
    w.expect_value(other_key, "Quoted", tricky);
    w.wait_for_wine_to_end();
    EXPECT_FALSE(fix_proton(app, w.game)->changed);

    // Without the section Wine had: the fix adds it, and Wine takes it.
    ASSERT_EQ(w.wine({ "reg", "delete", overrides_key, "/f" }).exit_code, 0);
    const std::string without = w.registry_when(
        [](const std::string& text) { return text.find("[Software\\\\Wine\\\\DllOverrides]") == std::string::npos; });
    ASSERT_EQ(without.find("[Software\\\\Wine\\\\DllOverrides]"), std::string::npos);
    fixed = fix_proton(app, w.game);
    ASSERT_TRUE(fixed) << fixed.error().message();
    EXPECT_TRUE(fixed->changed);
    EXPECT_TRUE(read_file(w.user_reg).starts_with(without));
    w.expect_value(overrides_key, "winhttp", "native,builtin");
    w.expect_value(other_key, "Quoted", tricky);
    w.wait_for_wine_to_end();
    EXPECT_EQ(read_file(w.prefix / "user.reg.hollowmere-backup"), original);
}

TEST_F(ProtonWine, a_game_started_through_wine_counts_as_running)
{
    const Shared& w = *shared;
    // Wine's command interpreter stands in for the game: named like it, in
    // the game folder, started by its Windows path as Proton starts it, and
    // alive until its input ends.
    const fs::path exe = w.game / "GraveyardKeeper2.exe";
    ASSERT_TRUE(fs::copy_file(w.prefix / "drive_c" / "windows" / "system32" / "cmd.exe", exe,
        fs::copy_options::overwrite_existing));
    std::string windows_path = "Z:" + exe.string();
    std::ranges::replace(windows_path, '/', '\\');
    const fs::path input_pipe = w.scratch / "game-input";
    ASSERT_EQ(::mkfifo(input_pipe.c_str(), 0600), 0);
    EXPECT_FALSE(is_game_running());

    // Joined however the test ends: the pipe closes first, so the game ends.
    std::jthread game([&] {
        (void)platform::run_captured("sh",
            { "-c", "exec wine \"$0\" /k <\"$1\" >/dev/null 2>&1", windows_path, input_pipe.string() });
    });
    {
        // Opening the pipe waits for the game to open its end.
        std::ofstream input(input_pipe);
        EXPECT_TRUE(wait_until([&] { return process_starting_with(windows_path); }, std::chrono::seconds(120)))
            << "Wine never showed the game as " << windows_path;
        EXPECT_TRUE(is_game_running());
    }
    game.join();
    EXPECT_TRUE(wait_until([] { return !is_game_running(); }, std::chrono::seconds(60)));
}

TEST_F(ProtonWine, the_prefix_and_the_launch_options_are_read_as_wine_reads_them)
{
    const Shared& w = *shared;
    install_probe(w);
    w.wait_for_wine_to_end();
    const std::string wine_made = without_winhttp(read_file(w.user_reg));
    ASSERT_TRUE(wine_made.starts_with(std::string(wine_registry_signature) + "\n"));
    ASSERT_FALSE(registry_dll_override(wine_made, "winhttp"));

    const std::string overrides = "\n[Software\\\\Wine\\\\DllOverrides] 1797203974\n";
    const std::string app_overrides = "\n[Software\\\\Wine\\\\AppDefaults\\\\GraveyardKeeper2.exe\\\\DllOverrides] 1\n";
    struct Case {
        const char* what;
        // Added to the registry file that Wine made.
        std::string registry;
        std::vector<std::string> launch_options;
    };
    const Case cases[] = {
        { "nothing in the prefix", "",
            { "%command%", "WINEDLLOVERRIDES=\"winhttp=n,b\" %command%", "WINEDLLOVERRIDES=\"winhttp=n,b;winhttp=b\" %command%",
                "WINEDLLOVERRIDES=\"winhttp.dll=n,b\" %command%", "WINEDLLOVERRIDES=\"version winhttp=n,b\" %command%",
                "WINEDLLOVERRIDES=\"*winhttp=b;winhttp=n\" %command%",
                "WINEDLLOVERRIDES=winhttp=n,b env -u WINEDLLOVERRIDES %command%",
                "env -u X WINEDLLOVERRIDES=winhttp=n,b %command%", "export WINEDLLOVERRIDES=\"winhttp=n,b\"; %command%",
                "WINEDLLOVERRIDES=winhttp=n,b; %command%", "WINEDLLOVERRIDES=winhttp=n nice %command%",
                "(export WINEDLLOVERRIDES=winhttp=n); %command%", "true && WINEDLLOVERRIDES=winhttp=n %command%" } },
        { "the fix's value", overrides + "\"winhttp\"=\"native,builtin\"\n",
            { "%command%", "WINEDLLOVERRIDES=winhttp=b %command%", "WINEDLLOVERRIDES=d3d9=n %command%" } },
        { "a global *winhttp", overrides + "\"*winhttp\"=\"builtin\"\n\"winhttp\"=\"native\"\n",
            { "%command%", "WINEDLLOVERRIDES=winhttp=n %command%", "WINEDLLOVERRIDES=*winhttp=n %command%" } },
        { "hand-edited: indented, blanks, str:", "\n   [Software\\\\Wine\\\\DllOverrides] 1\n  \"winhttp\"  =  str:\"native\"\n",
            { "%command%" } },
        { "hand-edited: CR LF and a comment", "\r\n[Software\\\\Wine\\\\DllOverrides] 1\r\n\"winhttp\"=\"native\" ; mine\r\n",
            { "%command%" } },
        { "an escaped name", overrides + "\"\\x77inhttp\"=\"native\"\n", { "%command%" } },
        { "a dword", overrides + "\"winhttp\"=dword:0000006e\n", { "%command%" } },
        { "binary data over two lines", overrides + "\"winhttp\"=hex:6e,00,\\\n  00,00\n", { "%command%" } },
        { "a value too long for the lookup", overrides + "\"winhttp\"=\"native" + std::string(28, ',') + "\"\n",
            { "%command%" } },
        { "the game's AppDefaults", app_overrides + "\"winhttp\"=\"builtin\"\n" + overrides + "\"winhttp\"=\"native\"\n",
            { "%command%" } },
    };
    int native_seen = 0;
    int builtin_seen = 0;
    for (const auto& c : cases) {
        // Wine reads the registry file when its server starts.
        w.wait_for_wine_to_end();
        hm::test::write_file(w.user_reg, wine_made + c.registry);
        for (const auto& options : c.launch_options) {
            write_launch_options(w, options);
            auto status = bepinex_status(w.game);
            ASSERT_TRUE(status.proton);
            const WineLoaded loaded = run_probe_as_steam_would(w, options);
            EXPECT_NE(loaded, WineLoaded::Nothing) << c.what << ": " << options;
            EXPECT_EQ(status.proton->override_in_effect(), loaded == WineLoaded::Native) << c.what << ": " << options;
            (loaded == WineLoaded::Native ? native_seen : builtin_seen) += 1;
        }
        w.run({ "wineserver", "-k" });
    }
    // Both outcomes were seen, so the trace is read right.
    EXPECT_GT(native_seen, 5);
    EXPECT_GT(builtin_seen, 5);
    w.wait_for_wine_to_end();
    hm::test::write_file(w.user_reg, wine_made);
    fs::remove_all(w.steam_root / "userdata");
}

TEST_F(ProtonWine, the_fix_waits_until_no_wine_server_serves_the_prefix)
{
    const Shared& w = *shared;
    install_probe(w);
    w.wait_for_wine_to_end();
    const std::string before = without_winhttp(read_file(w.user_reg));
    hm::test::write_file(w.user_reg, before);
    ASSERT_FALSE(registry_dll_override(before, "winhttp"));
    const fs::path backup = w.prefix / "user.reg.hollowmere-backup";
    fs::remove(backup);

    // A server that outlives its programs, as after the game or a prefix tool.
    ASSERT_EQ(w.run({ "wineserver", "-p" }).exit_code, 0);
    hm::test::RecordingApp app;
    auto refused = fix_proton(app, w.game);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::ProtonOverride);
    EXPECT_EQ(refused.error().message(),
        "Proton will not load BepInEx: Wine is still running in the game's Proton prefix and would undo the change "
        "when it ends; close the game and any Steam tool still running for it, then try again");
    EXPECT_EQ(read_file(w.user_reg), before);
    EXPECT_FALSE(fs::exists(backup));

    // Once it has ended the fix goes in, and lasts through Wine's next run.
    w.run({ "wineserver", "-k" });
    w.wait_for_wine_to_end();
    auto fixed = fix_proton(app, w.game);
    ASSERT_TRUE(fixed) << fixed.error().message();
    EXPECT_TRUE(fixed->changed);
    EXPECT_EQ(run_probe_as_steam_would(w, "%command%"), WineLoaded::Native);
    w.wait_for_wine_to_end();
    auto order = registry_dll_override(read_file(w.user_reg), "winhttp");
    ASSERT_TRUE(order);
    EXPECT_TRUE(prefers_native(*order));
    EXPECT_FALSE(fix_proton(app, w.game)->changed);
    EXPECT_EQ(read_file(backup), before);
}
