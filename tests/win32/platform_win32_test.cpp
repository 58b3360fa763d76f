// The Windows platform layer, run under Wine in CI. Where Wine behaves
// differently from Windows the test says so at the spot.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/copy_lock.hpp"
#include "errors/command_error.hpp"
#include "game/inspection.hpp"
#include "json/json.hpp"
#include "modpack/archive_install.hpp"
#include "platform/dll_search.hpp"
#include "platform/folder_tree.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "platform/input_file.hpp"
#include "platform/name_case.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/processes.hpp"
#include "platform/sha256.hpp"
#include "platform/shell_open.hpp"
#include "platform/system_description.hpp"
#include "platform/win32/command_line.hpp"
#include "platform/win32/extended_path.hpp"
#include "platform/win32/win32_util.hpp"
#include "steam/discovery.hpp"
#include "steam/steam_sources.hpp"
#include "support/recording_app.hpp"
#include "support/sandbox.hpp"
#include "support/wine_prefix.hpp"
#include "support/zip_builder.hpp"

using namespace hm;
using hm::test::ScopedEnv;
using hm::test::TempDir;
using hm::test::read_file;
using hm::test::write_file;
namespace fs = std::filesystem;

namespace {

const std::string steam_user_key = "HKCU\\Software\\Valve\\Steam";
const std::string steam_wow_key = "HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam";
const std::string steam_machine_key = "HKLM\\SOFTWARE\\Valve\\Steam";

// Runs the system's reg.exe (Wine's own under Wine) and reports its exit code.
int reg(const std::vector<std::string>& args)
{
    auto outcome = platform::run_captured("reg", args);
    return outcome ? outcome->exit_code : -1;
}

// Removes the three Steam keys now and again when the test ends, so every
// case starts from a registry without Steam.
class CleanSteamRegistry {
public:
    CleanSteamRegistry() { clear(); }
    ~CleanSteamRegistry() { clear(); }

private:
    static void clear()
    {
        for (const auto& key : { steam_user_key, steam_wow_key, steam_machine_key })
            reg({ "delete", key, "/f" });
    }
};

void reg_add(const std::string& key, const std::string& name, const std::string& type, const std::string& data)
{
    ASSERT_EQ(reg({ "add", key, "/v", name, "/t", type, "/d", data, "/f" }), 0)
        << "reg add " << key << " " << name << " failed (writing HKLM needs administrator rights on Windows)";
}

// Without the two variables, only the registry and the fixed fallbacks count.
void unset_program_files(ScopedEnv& env)
{
    env.unset("ProgramFiles(x86)");
    env.unset("ProgramFiles");
}

std::vector<std::string> texts(const std::vector<fs::path>& paths)
{
    std::vector<std::string> out;
    for (const auto& p : paths)
        out.push_back(platform::path_utf8(p));
    return out;
}

const std::string fallback_x86 = "C:\\Program Files (x86)\\Steam";
const std::string fallback_native = "C:\\Program Files\\Steam";

}

TEST(win32_registry, steam_path_values_are_converted_by_their_type)
{
    CleanSteamRegistry clean;
    ScopedEnv env;
    unset_program_files(env);

    struct Case {
        const char* type;
        std::string data;
        std::optional<std::string> expected;
    };
    const std::string long_path = "c:/" + std::string(1500, 'x');
    const Case cases[] = {
        { "REG_SZ", "c:/program files (x86)/steam", "c:\\program files (x86)\\steam" },
        // Taken literally: the reference is not expanded.
        { "REG_EXPAND_SZ", "%ProgramFiles%/Steam", "%ProgramFiles%\\Steam" },
        // reg separates the strings of a multi-string with \0 in its /d text.
        { "REG_MULTI_SZ", "d:/one\\0e:/two", "d:\\one\ne:\\two" },
        { "REG_DWORD", "5", std::nullopt },
        // 3000 bytes of UTF-16: more than the first 2048-byte buffer holds.
        { "REG_SZ", long_path, "c:\\" + std::string(1500, 'x') },
        { "REG_SZ", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.data.substr(0, 40));
        reg({ "delete", steam_user_key, "/f" });
        reg_add(steam_user_key, "SteamPath", c.type, c.data);
        std::vector<std::string> expected;
        if (c.expected)
            expected.push_back(*c.expected);
        expected.push_back(fallback_x86);
        expected.push_back(fallback_native);
        EXPECT_EQ(texts(steam_root_candidates()), expected);
    }
}

