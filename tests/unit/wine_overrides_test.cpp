#include <gtest/gtest.h>

#include "proton/launch_options.hpp"
#include "proton/wine_overrides.hpp"

using namespace hm;

namespace {

// The head of a user.reg as Wine writes it.
const std::string head = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
                         "#arch=win64\n";
const std::string overrides = "\n[Software\\\\Wine\\\\DllOverrides] 1797203974\n";
const std::string app_overrides = "\n[Software\\\\Wine\\\\AppDefaults\\\\GraveyardKeeper2.exe\\\\DllOverrides] 1\n";

bool registry_prefers_native(const std::string& text)
{
    auto order = registry_dll_override(text, "winhttp");
    return order && prefers_native(*order);
}

}

TEST(wine_overrides, load_orders_that_try_the_native_dll_first)
{
    struct Case {
        const char* order;
        bool native_first;
    };
    const Case cases[] = {
        { "native,builtin", true },
        { "native", true },
        { "n,b", true },
        { "N", true },
        { " native , builtin", true },
        { "builtin", false },
        { "builtin,native", false },
        { "b,n", false },
        // Empty disables the DLL; words without n or b are skipped, as Wine does.
        { "", false },
        { "disabled", false },
        { "x,native", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(prefers_native(c.order), c.native_first) << c.order;
}

// What Wine's registry loader makes of each spelling was checked against
// Wine itself (proton_wine_test loads a DLL under each).
TEST(wine_overrides, reads_winhttp_from_the_registry_as_wine_does)
{
    struct Case {
        const char* what;
        std::string text;
        bool native_first;
    };
    const std::string section = overrides + "#time=1dd8b5869d60700\n";
    const Case cases[] = {
        { "as Wine writes it", head + section + "\"winhttp\"=\"native,builtin\"\n", true },
        { "native only", head + overrides + "\"winhttp\"=\"native\"\n", true },
        { "beside other overrides", head + overrides + "\"d3d9\"=\"native\"\n\"winhttp\"=\"n,b\"\n\"xinput1_3\"=\"builtin\"\n",
            true },
        { "not named", head + overrides + "\"d3d9\"=\"native\"\n", false },
        { "built-in only", head + overrides + "\"winhttp\"=\"builtin\"\n", false },
        { "empty: disabled", head + overrides + "\"winhttp\"=\"\"\n", false },
        { "no section", head, false },
        { "another program's AppDefaults",
            head + "\n[Software\\\\Wine\\\\AppDefaults\\\\x.exe\\\\DllOverrides] 1\n\"winhttp\"=\"native\"\n", false },
        { "in another section", head + overrides + "\"d3d9\"=\"native\"\n\n[Software\\\\Wine\\\\Fonts] 1\n\"winhttp\"=\"native\"\n",
            false },
        { "names in any letter case", head + "\n[software\\\\wine\\\\dlloverrides] 1\n\"WinHttp\"=\"Native\"\n", true },
        { "CR LF line ends", head + overrides + "\r\n\"winhttp\"=\"native\"\r\n", true },
        { "an expandable string", head + overrides + "\"winhttp\"=str(2):\"native\"\n", true },
        // Hand-edited forms the loader accepts.
        { "blanks before the line and around =", head + overrides + "  \t\"winhttp\"  =  \"native\"\n", true },
        { "str: strings", head + overrides + "\"winhttp\"=str:\"native\"\n", true },
        { "an indented section header", head + "   " + overrides.substr(1) + "\"winhttp\"=\"native\"\n", true },
        { "escapes in the name", head + overrides + "\"\\x77inhttp\"=\"native\"\n", true },
        { "repeated backslashes in the key", head + "\n[Software\\\\\\\\Wine\\\\DllOverrides] 1\n\"winhttp\"=\"native\"\n",
            true },
        { "a comment after the value", head + overrides + "\"winhttp\"=\"native\" ; set by hand\n", true },
        { "the last of two values", head + overrides + "\"winhttp\"=\"native\"\n" + overrides + "\"winhttp\"=\"builtin\"\n",
            false },
        // The lookup reads any data as a UTF-16 string.
        { "a dword spelling n", head + overrides + "\"winhttp\"=dword:0000006e\n", true },
        { "a dword spelling nothing", head + overrides + "\"winhttp\"=dword:00000001\n", false },
        { "binary data spelling n over two lines", head + overrides + "\"winhttp\"=hex:6e,00,\\\n  00,00\n", true },
        { "broken data", head + overrides + "\"winhttp\"=\"native", false },
        // Data longer than the lookup's buffer (34 characters) is skipped.
        { "33 characters", head + overrides + "\"winhttp\"=\"native" + std::string(27, ',') + "\"\n", true },
        { "34 characters", head + overrides + "\"winhttp\"=\"native" + std::string(28, ',') + "\"\n", false },
        // "*winhttp" outranks "winhttp", and the game's AppDefaults the global key.
        { "*winhttp before", head + overrides + "\"*winhttp\"=\"builtin\"\n\"winhttp\"=\"native\"\n", false },
        { "*winhttp after", head + overrides + "\"winhttp\"=\"builtin\"\n\"*winhttp\"=\"native\"\n", true },
        { "the game's AppDefaults", head + app_overrides + "\"winhttp\"=\"builtin\"\n" + overrides + "\"winhttp\"=\"native\"\n",
            false },
        { "a global *winhttp over the AppDefaults' plain one",
            head + app_overrides + "\"winhttp\"=\"builtin\"\n" + overrides + "\"*winhttp\"=\"native\"\n", true },
        { "not the same DLL name", head + overrides + "\"winhttp.dll\"=\"native\"\n", false },
        // A header the loader cannot read ends the section; so does binary
        // data that swallows the next line.
        { "a broken header", head + overrides + "[Software\\\\Wine\\\\DllOverrides\n\"winhttp\"=\"native\"\n", false },
        { "binary data going on into the header", head + "\n[A] 1\n\"x\"=hex:00,\\\n" + overrides.substr(1) + "\"winhttp\"=\"native\"\n",
            false },
        { "a first line that is not the signature", "WINE REGISTRY Version 2 \n" + overrides + "\"winhttp\"=\"native\"\n",
            false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(registry_prefers_native(c.text), c.native_first) << c.what;
}

TEST(wine_overrides, setting_winhttp_changes_only_the_bytes_it_means_to)
{
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    const std::string section = "\n[Software\\\\Wine\\\\DllOverrides] 1797203974\n#time=1dd8b5869d60700\n";
    const std::string fonts = "\n[Software\\\\Wine\\\\Fonts] 1797203944\n#time=1dd8b585812eeac\n\"LogPixels\"=dword:00000060\n";
    const std::string set = "\"native,builtin\"";
    const Case cases[] = {
        { "added after the section's last value", head + section + "\"d3d9\"=\"native\"\n" + fonts,
            head + section + "\"d3d9\"=\"native\"\n\"winhttp\"=" + set + "\n" + fonts },
        { "added to a section without values", head + section + fonts, head + section + "\"winhttp\"=" + set + "\n" + fonts },
        { "a built-in entry is set in place, its spelling kept",
            head + section + "\"*WinHttp\"=\"builtin\"\n\"xinput1_3\"=\"native\"\n",
            head + section + "\"*WinHttp\"=" + set + "\n\"xinput1_3\"=\"native\"\n" },
        { "binary data over several lines is replaced whole", head + section + "\"winhttp\"=hex:62,00,\\\n  00,00\n\"z\"=\"1\"\n",
            head + section + "\"winhttp\"=" + set + "\n\"z\"=\"1\"\n" },
        { "a missing section is added at the end, stamped as Wine stamps keys", head + fonts,
            head + fonts + section + "\"winhttp\"=" + set + "\n" },
        { "a file without a final line break", head + "\n[A] 1\n\"a\"=\"1\"",
            head + "\n[A] 1\n\"a\"=\"1\"\n" + section + "\"winhttp\"=" + set + "\n" },
        { "a last section without a final line break", head + section + "\"d3d9\"=\"native\"",
            head + section + "\"d3d9\"=\"native\"\n\"winhttp\"=" + set },
        // Hand-edited lines keep everything around the value.
        { "CR LF: the carriage return stays", head + section + "\"winhttp\"=\"builtin\"\r\n\"z\"=\"1\"\r\n",
            head + section + "\"winhttp\"=" + set + "\r\n\"z\"=\"1\"\r\n" },
        { "CR LF: an added line ends like the one before",
            head + "\n[Software\\\\Wine\\\\DllOverrides] 1\r\n\"d3d9\"=\"native\"\r\n",
            head + "\n[Software\\\\Wine\\\\DllOverrides] 1\r\n\"d3d9\"=\"native\"\r\n\"winhttp\"=" + set + "\r\n" },
        { "a comment after the value stays", head + section + "\"winhttp\"=\"builtin\" ; mine\n",
            head + section + "\"winhttp\"=" + set + " ; mine\n" },
        { "blanks and str: kept around the new data", head + section + "  \"winhttp\" = str:\"b\"\n",
            head + section + "  \"winhttp\" = " + set + "\n" },
        { "the game's AppDefaults value is the one set",
            head + app_overrides + "\"winhttp\"=\"builtin\"\n" + section + "\"winhttp\"=\"native\"\n",
            head + app_overrides + "\"winhttp\"=" + set + "\n" + section + "\"winhttp\"=\"native\"\n" },
        { "a value too long for Wine is mended in place",
            head + section + "\"winhttp\"=\"" + std::string(40, 'n') + "\"\n\"z\"=\"1\"\n",
            head + section + "\"winhttp\"=" + set + "\n\"z\"=\"1\"\n" },
        { "an indented section", head + "\n  [Software\\\\Wine\\\\DllOverrides] 1\n  \"d3d9\"=\"native\"\n" + fonts,
            head + "\n  [Software\\\\Wine\\\\DllOverrides] 1\n  \"d3d9\"=\"native\"\n\"winhttp\"=" + set + "\n" + fonts },
        // Only binary data goes on into the next line: a string or comment
        // ending in a backslash does not.
        { "a last line ending in a backslash that is not binary data",
            head + section + "\"d3d9\"=\"native\" ; C:\\\n" + fonts,
            head + section + "\"d3d9\"=\"native\" ; C:\\\n\"winhttp\"=" + set + "\n" + fonts },
        // Binary data asking for a line the file lacks would swallow an added
        // value; a new section after a blank line is read as Wine reads it.
        { "binary data at the end of the file asking for one more line", head + section + "\"x\"=hex:00,\\\n",
            head + section + "\"x\"=hex:00,\\\n" + section + "\"winhttp\"=" + set + "\n" },
    };
    for (const auto& c : cases) {
        auto after = with_dll_override(c.before, "winhttp", "native,builtin", 1797203974);
        ASSERT_TRUE(after) << c.what;
        EXPECT_EQ(*after, c.after) << c.what;
        EXPECT_TRUE(registry_prefers_native(*after)) << c.what;
    }

    auto refused = with_dll_override("[Software\\\\Wine\\\\DllOverrides]\n", "winhttp", "native,builtin", 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "not a Wine registry file");
}

TEST(wine_overrides, reads_a_module_from_a_winedlloverrides_value_as_wine_does)
{
    struct Case {
        const char* value;
        std::optional<std::string> order;
    };
    const Case cases[] = {
        { "winhttp=n,b", "n,b" },
        { "d3d11=b;winhttp=native", "native" },
        { "version,winhttp=n,b;d3d11=b", "n,b" },
        { "WINHTTP = n,b ", "n,b" },
        { "winhttp=", "" },
        { "winhttp", std::nullopt },
        { "d3d11=n", std::nullopt },
        { "", std::nullopt },
        // The last entry for a name wins.
        { "winhttp=n,b;winhttp=b", "b" },
        { "winhttp,version=n;version=b;winhttp.dll=b", "b" },
        // A ".dll" ending is dropped, in any letter case.
        { "winhttp.dll=n", "n" },
        { "WINHTTP.DLL=n", "n" },
        { "winhttp.dll.dll=n", std::nullopt },
        // Names are also separated by blanks and tabs.
        { "version winhttp=n", "n" },
        { "version\twinhttp ,d3d9=n", "n" },
        { ";;winhttp=n;", "n" },
        { "*winhttp=n", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(env_dll_override(c.value, "winhttp"), c.order) << c.value;
    EXPECT_EQ(env_dll_override("*winhttp.dll=b;winhttp=n", "*winhttp"), "b");
}

TEST(wine_overrides, wine_asks_the_environment_and_the_registry_in_turn)
{
    struct Case {
        const char* what;
        std::string registry;
        std::optional<std::string> environment;
        LoadOrderSource source;
        bool native_first;
    };
    const std::string plain_builtin = head + overrides + "\"winhttp\"=\"builtin\"\n";
    const std::string plain_native = head + overrides + "\"winhttp\"=\"native\"\n";
    const std::string starred_builtin = head + overrides + "\"*winhttp\"=\"builtin\"\n";
    const Case cases[] = {
        { "nothing anywhere: Wine's built-in copy", head, std::nullopt, LoadOrderSource::WineDefault, false },
        { "the registry alone", plain_native, std::nullopt, LoadOrderSource::Registry, true },
        { "the environment before the registry", plain_builtin, "winhttp=n,b", LoadOrderSource::Environment, true },
        { "and the other way round", plain_native, "winhttp=b", LoadOrderSource::Environment, false },
        { "the registry when the environment names other DLLs", plain_native, "d3d9=n", LoadOrderSource::Registry, true },
        { "a registry *winhttp before the environment's winhttp", starred_builtin, "winhttp=n,b",
            LoadOrderSource::Registry, false },
        { "an environment *winhttp first of all", starred_builtin, "*winhttp=n", LoadOrderSource::Environment, true },
    };
    for (const auto& c : cases) {
        const WineLoadOrder order = wine_load_order(game_dll_overrides(c.registry, "winhttp"), c.environment, "winhttp");
        EXPECT_EQ(order.source, c.source) << c.what;
        EXPECT_EQ(order.prefers_native(), c.native_first) << c.what;
    }
}

TEST(launch_options, the_game_gets_what_the_shell_would_give_it)
{
    struct Case {
        const char* options;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        { "WINEDLLOVERRIDES=\"winhttp=n,b\" %command%", "winhttp=n,b" },
        { "WINEDLLOVERRIDES='winhttp=n,b' %command%", "winhttp=n,b" },
        { "WINEDLLOVERRIDES=winhttp=n,b %command%", "winhttp=n,b" },
        { "  PROTON_LOG=1\tWINEDLLOVERRIDES=\"winhttp,version=n,b;d3d11=b\" DXVK_HUD=fps gamemoderun %command% -skip",
            "winhttp,version=n,b;d3d11=b" },
        { "env WINEDLLOVERRIDES=\"winhttp=n,b\" %command%", "winhttp=n,b" },
        { "env \"WINEDLLOVERRIDES=winhttp=n,b\" %command%", "winhttp=n,b" },
        { "WINEDLLOVERRIDES=\"d3d11=b\" WINEDLLOVERRIDES=\"winhttp=n\" %command%", "winhttp=n" },
        { "WINEDLLOVERRIDES=\"wine\\\"http\" %command%", "wine\"http" },
        // Without %command% the options are the game's arguments.
        { "WINEDLLOVERRIDES=\"winhttp=n,b\"", std::nullopt },
        { "-skipintro WINEDLLOVERRIDES=winhttp=n,b", std::nullopt },
        // After the command, or after a wrapper, it is only an argument.
        { "%command% WINEDLLOVERRIDES=\"winhttp=n,b\"", std::nullopt },
        { "gamemoderun WINEDLLOVERRIDES=\"winhttp=n,b\" %command%", std::nullopt },
        { "\"WINEDLLOVERRIDES=winhttp=n,b\" %command%", std::nullopt },
        // A plain assignment in an earlier command is the shell's own, not exported.
        { "WINEDLLOVERRIDES=winhttp=n,b; %command%", std::nullopt },
        { "WINEDLLOVERRIDES=winhttp=n,b;d3d11=b %command%", std::nullopt },
        { "WINEDLLOVERRIDES=\"winhttp=n,b\" true && %command%", std::nullopt },
        // The word runs on into the game's command.
        { "WINEDLLOVERRIDES=\"winhttp=n,b\"%command%", std::nullopt },
        { "WINEDLLOVERRIDES=\"winhttp=n,b %command%\"", std::nullopt },
        { "winedlloverrides=\"winhttp=n,b\" %command%", std::nullopt },
        { "", std::nullopt },
        // export, and chains of commands up to %command%.
        { "export WINEDLLOVERRIDES=\"winhttp=n,b\"; %command%", "winhttp=n,b" },
        { "export WINEDLLOVERRIDES=\"winhttp=n,b\" && %command%", "winhttp=n,b" },
        { "export WINEDLLOVERRIDES=\"winhttp=n,b\"\n%command%", "winhttp=n,b" },
        { "WINEDLLOVERRIDES=winhttp=n,b; export WINEDLLOVERRIDES; %command%", "winhttp=n,b" },
        { "export WINEDLLOVERRIDES; WINEDLLOVERRIDES=winhttp=n,b; %command%", "winhttp=n,b" },
        { "export WINEDLLOVERRIDES=\"winhttp=n,b\"; unset WINEDLLOVERRIDES; %command%", std::nullopt },
        { "export WINEDLLOVERRIDES=winhttp=b; WINEDLLOVERRIDES=winhttp=n %command%", "winhttp=n" },
        { "export WINEDLLOVERRIDES=winhttp=b; WINEDLLOVERRIDES=winhttp=n; %command%", "winhttp=n" },
        { "export X=winhttp; export WINEDLLOVERRIDES=\"$X=n;${X}.dll=n,b\"; %command%", "winhttp=n;winhttp.dll=n,b" },
        { "WINEDLLOVERRIDES=\"$WINEDLLOVERRIDES;winhttp=n,b\" %command%", ";winhttp=n,b" },
        { "WINEDLLOVERRIDES='$X' %command%", "$X" },
        { "# WINEDLLOVERRIDES=winhttp=n %command%", std::nullopt },
        { "WINEDLLOVERRIDES=winhttp=n # note\n%command%", std::nullopt },
        // Subshells keep their exports.
        { "(export WINEDLLOVERRIDES=winhttp=n); %command%", std::nullopt },
        { "export WINEDLLOVERRIDES=winhttp=n | cat; %command%", std::nullopt },
        { "export WINEDLLOVERRIDES=winhttp=n & %command%", std::nullopt },
        { "(export WINEDLLOVERRIDES=winhttp=n; %command%)", "winhttp=n" },
        { "{ export WINEDLLOVERRIDES=winhttp=n; }; %command%", "winhttp=n" },
        // env with its options.
        { "WINEDLLOVERRIDES=winhttp=n,b env -u WINEDLLOVERRIDES %command%", std::nullopt },
        { "WINEDLLOVERRIDES=winhttp=n,b env -uWINEDLLOVERRIDES %command%", std::nullopt },
        { "WINEDLLOVERRIDES=winhttp=n,b env --unset=WINEDLLOVERRIDES %command%", std::nullopt },
        { "WINEDLLOVERRIDES=winhttp=n,b env --uns WINEDLLOVERRIDES %command%", std::nullopt },
        { "env -u X WINEDLLOVERRIDES=winhttp=n,b %command%", "winhttp=n,b" },
        { "env -0 -C /tmp -- WINEDLLOVERRIDES=winhttp=n %command%", "winhttp=n" },
        { "WINEDLLOVERRIDES=winhttp=n env -i %command%", std::nullopt },
        { "WINEDLLOVERRIDES=winhttp=n env - PATH=/bin %command%", std::nullopt },
        { "env -i WINEDLLOVERRIDES=winhttp=n %command%", "winhttp=n" },
        { "env A=1 env -u WINEDLLOVERRIDES env WINEDLLOVERRIDES=winhttp=n %command%", "winhttp=n" },
        { "/usr/bin/env WINEDLLOVERRIDES=winhttp=n gamemoderun %command%", "winhttp=n" },
        { "exec env WINEDLLOVERRIDES=winhttp=n %command%", "winhttp=n" },
        { "env -S 'WINEDLLOVERRIDES=winhttp=n' %command%", std::nullopt },
        // Redirections take no part.
        { "WINEDLLOVERRIDES=winhttp=n 2>/tmp/log %command%", "winhttp=n" },
        { "2> \"/tmp/a log\" WINEDLLOVERRIDES=winhttp=n %command%", "winhttp=n" },
        // Bytes that are not UTF-8 are only bytes.
        { "WINEDLLOVERRIDES=\"winhttp=n\xff\" %command%", "winhttp=n\xff" },
        { "A=\xff WINEDLLOVERRIDES=winhttp=n %command%", "winhttp=n" },
    };
    for (const auto& c : cases) {
        auto read = launch_options_env(c.options, "WINEDLLOVERRIDES");
        ASSERT_TRUE(read.has_value()) << c.options;
        EXPECT_EQ(*read, c.value) << c.options;
    }
}

TEST(launch_options, what_only_the_shell_can_tell_is_unclear_never_missing_or_set)
{
    const char* unclear[] = {
        "WINEDLLOVERRIDES=\"$(cat ~/overrides)\" %command%",
        "WINEDLLOVERRIDES=$(echo winhttp=n,b) %command%",
        "WINEDLLOVERRIDES=`echo winhttp=n,b` %command%",
        "WINEDLLOVERRIDES=\"`echo winhttp=n,b`\" %command%",
        "WINEDLLOVERRIDES=\"${X:-winhttp=n,b}\" %command%",
        "export WINEDLLOVERRIDES=${#X}; %command%",
        "eval 'export WINEDLLOVERRIDES=winhttp=n,b'; %command%",
        "eval export WINEDLLOVERRIDES=winhttp=n,b && %command%",
        "A=1 eval \"WINEDLLOVERRIDES=winhttp=n,b\" %command%",
        ". ~/gk2-env.sh; %command%",
        "source ~/gk2-env.sh && %command%",
        // Even a substitution in a word that seems beside the point may
        // have the shell change what follows.
        "true $(export WINEDLLOVERRIDES=winhttp=b); WINEDLLOVERRIDES=winhttp=n %command%",
    };
    for (const char* options : unclear)
        EXPECT_FALSE(launch_options_env(options, "WINEDLLOVERRIDES").has_value()) << options;

    // Quoted, the same characters are text.
    EXPECT_EQ(launch_options_env("WINEDLLOVERRIDES='$(x)`y`' %command%", "WINEDLLOVERRIDES").value_or(std::nullopt),
        "$(x)`y`");
    EXPECT_EQ(launch_options_env("echo eval; WINEDLLOVERRIDES=winhttp=n %command%", "WINEDLLOVERRIDES")
                  .value_or(std::nullopt),
        "winhttp=n");
}

TEST(launch_options, subshells_restore_what_they_changed_and_their_depth_is_bounded)
{
    const std::string name = "WINEDLLOVERRIDES";
    EXPECT_EQ(launch_options_env("export A=1 WINEDLLOVERRIDES=winhttp=n; (unset WINEDLLOVERRIDES; export "
                                 "WINEDLLOVERRIDES=x A=2; (export B=3)); WINEDLLOVERRIDES=\"$WINEDLLOVERRIDES$A$B\" %command%",
                  name)
                  .value_or(std::nullopt),
        "winhttp=n1");

    auto nested = [](std::size_t depth) {
        return std::string(depth, '(') + "export WINEDLLOVERRIDES=winhttp=n; %command%" + std::string(depth, ')');
    };
    EXPECT_EQ(launch_options_env(nested(max_subshell_depth), name).value_or(std::nullopt), "winhttp=n");
    EXPECT_FALSE(launch_options_env(nested(max_subshell_depth + 1), name).has_value());
    // Thousands of levels, each with a few variables: refused at the bound
    // rather than copied level by level.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "(export V" + std::to_string(i) + "=" + std::string(64, 'x') + "; ";
    EXPECT_FALSE(launch_options_env(deep + "%command%", name).has_value());
}
