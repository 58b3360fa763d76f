/*
 * Tests the scan of a BepInEx log into findings (loader version, plug-ins with versions, whether
 * the mod loaded, its errors, start-up lines) and the reading of the latest run from a game
 * folder. Scanner tests pass text straight in as LogPieces: a head and, optionally, a tail, with
 * flags saying whether each is whole or cut mid-line. The last_run tests write a log into a
 * temporary game with the loader installed and call read_last_run, which reads a bounded head and
 * tail of the file and adds the log's time and whether it predates the install. Helpers build
 * variants of one clean start by text replacement and line-end changes, then compare the findings
 * under a label per case.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "commands/command_table.hpp"
#include "diagnostics/bepinex_log.hpp"
#include "diagnostics/last_run.hpp"
#include "game/inspection.hpp"
#include "platform/process.hpp"
#include "support/sandbox.hpp"

using namespace hm;
using hm::test::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A start as BepInEx 5 writes it: the level padded to seven characters, the
// source right-aligned in ten, longer names unpadded.
const std::string clean_start = "[Message:   BepInEx] BepInEx 5.4.23.2 - GraveyardKeeper2 (31/01/2025 18:04:05)\n"
                                "[Info   :   BepInEx] Running under Unity v6000.0.23.7954893\n"
                                "[Info   :   BepInEx] CLR runtime version: 4.0.30319.42000\n"
                                "[Info   :   BepInEx] Supports SRE: True\n"
                                "[Info   :   BepInEx] System platform: Bits64, Windows\n"
                                "[Message:   BepInEx] Preloader started\n"
                                "[Info   :   BepInEx] Loaded 1 patcher method from [BepInEx.Preloader 5.4.23.2]\n"
                                "[Info   :   BepInEx] 1 patcher plugin loaded\n"
                                "[Info   :   BepInEx] Patching [UnityEngine.CoreModule] with [BepInEx.Chainloader]\n"
                                "[Message:   BepInEx] Preloader finished\n"
                                "[Message:   BepInEx] Chainloader ready\n"
                                "[Message:   BepInEx] Chainloader started\n"
                                "[Info   :   BepInEx] 3 plugins to load\n"
                                "[Info   :   BepInEx] Loading [Cryptlink 1.4.2]\n"
                                "[Info   : Cryptlink] Cryptlink 1.4.2 ready, lobby support on\n"
                                "[Info   :   BepInEx] Loading [HollowmereFixes 1.0.1]\n"
                                "[Info   :   BepInEx] Loading [Configuration Manager 18.3]\n"
                                "[Message:   BepInEx] Chainloader startup complete\n"
                                "[Info   : Unity Log] Steam initialised\n";

// Replaces only the first occurrence of from. The EXPECT makes a case whose search text is absent
// fail, rather than quietly test the unchanged log.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Turns every \n into \r\n and copies every other byte as is, so a \r already in the text stays in
// front of the new pair.
std::string with_crlf(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string plugin_list(const std::vector<LoadedPlugin>& plugins)
{
    std::string out;
    for (const auto& p : plugins)
        out += (out.empty() ? "" : ",") + p.name + "@" + p.version;
    return out;
}

// What one case should yield: version is empty when no banner was read, and plugins is in the
// plugin_list form.
struct Expected {
    std::optional<std::string> version;
    bool mod_loaded;
    std::string plugins;
    std::vector<std::string> errors;
};

// Compares the four fields separately so a failure names the field, each tagged with the case
// label.
void expect_findings(const LogFindings& found, const Expected& expected, const std::string& label)
{
    EXPECT_EQ(found.bepinex_version, expected.version) << label;
    EXPECT_EQ(found.mod_loaded, expected.mod_loaded) << label;
    EXPECT_EQ(plugin_list(found.plugins), expected.plugins) << label;
    EXPECT_EQ(found.errors, expected.errors) << label;
}

// The plug-ins clean_start loads, in load order.
const std::string all_three = "Cryptlink@1.4.2,HollowmereFixes@1.0.1,Configuration Manager@18.3";

}

TEST(bepinex_log, reads_small_logs)
{
    struct Case {
        std::string label;
        std::string log;
        Expected expected;
    };
    // This error comes from the loader itself but names the mod, so it counts as the mod's.
    // Replacing the load and ready lines with it leaves Cryptlink out of the plug-in list.
    const std::string missing_dependency
        = "[Error  :   BepInEx] Could not load [Cryptlink 1.4.2] because it has missing dependencies: "
          "com.hollowmere.net (v2.0.0 or newer)";
    // Only this first line is stored; the exception's lines after it, with CRLF ends, are not
    // entries and add no error.
    const std::string load_exception = "[Error  :   BepInEx] Error loading [HollowmereFixes 1.0.1] : Could not load "
                                       "type 'HollowmereFixes.Patches' from assembly 'HollowmereFixes'";
    // The mod's own errors keep this line, the exception whose stack trace names Cryptlink code,
    // and fixes_fatal. They drop the mod's warning, the ConfigurationManager error, and the same
    // exception text whose trace is another mod's.
    const std::string own_error = "[Error  : Cryptlink] Lobby handshake failed: timed out after 10 s";
    const std::string fixes_fatal = "[Fatal  :HollowmereFixes] Save patch could not be applied";
    const std::string unity_exception = "[Error  : Unity Log] NullReferenceException: Object reference not set to an "
                                        "instance of an object";
    // Appended to the case without the mod, so that a completed start-up alone does not make
    // mod_loaded true.
    const std::string after_load = "[Message:   BepInEx] Chainloader startup complete\n";

    // Across these cases, mod_loaded is true only where loader lines load both Cryptlink and
    // HollowmereFixes and no load error names either. The closing start-up line is not needed, as
    // the letter-case case shows. The cut-off case stops 40 characters into the HollowmereFixes
    // load line, before its closing bracket, so that plug-in is not listed. In the non-UTF-8 case
    // each invalid byte, the trailing stray byte included, becomes the same three-byte sequence.
    // The older-loader case keeps only the error's first line, its trailing colon and space
    // included.
    const Case cases[] = {
        { "clean start", clean_start, { "5.4.23.2", true, all_three, {} } },
        { "clean start, CRLF", with_crlf(clean_start), { "5.4.23.2", true, all_three, {} } },
        { "a missing dependency keeps the mod from loading",
            replaced(clean_start, "[Info   :   BepInEx] Loading [Cryptlink 1.4.2]\n"
                                  "[Info   : Cryptlink] Cryptlink 1.4.2 ready, lobby support on\n",
                missing_dependency + "\n"),
            { "5.4.23.2", false, "HollowmereFixes@1.0.1,Configuration Manager@18.3", { missing_dependency } } },
        { "a plug-in that fails while loading, with its exception on the following lines",
            replaced(clean_start, "[Info   :   BepInEx] Loading [Configuration Manager 18.3]\n",
                load_exception + "\r\nSystem.TypeLoadException: Could not load type\r\n  at (wrapper) "
                                 "HollowmereFixes.Plugin.Awake ()\r\n"
                                 "[Info   :   BepInEx] Loading [Configuration Manager 18.3]\n"),
            { "5.4.23.2", false, all_three, { load_exception } } },
        { "the mod's own errors, and an exception thrown in its code; not its warnings or others' errors",
            clean_start + "[Warning: Cryptlink] Server slow to answer\n" + own_error + "\n"
                + "[Error  :ConfigurationManager] Could not read settings\n" + unity_exception
                + "\nStack trace:\nCryptlink.Net.Session.Update () (at <4a1f>:0)\n" + unity_exception
                + " in OtherMod\nStack trace:\nOtherMod.Ui.Draw () (at <77aa>:0)\n" + fixes_fatal + "\n",
            { "5.4.23.2", true, all_three, { own_error, unity_exception, fixes_fatal } } },
        { "BepInEx without the mod",
            "[Message:   BepInEx] BepInEx 5.4.21.0 - GraveyardKeeper2\n"
            "[Info   :   BepInEx] 1 plugins to load\n"
            "[Info   :   BepInEx] Loading [Configuration Manager 18.3]\n"
            "[Error  :   BepInEx] Error loading [Other Mod 1.0.0] : bad image\n"
            "[Error  :Configuration Manager] Could not read settings\n"
                + after_load,
            { "5.4.21.0", false, "Configuration Manager@18.3", {} } },
        { "a log cut off while the game writes it",
            clean_start.substr(0, clean_start.find("[Info   :   BepInEx] Loading [HollowmereFixes 1.0.1]") + 40),
            { "5.4.23.2", false, "Cryptlink@1.4.2", {} } },
        { "bytes that are not UTF-8",
            replaced(clean_start, "Configuration Manager 18.3", "Konfig\xff\xfe 2.0") + "[Error  : Cryptlink] bad \xc3\n",
            { "5.4.23.2", true, "Cryptlink@1.4.2,HollowmereFixes@1.0.1,Konfig\xEF\xBF\xBD\xEF\xBF\xBD@2.0",
                { "[Error  : Cryptlink] bad \xEF\xBF\xBD" } } },
        { "an empty file", "", { std::nullopt, false, "", {} } },
        { "a byte order mark and no chainloader yet", "\xEF\xBB\xBF[Message:   BepInEx] BepInEx 5.4.23.2 - GK2\r\n",
            { "5.4.23.2", false, "", {} } },
        { "with appending on, the last start counts",
            clean_start + with_crlf(replaced(clean_start, "5.4.23.2 - Graveyard", "5.4.23.3 - Graveyard"))
                + missing_dependency + "\n",
            { "5.4.23.3", false, all_three, { missing_dependency } } },
        { "a load error names the plug-in by its name alone (older BepInEx 5)",
            "[Message:   BepInEx] BepInEx 5.0.1.0 - GraveyardKeeper2\n"
            "[Info   :   BepInEx] Loading [HollowmereFixes 1.0.1]\n"
            "[Error  :   BepInEx] Missing the following dependencies for [Cryptlink]: \n- com.x\nLoading will be "
            "skipped\n",
            { "5.0.1.0", false, "HollowmereFixes@1.0.1",
                { "[Error  :   BepInEx] Missing the following dependencies for [Cryptlink]: " } } },
        { "names in any letter case; a CryptlinkExtras plug-in is not the mod",
            "[Message:   BepInEx] BepInEx 5.4.23.2 - GK2\n"
            "[Info   :   BepInEx] Loading [cryptlink 1.4.2]\n"
            "[Info   :   BepInEx] Loading [HOLLOWMEREFIXES 1.0.1]\n"
            "[Error  :   BepInEx] Error loading [CryptlinkExtras 0.1] : nope\n"
            "[Error  :CRYPTLINK] upper-case source\n",
            { "5.4.23.2", true, "cryptlink@1.4.2,HOLLOWMEREFIXES@1.0.1", { "[Error  :CRYPTLINK] upper-case source" } } },
        { "text that only looks like entries",
            "[Message:   BepInEx] BepInEx 5.4.23.2 - GK2\n"
            "[Loud   : Cryptlink] not a level\n"
            "[Error  : Cryptlink without its closing bracket\n"
            "Loading [Cryptlink 1.4.2]\n"
            "[Info   : Cryptlink] Loading [Cryptlink 1.4.2]\n",
            { "5.4.23.2", false, "", {} } },
    };
    // Each case is passed as a head alone, with the other LogPieces fields at their defaults. In
    // the last case an unknown level, a missing closing bracket, a line with no header and a load
    // line from a source other than the loader give no plug-in and no error.
    for (const auto& c : cases)
        expect_findings(scan_bepinex_log(LogPieces { .head = c.log }), c.expected, c.label);
}

TEST(bepinex_log, keeps_the_first_error_and_the_latest_each_once_and_cut_to_a_readable_length)
{
    std::string log = clean_start;
    // Twenty copies of one error count once; as the first error, it stays at index 0.
    for (int i = 0; i < 20; ++i)
        log += "[Error  : Cryptlink] the same error\n";
    for (int i = 0; i < 10; ++i)
        log += "[Error  : Cryptlink] error " + std::to_string(i) + "\n";
    const std::string long_message(400, 'x');
    log += "[Error  : Cryptlink] " + long_message + "\n";
    // Three-byte characters are cut whole.
    std::string wide;
    for (int i = 0; i < 300; ++i)
        wide += "\xE2\x82\xAC";
    log += "[Error  : Cryptlink] " + wide + "\n";
    // A repeat of the first error at the very end adds nothing. The four latest distinct errors
    // are therefore error 8, error 9 and the two long lines, so the assertions below fix
    // max_log_errors at five.
    log += "[Error  : Cryptlink] the same error\n";

    auto found = scan_bepinex_log(LogPieces { .head = log });
    ASSERT_EQ(found.errors.size(), max_log_errors);
    // The first, which usually caused the rest, then the latest, oldest first.
    EXPECT_EQ(found.errors[0], "[Error  : Cryptlink] the same error");
    EXPECT_EQ(found.errors[1], "[Error  : Cryptlink] error 8");
    EXPECT_EQ(found.errors[2], "[Error  : Cryptlink] error 9");
    const std::string prefix = "[Error  : Cryptlink] ";
    // The limit counts characters, prefix included. The message keeps max_log_line_length minus
    // the prefix's length, then a three-byte marker is appended.
    EXPECT_EQ(found.errors[3], prefix + long_message.substr(0, max_log_line_length - prefix.size()) + "\xE2\x80\xA6");
    std::string wide_cut;
    for (std::size_t i = 0; i < max_log_line_length - prefix.size(); ++i)
        wide_cut += "\xE2\x82\xAC";
    // Each kept character here is three bytes, so the line holds the same number of characters as
    // above but many more bytes; no sequence is split.
    EXPECT_EQ(found.errors[4], prefix + wide_cut + "\xE2\x80\xA6");
    // Errors from the mod's own source do not clear mod_loaded, unlike the load errors in the
    // earlier cases.
    EXPECT_TRUE(found.mod_loaded);
    EXPECT_TRUE(found.startup_complete);
}

TEST(bepinex_log, start_up_lines_are_the_loaders_own_until_the_chainloader_is_done)
{
    auto found = scan_bepinex_log(LogPieces { .head = with_crlf(clean_start) + "[Info   :   BepInEx] later\n" });
    // Of clean_start's 19 lines, the Cryptlink-sourced ready line and the Unity Log line are left
    // out, and nothing after the closing line is kept, which gives 17 with CR stripped. Index 13
    // is the fourteenth line.
    ASSERT_EQ(found.startup_lines.size(), 17u);
    EXPECT_EQ(found.startup_lines.front(),
        "[Message:   BepInEx] BepInEx 5.4.23.2 - GraveyardKeeper2 (31/01/2025 18:04:05)");
    EXPECT_EQ(found.startup_lines[13], "[Info   :   BepInEx] Loading [Cryptlink 1.4.2]");
    EXPECT_EQ(found.startup_lines.back(), "[Message:   BepInEx] Chainloader startup complete");
}

TEST(bepinex_log, the_tail_piece_skips_its_cut_first_line_and_a_started_entry)
{
    const std::string late = "[Error  : Cryptlink] late error";
    // The tail begins inside an exception's stack trace that names the mod:
    // the entry it belongs to was not read, so it is not counted.
    const std::string tail = "ink.Net.Session.Update ()\nCryptlink.Net.Session.Poll ()\n" + late + "\n";
    // The head ends mid-line and is marked not whole, so its unfinished last line is dropped. With
    // tail_starts_a_line false, the tail's text up to its first line end is dropped as cut.
    auto found = scan_bepinex_log(LogPieces { .head = clean_start + "[Info   : Unity Log] partial li",
        .head_is_whole = false,
        .tail = tail,
        .tail_starts_a_line = false });
    // The Poll line continues an entry whose start was not read, so naming the mod does not make
    // it an error; mod_loaded comes from the head.
    EXPECT_EQ(found.errors, std::vector<std::string> { late });
    EXPECT_TRUE(found.mod_loaded);

    // A tail that starts right after a line end keeps its first line.
    found = scan_bepinex_log(LogPieces {
        .head = clean_start, .head_is_whole = false, .tail = late + "\n", .tail_starts_a_line = true });
    EXPECT_EQ(found.errors, std::vector<std::string> { late });
    // Same tail, but marked as starting mid-line: its only line is taken as cut and dropped.
    found = scan_bepinex_log(LogPieces {
        .head = clean_start, .head_is_whole = false, .tail = late + "\n", .tail_starts_a_line = false });
    EXPECT_TRUE(found.errors.empty());
}

TEST(last_run, reads_only_the_head_and_the_tail_of_a_long_log)
{
    hm::test::TempDir dir;
    hm::test::make_game_with_loader(dir.path());
    std::string log = with_crlf(clean_start);
    const std::string filler = "[Warning: Unity Log] The referenced script on this Behaviour is missing!\r\n";
    // Filler pushes the log past log_head_bytes, so the middle error lies after everything the
    // head covers.
    while (log.size() < log_head_bytes + 1000)
        log += filler;
    // In the middle, which is never read.
    log += "[Error  : Cryptlink] middle error\r\n";
    // At least three times head plus tail bytes, so the middle error is far from both ends.
    while (log.size() < 3 * (log_head_bytes + log_tail_bytes))
        log += filler;
    log += "[Error  : Cryptlink] late error\r\n";
    for (int i = 0; i < 100; ++i)
        log += filler;
    write_file(bepinex_log_path(dir.path()), log);

    // Version and mod_loaded come from the head and the error from the tail; the middle error
    // never appears.
    auto run = read_last_run(dir.path());
    ASSERT_TRUE(run);
    EXPECT_EQ(run->findings.bepinex_version, "5.4.23.2");
    EXPECT_TRUE(run->findings.mod_loaded);
    EXPECT_EQ(run->findings.errors, std::vector<std::string> { "[Error  : Cryptlink] late error" });

    // The tail's first line is counted when it starts exactly where the tail does.
    const std::string exact = log.substr(0, log_head_bytes + 10 * filler.size()) + "\n";
    std::string last_lines;
    last_lines += "[Error  :HollowmereFixes] first line of the tail\n";
    while (last_lines.size() < log_tail_bytes)
        last_lines += "y";
    // last_lines is padded and cut to exactly log_tail_bytes bytes, its newline included. The tail
    // read from the file therefore begins at its first byte, right after exact's newline.
    last_lines.resize(log_tail_bytes - 1);
    last_lines += "\n";
    write_file(bepinex_log_path(dir.path()), exact + last_lines);
    run = read_last_run(dir.path());
    ASSERT_TRUE(run);
    EXPECT_EQ(run->findings.errors, std::vector<std::string> { "[Error  :HollowmereFixes] first line of the tail" });
}

TEST(last_run, tells_the_log_time_and_whether_it_is_older_than_the_install)
{
    hm::test::TempDir dir;
    hm::test::make_game_with_loader(dir.path());
    // No log file gives no run.
    EXPECT_FALSE(read_last_run(dir.path()));
    // A folder of that name is no log either.
    fs::create_directories(bepinex_log_path(dir.path()));
    EXPECT_FALSE(read_last_run(dir.path()));
    fs::remove(bepinex_log_path(dir.path()));

    const fs::path log = bepinex_log_path(dir.path());
    write_file(log, clean_start);
    // The 900 ms fraction is dropped, since log_time is written to the second.
    const auto log_time = std::chrono::file_clock::from_sys(std::chrono::sys_days { std::chrono::year { 2025 } / 1 / 31 }
        + 18h + 4min + 5s + 900ms);
    fs::last_write_time(log, log_time);

    auto run = read_last_run(dir.path());
    ASSERT_TRUE(run);
    // Fields come out in this order, and before_install is false because no mod files exist yet.
    EXPECT_EQ(to_wire(run->to_json()),
        R"({"log_time":"2025-01-31T18:04:05Z","bepinex_version":"5.4.23.2","mod_loaded":true,"plugins":[)"
        R"({"name":"Cryptlink","version":"1.4.2"},{"name":"HollowmereFixes","version":"1.0.1"},)"
        R"({"name":"Configuration Manager","version":"18.3"}],"errors":[],"before_install":false})");

    // The mod installed after that start: by its version file, else its DLL.
    const fs::path mod = plugins_dir(dir.path()) / "Cryptlink";
    write_file(mod / "Cryptlink.dll", "MZ");
    // With only the DLL present, its time one hour after the log makes before_install true.
    fs::last_write_time(mod / "Cryptlink.dll", log_time + 1h);
    EXPECT_TRUE(read_last_run(dir.path())->before_install);
    // Once the version file exists its time decides, even though the DLL is still newer than the
    // log: an hour before gives false, one second after gives true.
    write_file(mod / "hollowmere-version.txt", "1.4.2");
    fs::last_write_time(mod / "hollowmere-version.txt", log_time - 1h);
    EXPECT_FALSE(read_last_run(dir.path())->before_install);
    fs::last_write_time(mod / "hollowmere-version.txt", log_time + 1s);
    EXPECT_TRUE(read_last_run(dir.path())->before_install);
}

TEST(last_run, a_log_written_and_rewritten_while_read_gives_a_reading_every_time)
{
    hm::test::TempDir dir;
    hm::test::make_game_with_loader(dir.path());
    const fs::path log = bepinex_log_path(dir.path());
    // Starts empty, so the first readings may find no banner at all.
    write_file(log, "");
    std::atomic<bool> stop = false;
    // A game starting over and over: the log rewritten from its start, then
    // written line by line past the size the reader reads whole.
    std::thread game([&] {
        while (!stop) {
            // trunc empties the file on every restart, so readings may catch it at any length from
            // zero up.
            std::ofstream out(log, std::ios::binary | std::ios::trunc);
            out << clean_start << std::flush;
            for (int i = 0; i < 10000 && !stop; ++i) {
                out << "[Error  : Cryptlink] error number " << i << " while playing, with some words to fill it\n";
                // Flushing every 50 lines exposes partial content to the reader at many sizes.
                if (i % 50 == 0)
                    out.flush();
            }
        }
    });
    // Until the reader has seen the log at many lengths, whole starts among them.
    int reads = 0;
    int whole_starts = 0;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    // Runs until at least 300 readings, 20 of them with the mod loaded, but stops after 20
    // seconds; the final check then fails if too few whole starts were seen.
    while ((reads < 300 || whole_starts < 20) && std::chrono::steady_clock::now() < give_up) {
        auto run = read_last_run(dir.path());
        // Every reading must succeed. A version, if found, must be the banner's, and the error cap
        // must hold even with thousands of errors.
        ASSERT_TRUE(run);
        EXPECT_TRUE(!run->findings.bepinex_version || *run->findings.bepinex_version == "5.4.23.2");
        EXPECT_LE(run->findings.errors.size(), max_log_errors);
        ++reads;
        // mod_loaded needs clean_start's load sequence, so this counts readings that caught a
        // start written at least that far.
        whole_starts += run->findings.mod_loaded ? 1 : 0;
    }
    stop = true;
    game.join();
    EXPECT_GE(whole_starts, 20) << "in " << reads << " readings";
}

TEST(last_run, findings_come_from_the_latest_start_of_an_appended_log)
{
    hm::test::TempDir dir;
    hm::test::make_game_with_loader(dir.path());
    const std::string dependency_error = "[Error  :   BepInEx] Could not load [Cryptlink 1.4.2] because it has "
                                         "missing dependencies: com.hollowmere.net";
    const std::string failed_start = replaced(clean_start,
        "[Info   :   BepInEx] Loading [Cryptlink 1.4.2]\n[Info   : Cryptlink] Cryptlink 1.4.2 ready, lobby support on\n",
        dependency_error + "\n");
    // An error of a start before the latest one; no case may report it.
    const std::string old_error = "[Error  : Cryptlink] an error of an earlier start";
    const std::string filler = "[Warning: Unity Log] The referenced script on this Behaviour is missing!\r\n";
    // The start, then filler up to exactly `bytes`.
    auto sized = [&](std::string start, std::size_t bytes) {
        while (start.size() + filler.size() < bytes)
            start += filler;
        return start + std::string(bytes - start.size() - 1, 'x') + "\n";
    };
    constexpr std::size_t mib = 1024 * 1024;
    struct Case {
        std::string label;
        std::string log;
        bool mod_loaded;
        std::vector<std::string> errors;
    };
    // Every start shares the same banner version, so the version check holds in each case;
    // mod_loaded and errors follow only the last banner.
    const Case cases[] = {
        { "small, the latest start failing", clean_start + old_error + "\n" + failed_start, false,
            { dependency_error } },
        { "small, the latest start loading the mod", failed_start + old_error + "\n" + clean_start, true, {} },
        { "3 MiB, the latest banner in the middle, failing",
            sized(clean_start + old_error + "\n", 3 * mib / 2) + sized(failed_start, 3 * mib / 2), false,
            { dependency_error } },
        { "3 MiB, the latest banner in the middle, loading the mod",
            sized(failed_start + old_error + "\n", 3 * mib / 2) + sized(clean_start, 3 * mib / 2), true, {} },
        // The banner across the line between two of the pieces read
        // backwards, and CRLF line ends.
        { "the latest banner split between two pieces",
            sized(clean_start, 2 * mib) + sized(with_crlf(failed_start), mib + 20), false, { dependency_error } },
        { "three starts, the last one failing", clean_start + sized(clean_start, mib) + sized(failed_start, mib), false,
            { dependency_error } },
    };
    for (const auto& c : cases) {
        write_file(bepinex_log_path(dir.path()), c.log);
        auto run = read_last_run(dir.path());
        ASSERT_TRUE(run) << c.label;
        EXPECT_EQ(run->findings.mod_loaded, c.mod_loaded) << c.label;
        EXPECT_EQ(run->findings.errors, c.errors) << c.label;
        EXPECT_EQ(run->findings.bepinex_version, "5.4.23.2") << c.label;
    }
}

TEST(last_run, a_start_still_loading_its_plug_ins_has_not_completed_its_start_up)
{
    hm::test::TempDir dir;
    hm::test::make_game_with_loader(dir.path());
    // loading stops just before the HollowmereFixes load line, so the appended second start has
    // loaded Cryptlink but not completed.
    const std::string loading = clean_start.substr(0, clean_start.find("[Info   :   BepInEx] Loading [HollowmereFixes"));
    write_file(bepinex_log_path(dir.path()), clean_start + loading);
    auto run = read_last_run(dir.path());
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->findings.startup_complete);
    EXPECT_FALSE(run->findings.mod_loaded);
    // Not known while the game runs: the page then says it is starting.
    run->still_starting = true;
    EXPECT_TRUE(run->to_json()["mod_loaded"].is_null());
}

TEST(last_run, a_log_time_beyond_the_clock_is_unknown)
{
    hm::test::TempDir dir;
    hm::test::make_game_with_loader(dir.path());
    const fs::path log = bepinex_log_path(dir.path());
    write_file(log, clean_start);
    const fs::path mod = plugins_dir(dir.path()) / "Cryptlink" / "Cryptlink.dll";
    write_file(mod, "MZ");
    // Past 2262 a 64-bit count of nanoseconds overflows.
    for (const char* when : { "2300-01-01 00:00:00", "2400-06-30 12:00:00" }) {
        // An empty result from run_captured skips the test; a run that did happen must exit with
        // code 0.
        auto touched = platform::run_captured("touch", { "-d", when, log.string() });
        // The standard library's file clock cannot name such a time; the
        // system's touch can, where there is one (not under Windows).
        if (!touched)
            GTEST_SKIP() << "no touch program to set a time past 2262 with";
        ASSERT_EQ(touched->exit_code, 0) << when;
        // The time cannot be held, so log_time is absent and before_install false, yet the
        // findings are still read from the text.
        auto run = read_last_run(dir.path());
        ASSERT_TRUE(run) << when;
        EXPECT_FALSE(run->log_time) << when;
        EXPECT_FALSE(run->before_install) << when;
        EXPECT_TRUE(run->to_json()["log_time"].is_null()) << when;
        EXPECT_TRUE(run->findings.mod_loaded) << when;
    }
}

TEST(last_run, times_are_written_in_utc_to_the_second)
{
    using namespace std::chrono;
    struct Case {
        system_clock::time_point time;
        const char* text;
    };
    // Times are cut to the earlier second, not rounded: 999 ms are dropped, and half a second
    // before the epoch gives the last second before it rather than the epoch.
    const Case cases[] = {
        { system_clock::time_point {}, "1970-01-01T00:00:00Z" },
        { sys_days { year { 2000 } / 2 / 29 } + 23h + 59min + 59s + 999ms, "2000-02-29T23:59:59Z" },
        { sys_days { year { 1969 } / 12 / 31 } + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59Z" },
        { sys_days { year { 2038 } / 1 / 19 } + 3h + 14min + 8s, "2038-01-19T03:14:08Z" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(iso8601_utc(c.time), c.text);
}