TEST(win32_registry, the_three_values_and_the_environment_come_in_order)
{
    CleanSteamRegistry clean;
    reg_add(steam_user_key, "SteamPath", "REG_SZ", "c:/hm/user");
    reg_add(steam_wow_key, "InstallPath", "REG_SZ", "C:\\hm\\wow");
    reg_add(steam_machine_key, "InstallPath", "REG_SZ", "C:\\hm\\machine");
    // Values of another name are not read.
    reg_add(steam_machine_key, "SteamPath", "REG_SZ", "C:\\hm\\wrong-name");

    struct Case {
        std::optional<std::string> x86;
        std::optional<std::string> native;
        std::vector<std::string> middle;
    };
    const Case cases[] = {
        { "D:\\PF86", "D:\\PF", { "D:\\PF86\\Steam", "D:\\PF\\Steam" } },
        { std::nullopt, "D:\\PF", { "D:\\PF\\Steam" } },
        { "D:\\PF86", std::nullopt, { "D:\\PF86\\Steam" } },
        { std::nullopt, std::nullopt, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x86.value_or("-") + " " + c.native.value_or("-"));
        ScopedEnv env;
        unset_program_files(env);
        if (c.x86)
            env.set("ProgramFiles(x86)", *c.x86);
        if (c.native)
            env.set("ProgramFiles", *c.native);
        std::vector<std::string> expected { "c:\\hm\\user", "C:\\hm\\wow", "C:\\hm\\machine" };
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.push_back(fallback_x86);
        expected.push_back(fallback_native);
        EXPECT_EQ(texts(steam_root_candidates()), expected);
    }
}

TEST(win32_registry, a_value_of_another_type_is_skipped_and_the_next_source_counts)
{
    CleanSteamRegistry clean;
    ScopedEnv env;
    unset_program_files(env);
    reg_add(steam_user_key, "SteamPath", "REG_DWORD", "1");
    reg_add(steam_wow_key, "InstallPath", "REG_BINARY", "633a5c");
    reg_add(steam_machine_key, "InstallPath", "REG_SZ", "C:/Steam");
    EXPECT_EQ(texts(steam_root_candidates()),
        (std::vector<std::string> { "C:\\Steam", fallback_x86, fallback_native }));
}

TEST(win32_paths, extended_prefix_is_removed_except_for_network_paths)
{
    struct Case {
        std::wstring in;
        std::wstring out;
    };
    const Case cases[] = {
        { L"\\\\?\\C:\\Games\\Steam", L"C:\\Games\\Steam" },
        { L"\\\\?\\UNC\\server\\share\\Steam", L"\\\\?\\UNC\\server\\share\\Steam" },
        { L"C:\\Games", L"C:\\Games" },
        { L"\\\\server\\share", L"\\\\server\\share" },
        { L"\\\\?\\", L"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::strip_extended_prefix(c.in), c.out);
}

TEST(win32_paths, canonical_paths_resolve_and_compare_without_regard_to_case)
{
    TempDir tmp;
    fs::create_directories(tmp.path() / "MixedCase" / "Inner");

    auto exact = platform::canonical_path(tmp.path() / "MixedCase" / "Inner");
    auto lowered = platform::canonical_path(tmp.path() / "mixedcase" / "inner");
    auto dotted = platform::canonical_path(tmp.path() / "MIXEDCASE" / "." / "INNER" / ".." / "Inner");
    ASSERT_TRUE(exact && lowered && dotted);
    EXPECT_TRUE(exact->is_absolute());
    EXPECT_FALSE(platform::path_utf8(*exact).starts_with("\\\\?\\"));
    EXPECT_TRUE(platform::canonical_paths_equal(*exact, *lowered));
    EXPECT_TRUE(platform::canonical_paths_equal(*exact, *dotted));
    EXPECT_FALSE(platform::canonical_paths_equal(*exact, tmp.path() / "MixedCase"));
    // Non-ASCII letters are lowered too.
    EXPECT_TRUE(platform::canonical_paths_equal(fs::path(L"C:\\\u00c9t\u00c9"), fs::path(L"c:\\\u00e9t\u00e9")));
    EXPECT_FALSE(platform::canonical_path(tmp.path() / "missing"));

    // Discovery keeps each folder once, at its first place, in canonical form.
    auto kept = normalize_dirs({ tmp.path() / "mixedcase", tmp.path() / "MixedCase" / "Inner",
        tmp.path() / "MIXEDCASE", tmp.path() / "missing" });
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(platform::canonical_paths_equal(kept[0], *platform::canonical_path(tmp.path() / "MixedCase")));
    EXPECT_TRUE(platform::canonical_paths_equal(kept[1], *exact));
}

TEST(win32_paths, known_folders_and_the_running_executable)
{
    auto roaming = platform::roaming_config_dir();
    ASSERT_TRUE(roaming);
    EXPECT_TRUE(fs::is_directory(*roaming));
    EXPECT_TRUE(platform::path_utf8(*roaming).ends_with("\\AppData\\Roaming")) << platform::path_utf8(*roaming);

    auto temp = platform::user_temp_dir();
    ASSERT_TRUE(temp);
    EXPECT_TRUE(fs::is_directory(*temp));
    EXPECT_FALSE(platform::path_utf8(*temp).ends_with("\\"));

    auto exe = platform::running_executable();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->filename(), fs::path("platform_win32_test.exe"));
    EXPECT_TRUE(fs::is_regular_file(*exe));
}

TEST(win32_paths, utf8_text_and_paths_convert_both_ways)
{
    TempDir tmp;
    const std::string name = "Caf\xc3\xa9 \xe2\x98\x95 \xd0\x98\xd0\xb3\xd1\x80\xd0\xb0";
    fs::path folder = tmp.path() / platform::path_from_utf8(name);
    fs::create_directories(folder);
    EXPECT_EQ(platform::path_utf8(folder.filename()), name);
    EXPECT_EQ(folder.filename().native(), std::wstring(L"Caf\u00e9 \u2615 \u0418\u0433\u0440\u0430"));
    EXPECT_TRUE(fs::is_directory(platform::path_from_utf8(platform::path_utf8(folder))));
}

TEST(win32_env, variables_are_read_at_call_time)
{
    ScopedEnv env;
    env.set("HOLLOWMERE_TEST_VALUE", "C:\\Caf\xc3\xa9");
    EXPECT_EQ(platform::env("HOLLOWMERE_TEST_VALUE"), "C:\\Caf\xc3\xa9");
    env.unset("HOLLOWMERE_TEST_VALUE");
    EXPECT_EQ(platform::env("HOLLOWMERE_TEST_VALUE"), std::nullopt);
}

TEST(win32_drives, the_scan_finds_a_library_on_a_mapped_drive)
{
    // The CI script maps a letter to a folder holding SteamLibrary; Wine
    // maps letters through links in $WINEPREFIX/dosdevices.
    auto drive = platform::env("HOLLOWMERE_TEST_MAPPED_DRIVE");
    if (!drive)
        GTEST_SKIP() << "no test drive mapped";
    auto roots = texts(volume_roots());
    EXPECT_NE(std::ranges::find(roots, *drive + "\\"), roots.end());
    ASSERT_FALSE(roots.empty());
    for (const auto& root : roots) {
        ASSERT_EQ(root.size(), 3u) << root;
        EXPECT_TRUE(root[0] >= 'C' && root[0] <= 'Z') << root;
        EXPECT_EQ(root.substr(1), ":\\");
    }
    EXPECT_TRUE(std::ranges::is_sorted(roots));

    // A Steam root from the environment; the mapped library is listed by no
    // library file and still comes last.
    CleanSteamRegistry clean;
    TempDir tmp;
    fs::create_directories(tmp.path() / "Steam" / "steamapps");
    ScopedEnv env;
    unset_program_files(env);
    env.set("ProgramFiles(x86)", platform::path_utf8(tmp.path()));
    auto found = discover_steam();
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_TRUE(platform::canonical_paths_equal(found->steam_root, *platform::canonical_path(tmp.path() / "Steam")));
    auto mapped = platform::canonical_path(fs::path(platform::path_from_utf8(*drive + "\\SteamLibrary")));
    ASSERT_TRUE(mapped);
    ASSERT_FALSE(found->libraries.empty());
    EXPECT_TRUE(platform::canonical_paths_equal(found->libraries.back(), *mapped))
        << platform::path_utf8(found->libraries.back());
}

TEST(win32_processes, the_running_check_runs_tasklist_and_reads_its_output)
{
    // Wine's tasklist prints nothing at all, so here only the "not running"
    // answer can be seen; what Windows prints is tested on recorded outputs
    // in tasklist_test. On Windows this test executable would be found.
    EXPECT_FALSE(platform::process_with_argument_running("GraveyardKeeper2.exe"));
    auto listed = platform::run_captured("tasklist",
        { "/FI", "IMAGENAME eq platform_win32_test.exe", "/FO", "CSV", "/NH" });
    ASSERT_TRUE(listed) << listed.error().text();
    if (!listed->out.empty()) {
        EXPECT_TRUE(platform::process_with_argument_running("platform_win32_test.exe"));
    }
}

TEST(win32_processes, arguments_reach_the_child_unchanged)
{
    struct Case {
        std::wstring in;
        std::wstring quoted;
    };
    const Case cases[] = {
        { L"plain", L"plain" },
        { L"", L"\"\"" },
        { L"two words", L"\"two words\"" },
        { L"say \"hi\"", L"\"say \\\"hi\\\"\"" },
        { L"C:\\dir with space\\", L"\"C:\\dir with space\\\\\"" },
        { L"C:\\no\\space\\", L"C:\\no\\space\\" },
        { L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::quote_argument(c.in), c.quoted);

    // The invoke tool names an unknown command in its reply, so the command
    // text shows what the child's C runtime parsed.
    const std::string odd = "no such \"command\" \\ with C:\\trailing\\ ";
    auto result = test::run_invoke({ odd });
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_NE(result.err.find(odd), std::string::npos) << result.err;
}

TEST(win32_processes, both_streams_are_captured_in_full)
{
    // Far more than a pipe holds, on standard error, then standard output,
    // then standard error again: a reader that took the streams one after
    // the other, in either order, would leave the child stalled.
    TempDir tmp;
    std::string big;
    for (int i = 0; i < 8000; ++i)
        big += "line-" + std::to_string(i) + "\r\n";
    write_file(tmp.path() / "big.txt", big);
    const std::string file = platform::path_utf8(tmp.path() / "big.txt");
    auto outcome = platform::run_captured("cmd",
        { "/C", "type " + file + " 1>&2 & type " + file + " & echo done-err 1>&2" });
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_EQ(outcome->out, big);
    EXPECT_TRUE(outcome->err.starts_with(big));
    EXPECT_NE(outcome->err.find("done-err", big.size()), std::string::npos);

    auto exit_code = platform::run_captured("cmd", { "/C", "exit 7" });
    ASSERT_TRUE(exit_code);
    EXPECT_EQ(exit_code->exit_code, 7);
}

// Run by the test below in a child process: writes a file in pieces with
// pauses, keeping it open the whole time, the way curl writes a download.
TEST(win32_child, DISABLED_grow_file)
{
    auto target = platform::env("HOLLOWMERE_TEST_GROW_FILE");
    if (!target)
        GTEST_SKIP() << "only run as the child of the tick test";
    auto file = platform::OutputFile::create(platform::path_from_utf8(*target));
    ASSERT_TRUE(file);
    const std::string piece(10 * 1024, 'g');
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(file->write_all(std::as_bytes(std::span(piece))));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
}

// Run by the test below in a process of its own, from a folder that also
// holds the planted DLL: the restriction lasts as long as the process.
TEST(win32_child, DISABLED_load_the_planted_dll_by_name)
{
    if (!platform::env("HOLLOWMERE_TEST_PLANTED_CHILD"))
        GTEST_SKIP() << "only run as the child of the DLL search test";
    HMODULE before = ::LoadLibraryW(L"hollowmere-planted.dll");
    EXPECT_NE(before, nullptr) << "the DLL beside the program is found by name before the restriction";
    if (before)
        ::FreeLibrary(before);
    platform::load_libraries_from_the_system_folder_only();
    HMODULE after = ::LoadLibraryW(L"hollowmere-planted.dll");
    EXPECT_EQ(after, nullptr) << "found beside the program after the restriction";
    if (after)
        ::FreeLibrary(after);
}

TEST(win32_dll_search, after_start_up_a_dll_beside_the_program_is_not_loaded_by_name)
{
    TempDir downloads;
    const fs::path program = downloads.path() / "platform_win32_test.exe";
    fs::copy_file(*platform::running_executable(), program);
    fs::copy_file(platform::running_executable()->parent_path() / "planted" / "hollowmere-planted.dll",
        downloads.path() / "hollowmere-planted.dll");
    ScopedEnv env;
    env.set("HOLLOWMERE_TEST_PLANTED_CHILD", "1");
    auto outcome = platform::run_captured(platform::path_utf8(program),
        { "--gtest_also_run_disabled_tests", "--gtest_filter=win32_child.DISABLED_load_the_planted_dll_by_name" });
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->exit_code, 0) << outcome->out;
    EXPECT_NE(outcome->out.find("[  PASSED  ] 1 test"), std::string::npos) << outcome->out;
}

TEST(win32_processes, the_waiting_thread_ticks_and_sees_an_open_file_grow)
{
    TempDir tmp;
    const fs::path target = tmp.path() / "growing.bin";
    ScopedEnv env;
    env.set("HOLLOWMERE_TEST_GROW_FILE", platform::path_utf8(target));
    std::vector<std::uint64_t> sizes;
    platform::WhileWaiting watching { std::chrono::milliseconds(50),
        [&] {
            sizes.push_back(platform::size_while_written(target));
            return platform::ChildWait::go_on;
        } };
    auto outcome = platform::run_captured(platform::path_utf8(*platform::running_executable()),
        { "--gtest_also_run_disabled_tests", "--gtest_filter=win32_child.DISABLED_grow_file" }, watching);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->exit_code, 0) << outcome->out;
    ASSERT_GE(sizes.size(), 5u);
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
    EXPECT_TRUE(std::ranges::any_of(sizes, [](std::uint64_t s) { return s > 0 && s < 100 * 1024; }))
        << "the size was never seen part-way";
    EXPECT_EQ(platform::size_while_written(target), 100u * 1024);
    EXPECT_EQ(platform::size_while_written(tmp.path() / "absent.bin"), 0u);
}

TEST(win32_processes, a_tick_can_stop_the_child_at_once)
{
    // How a download that grows past its published size is ended.
    TempDir tmp;
    const fs::path target = tmp.path() / "growing.bin";
    ScopedEnv env;
    env.set("HOLLOWMERE_TEST_GROW_FILE", platform::path_utf8(target));
    int ticks = 0;
    platform::WhileWaiting watching { std::chrono::milliseconds(20), [&] {
        ++ticks;
        return platform::size_while_written(target) > 0 ? platform::ChildWait::stop_child
                                                         : platform::ChildWait::go_on;
    } };
    auto outcome = platform::run_captured(platform::path_utf8(*platform::running_executable()),
        { "--gtest_also_run_disabled_tests", "--gtest_filter=win32_child.DISABLED_grow_file" }, watching);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_NE(outcome->exit_code, 0);
    const auto ticks_when_stopped = ticks;
    // The child wrote its first piece and no more than a few after it.
    EXPECT_GT(platform::size_while_written(target), 0u);
    EXPECT_LT(platform::size_while_written(target), 100u * 1024);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(platform::size_while_written(target), 100u * 1024);
    EXPECT_EQ(ticks, ticks_when_stopped) << "a tick came after the child was stopped";
}

TEST(win32_processes, a_missing_program_is_a_system_error_with_the_windows_text)
{
    auto outcome = platform::run_captured("hollowmere-no-such-program", {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, 2);
    // Windows says "The system cannot find the file specified."; Wine words
    // the same code "File not found.".
    EXPECT_TRUE(outcome.error().text().ends_with(". (os error 2)")) << outcome.error().text();

    // A program in the current folder is not picked up by name.
    TempDir tmp;
    auto here = fs::current_path();
    fs::copy_file(*platform::running_executable(), tmp.path() / "hm-planted.exe");
    fs::current_path(tmp.path());
    auto planted = platform::run_captured("hm-planted", { "--gtest_list_tests" });
    fs::current_path(here);
    EXPECT_FALSE(planted);
}

TEST(win32_files, file_errors_carry_the_system_wording_and_code)
{
    TempDir tmp;
    auto missing = platform::InputFile::open(tmp.path() / "missing.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, 2);
    EXPECT_FALSE(missing.error().permission_denied);

    auto error = CommandError::io("reading " + platform::path_utf8(tmp.path() / "missing.txt"), missing.error());
    EXPECT_TRUE(error.message().ends_with("missing.txt: " + missing.error().text())) << error.message();
    EXPECT_NE(error.message().find("\\missing.txt"), std::string::npos);

    // Written, flushed and renamed over an existing file.
    auto file = platform::OutputFile::create(tmp.path() / "new.txt");
    ASSERT_TRUE(file);
    const std::string text = "payload";
    ASSERT_TRUE(file->write_all(std::as_bytes(std::span(text))));
    ASSERT_TRUE(file->flush_to_disk());
    file->close();
    write_file(tmp.path() / "old.txt", "old");
    ASSERT_TRUE(platform::rename_replace(tmp.path() / "new.txt", tmp.path() / "old.txt"));
    EXPECT_EQ(read_file(tmp.path() / "old.txt"), "payload");
    EXPECT_FALSE(fs::exists(tmp.path() / "new.txt"));
}

TEST(win32_files, a_file_being_written_stays_open_to_another_writer)
{
    // write_atomic's temporary file: another program (a scanner, an editor)
    // that opens it meanwhile must not make either side fail.
    TempDir tmp;
    const fs::path temporary = tmp.path() / "settings.json.tmp";
    auto file = platform::OutputFile::create(temporary);
    ASSERT_TRUE(file) << file.error().text();
    auto other_writer = platform::OutputFile::create(temporary);
    EXPECT_TRUE(other_writer) << other_writer.error().text();
    const std::string text = "{}";
    EXPECT_TRUE(file->write_all(std::as_bytes(std::span(text))));
}

TEST(win32_files, a_log_the_game_holds_open_for_writing_can_be_read)
{
    // A game's logger lets others read only when they let it go on writing.
    TempDir tmp;
    const fs::path log = tmp.path() / "LogOutput.log";
    platform::win32::UniqueHandle game(::CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(game.valid());
    const std::string line = "[Message:   BepInEx] BepInEx 5.4.23.2 - GraveyardKeeper2\r\n";
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(game.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr));

    EXPECT_FALSE(platform::InputFile::open(log)) << "a reader that does not share writing is refused";
    auto reader = platform::InputFile::open_shared(log);
    ASSERT_TRUE(reader) << reader.error().text();
    std::string bytes(line.size(), '\0');
    auto got = reader->read_at(0, std::as_writable_bytes(std::span(bytes)));
    ASSERT_TRUE(got);
    EXPECT_EQ(bytes.substr(0, *got), line);
    auto modified = reader->modified();
    ASSERT_TRUE(modified);
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *modified), std::chrono::minutes(5));

    // Folders and devices are no log.
    EXPECT_FALSE(platform::InputFile::open_shared(tmp.path()));
    EXPECT_FALSE(platform::InputFile::open_shared("NUL"));
}

TEST(win32_system, the_description_names_windows_and_wine)
{
    const std::string description = platform::system_description();
    EXPECT_TRUE(description.starts_with("Windows ")) << description;
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        EXPECT_NE(description.find(" (Wine "), std::string::npos) << description;
    }
}

TEST(win32_files, a_game_folder_lock_keeps_another_process_out_until_released)
{
    TempDir tmp;
    const fs::path game = tmp.path() / "Graveyard Keeper 2";
    write_file(game / "GraveyardKeeper2.exe", "exe");
    fs::create_directories(game / "GraveyardKeeper2_Data");
    const std::string args = to_wire(Json { { "gameDir", platform::path_utf8(game) } });
    {
        // Held by this process, asked for under another letter case.
        auto held = lock_out_other_copies(Guarded::GameFolder, tmp.path() / "GRAVEYARD KEEPER 2");
        ASSERT_TRUE(held) << held.error().message();
        EXPECT_EQ(lock_out_other_copies(Guarded::GameFolder, game).error(), CommandError::busy());
        auto other = platform::run_captured(HOLLOWMERE_INVOKE_PATH, { "uninstall_mod", args });
        ASSERT_TRUE(other) << other.error().text();
        EXPECT_EQ(other->exit_code, 1) << other->err;
        EXPECT_TRUE(other->out.starts_with(R"({"kind":"busy","message":"another operation is already running"})"))
            << other->out;
    }
    auto other = platform::run_captured(HOLLOWMERE_INVOKE_PATH, { "uninstall_mod", args });
    ASSERT_TRUE(other) << other.error().text();
    EXPECT_EQ(other->exit_code, 0) << other->out << other->err;
}

// A virus scanner opens a file just written without letting others delete
// or rename it; the self-update's renames wait for it to let go.
TEST(win32_files, a_rename_waits_briefly_for_a_program_that_holds_the_file)
{
    TempDir tmp;
    const fs::path fresh = tmp.path() / "HollowmereCompanion-1.0.4.exe.new";
    const fs::path target = tmp.path() / "HollowmereCompanion.exe";
    write_file(fresh, "new build");
    write_file(target, "old build");
    auto hold = [&](const fs::path& path) {
        return platform::win32::UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    };

    {
        // Let go after a moment: the rename goes through.
        platform::win32::UniqueHandle scanner = hold(fresh);
        ASSERT_TRUE(scanner.valid());
        ASSERT_FALSE(platform::rename_replace(fresh, target)) << "Wine let the held file be renamed";
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            scanner.reset();
        });
        auto renamed = platform::rename_replace_patiently(fresh, target);
        release.join();
        ASSERT_TRUE(renamed) << renamed.error().text();
        EXPECT_EQ(read_file(target), "new build");
        EXPECT_FALSE(fs::exists(fresh));
    }
    {
        // Never let go: the rename gives up with the system's reason, and
        // nothing moved.
        write_file(fresh, "newer build");
        platform::win32::UniqueHandle scanner = hold(fresh);
        auto renamed = platform::rename_replace_patiently(fresh, target);
        ASSERT_FALSE(renamed);
        EXPECT_EQ(renamed.error().code, ERROR_SHARING_VIOLATION) << renamed.error().text();
        EXPECT_EQ(read_file(target), "new build");
        EXPECT_EQ(read_file(fresh), "newer build");
    }
    {
        // A failure that waiting cannot mend is reported as it is.
        auto renamed = platform::rename_replace_patiently(tmp.path() / "absent", target);
        ASSERT_FALSE(renamed);
        EXPECT_EQ(renamed.error().code, ERROR_FILE_NOT_FOUND);
    }
}

TEST(win32_names, letter_case_folds_as_the_file_system_compares_names)
{
    EXPECT_EQ(platform::windows_name_fold("BepInEx/plugins/cryptlink"), "BEPINEX/PLUGINS/CRYPTLINK");
    EXPECT_EQ(platform::windows_name_fold("\u00e4rger"), platform::windows_name_fold("\u00c4RGER"));
    EXPECT_NE(platform::windows_name_fold("a"), platform::windows_name_fold("b"));
}

TEST(win32_files, an_archive_unpacks_through_positioned_reads)
{
    TempDir tmp;
    // Reads at offsets end with an empty read at the end of the file, not
    // with an error.
    write_file(tmp.path() / "five.bin", "12345");
    auto input = platform::InputFile::open(tmp.path() / "five.bin");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->size().value_or(0), 5u);
    std::array<std::byte, 8> bytes {};
    EXPECT_EQ(input->read_at(3, bytes).value_or(99), 2u);
    EXPECT_EQ(input->read_at(5, bytes).value_or(99), 0u);
    EXPECT_EQ(input->read_at(50, bytes).value_or(99), 0u);

    // An entry larger than the reading buffer, among small ones.
    std::string large(700 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 7919) >> 8);
    const fs::path game = tmp.path() / "game";
    fs::create_directories(game / "BepInEx" / "plugins");
    auto entries = hm::test::minimal_release();
    entries.push_back({ "BepInEx/plugins/Cryptlink/large.bin", large, hm::test::ZipEntrySpec::Method::Store });
    entries.push_back({ "BepInEx/config/cryptlink.cfg", "cfg" });
    hm::test::write_zip(tmp.path() / "release.zip", entries);
    hm::test::RecordingApp app;
    auto installed = install_archive(game, tmp.path() / "release.zip", "1.4.0", app);
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_TRUE(read_file(game / "BepInEx" / "plugins" / "Cryptlink" / "large.bin") == large);
    EXPECT_EQ(read_file(game / "BepInEx" / "config" / "cryptlink.cfg"), "cfg");
}

TEST(win32_files, an_entry_named_by_a_unicode_path_field_is_written_under_that_name)
{
    // The name stored in code page 866, its UTF-8 form in the field: the
    // file gets the Cyrillic name on Windows too.
    TempDir tmp;
    const fs::path game = tmp.path() / "game";
    fs::create_directories(game / "BepInEx" / "plugins");
    const std::string stored = "BepInEx/config/\x8f\xe0\xa8\xa2\xa5\xe2.cfg";
    auto entries = hm::test::minimal_release();
    entries.push_back({ "BepInEx/config/xxxxxx.cfg", "settings" });
    const fs::path archive = tmp.path() / "release.zip";
    hm::test::write_zip(archive, entries);
    hm::test::rename_entry_in_place(archive, "BepInEx/config/xxxxxx.cfg", stored);
    hm::test::add_unicode_path_field(archive, stored, "BepInEx/config/\u041f\u0440\u0438\u0432\u0435\u0442.cfg");
    hm::test::RecordingApp app;
    auto installed = install_archive(game, archive, "1.4.0", app);
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(read_file(game / "BepInEx" / "config" / platform::path_from_utf8("\u041f\u0440\u0438\u0432\u0435\u0442.cfg")),
        "settings");
}

TEST(win32_files, files_opened_refusing_links_are_not_reached_through_one)
{
    // A file link needs a right ordinary users lack unless developer mode
    // is on; where it cannot be made, the test is skipped.
    TempDir tmp;
    const fs::path precious = tmp.path() / "precious.txt";
    write_file(precious, "keep");
    const fs::path link = tmp.path() / "download.zip";
    // Wine 8 reports success without making anything, hence the second look.
    constexpr DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    const bool made = ::CreateSymbolicLinkW(link.c_str(), precious.c_str(), unprivileged);
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no file links here";

    auto opened = platform::InputFile::open(link, platform::AtLink::refuse);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(platform::InputFile::open(link, platform::AtLink::follow));
    auto locked = platform::FileLock::try_lock(link);
    EXPECT_FALSE(locked);
    platform::remove_link(link);
    EXPECT_EQ(::GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(read_file(precious), "keep");
}

TEST(win32_files, the_plugin_scan_walks_the_tree_by_its_listings)
{
    TempDir game;
    const fs::path plugins = plugins_dir(game.path());
    write_file(plugins / "OtherMod" / "OtherMod.dll", "x");
    write_file(plugins / "OtherMod" / "readme.txt", "x");
    write_file(plugins / "test_plugin.dll", "x");
    write_file(plugins / "Cryptlink" / "Cryptlink.dll", "x");
    write_file(plugins / "a" / "b" / "c" / "d" / "x.dll", "four levels down");
    write_file(plugins / "a" / "b" / "c" / "d" / "e" / "x.dll", "five levels down");
    write_file(plugins / L"\u043f\u043b\u0430\u0433\u0438\u043d.dll", "non-Latin");
    fs::create_directories(plugins / "folder.dll");

    std::string rels;
    for (const auto& plugin : scan_extra_plugins(game.path()))
        rels += plugin.rel + (plugin.broken ? "!" : "") + ",";
    EXPECT_EQ(rels, "test_plugin.dll!,a/b/c/d/x.dll,OtherMod/OtherMod.dll,"
                    "\xD0\xBF\xD0\xBB\xD0\xB0\xD0\xB3\xD0\xB8\xD0\xBD.dll,");

    // The walk's own view: kinds and depths, folders entered only when asked.
    std::vector<std::string> seen;
    platform::walk_folder_tree(plugins / "a", [&](const platform::WalkedEntry& entry) {
        seen.push_back(platform::path_utf8(fs::path(entry.relative))
            + (entry.kind == platform::EntryKind::folder ? "/" : "") + "@" + std::to_string(entry.depth));
        return entry.depth < 1 ? platform::Descend::yes : platform::Descend::no;
    });
    EXPECT_EQ(seen, (std::vector<std::string> { "b/@0", "b\\c/@1" }));

    bool visited = false;
    platform::walk_folder_tree(plugins / "missing", [&](const platform::WalkedEntry&) {
        visited = true;
        return platform::Descend::yes;
    });
    EXPECT_FALSE(visited);
}

TEST(win32_files, the_plugin_scan_neither_follows_nor_lists_junctions)
{
    TempDir game;
    const fs::path plugins = plugins_dir(game.path());
    write_file(game.path() / "elsewhere" / "Linked.dll", "x");
    write_file(plugins / "Own.dll", "x");
    // cmd's mklink makes the junction, as a user would. Wine's mklink cannot
    // make junctions, so under Wine this test is skipped.
    auto made = platform::run_captured("cmd",
        { "/C", "mklink", "/J", platform::path_utf8(plugins / "junction"), platform::path_utf8(game.path() / "elsewhere") });
    ASSERT_TRUE(made);
    if (made->exit_code != 0 || !fs::exists(plugins / "junction"))
        GTEST_SKIP() << "this cmd cannot make junctions: " << made->out << made->err;

    std::vector<platform::EntryKind> kinds;
    platform::walk_folder_tree(plugins, [&](const platform::WalkedEntry& entry) {
        if (entry.relative == L"junction")
            kinds.push_back(entry.kind);
        return platform::Descend::yes;
    });
    EXPECT_EQ(kinds, (std::vector<platform::EntryKind> { platform::EntryKind::link }));
    ASSERT_EQ(scan_extra_plugins(game.path()).size(), 1u);
    EXPECT_EQ(scan_extra_plugins(game.path())[0].rel, "Own.dll");
}

TEST(win32_sha256, bcrypt_gives_the_standard_digests)
{
    auto hex = [](const platform::Sha256::Digest& d) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (auto b : d) {
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 15]);
        }
        return out;
    };
    {
        platform::Sha256 empty;
        EXPECT_EQ(hex(empty.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    }
    {
        platform::Sha256 abc;
        const std::string a = "a", bc = "bc";
        abc.update(std::as_bytes(std::span(a)));
        abc.update(std::as_bytes(std::span(bc)));
        EXPECT_EQ(hex(abc.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
    {
        // One million "a" in uneven pieces.
        platform::Sha256 million;
        const std::string piece(999, 'a');
        std::size_t left = 1000000;
        while (left > 0) {
            std::size_t n = std::min(left, piece.size());
            million.update(std::as_bytes(std::span(piece.data(), n)));
            left -= n;
        }
        EXPECT_EQ(hex(million.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    }
}

namespace {

// A URL scheme whose handler writes the link it receives into a file, so the
// test sees what the shell handed over. Removed when the test ends.
class TestScheme {
public:
    TestScheme(const fs::path& received)
    {
        reg({ "add", key, "/ve", "/d", "URL:hollowmere test", "/f" });
        reg({ "add", key, "/v", "URL Protocol", "/d", "", "/f" });
        reg({ "add", key + "\\shell\\open\\command", "/ve", "/d",
            "C:\\windows\\system32\\cmd.exe /C echo %1> \"" + platform::path_utf8(received) + "\"", "/f" });
    }
    ~TestScheme() { reg({ "delete", key, "/f" }); }

private:
    const std::string key = "HKCR\\hollowmere-test";
};

}

TEST(win32_shell_open, the_exit_code_of_start_decides)
{
    // No program is registered for this scheme: start fails, cmd ends with
    // a code other than 0.
    auto refused = platform::shell_open("hollowmere-unregistered://4358690");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Launch);
    EXPECT_EQ(refused.error().message(),
        "could not launch the game: Windows did not accept hollowmere-unregistered://4358690 (is Steam installed?)");

    // The accepted case needs a registered handler. Under Wine a handler
    // started this way can outlive the test and keep its output open, so it
    // is left to a Windows machine with Steam.
}

TEST(win32_shell_open, characters_that_cmd_would_act_on_are_refused_before_any_process)
{
    TempDir tmp;
    const fs::path received = tmp.path() / "received.txt";
    TestScheme scheme(received);
    for (std::string link : { "hollowmere-test://a&echo x", "hollowmere-test://%PATH%", "hollowmere-test://a\"b",
             "hollowmere-test://a|b", "hollowmere-test://a^b" }) {
        auto result = platform::shell_open(link);
        ASSERT_FALSE(result) << link;
        EXPECT_EQ(result.error().kind(), ErrorKind::Launch);
        EXPECT_EQ(result.error().message(),
            "could not launch the game: Windows did not accept " + link + " (is Steam installed?)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(received));
}

TEST(win32_messages, the_quarantine_path_keeps_its_slash_and_windows_joins_with_backslashes)
{
    TempDir tmp;
    const fs::path game = tmp.path() / "Graveyard Keeper 2";
    write_file(game / "GraveyardKeeper2.exe", "exe");
    fs::create_directories(game / "GraveyardKeeper2_Data");
    write_file(game / "BepInEx" / "plugins" / "Foo.dll", "foo");
    write_file(game / "BepInEx" / "plugins" / "SomeMod" / "Bar.dll", "bar");

    struct Case {
        std::string rel;
        std::string shown;
    };
    const Case cases[] = {
        { "Foo.dll", "BepInEx/disabled\\Foo.dll" },
        { "SomeMod/Bar.dll", "BepInEx/disabled\\SomeMod\\Bar.dll" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        Json args = { { "gameDir", platform::path_utf8(game) }, { "rel", c.rel } };
        auto result = test::run_invoke({ "disable_plugin", args.dump() });
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_EQ(Json::parse(result.out), Json(c.shown));
        EXPECT_NE(result.err.find("log: Moved " + c.rel + " to " + c.shown), std::string::npos) << result.err;
        EXPECT_TRUE(fs::is_regular_file(game / "BepInEx" / "disabled" / platform::path_from_utf8(c.rel)));
    }
}

TEST(win32_proton, a_game_in_a_steam_library_runs_natively_so_no_override_counts)
{
    TempDir tmp;
    const fs::path library = tmp.path() / "SteamLibrary";
    const fs::path game = library / "steamapps" / "common" / "Graveyard Keeper 2";
    write_file(game / "GraveyardKeeper2.exe", "exe");
    fs::create_directories(game / "GraveyardKeeper2_Data");
    write_file(game / "winhttp.dll", "proxy");
    write_file(game / "BepInEx" / "core" / "BepInEx.dll", "loader");
    // A prefix without the override, as a copied Linux library might bring along.
    hm::test::write_proton_prefix(library, hm::test::WinhttpInPrefix::NotNamed);

    BepInExStatus status = bepinex_status(game);
    EXPECT_FALSE(status.proton);
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.to_json().dump(), R"({"ok":true,"winhttp":true,"core":true,"doorstop_enabled":null,"proton":null})");

    Json args = { { "gameDir", platform::path_utf8(game) } };
    auto result = test::run_invoke({ "fix_proton", args.dump() });
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_EQ(Json::parse(result.out),
        Json({ { "kind", "invalid_input" }, { "message", "invalid input: Graveyard Keeper 2 does not run through Proton here" } }));
}
