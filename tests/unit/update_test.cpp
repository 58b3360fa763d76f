/*
 * End-to-end tests of the self-update, run as the `install_app_update` command of a copy of the
 * command-line tool placed in a temporary install folder. The SelfUpdate fixture shares one dev
 * service across the suite. Each test copies the tool in, writes the script that the service
 * publishes, and publishes a record with chosen overrides. run_update then starts the copy,
 * optionally behind a wrapper command, and reads its stdout as the JSON reply and its stderr as
 * the log of "log:" and "progress:" lines. The checks cover the files beside the executable, the
 * `.part` downloads under the sandbox's `.cache`, the requests the service recorded and the marker
 * file the new build writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "commands/copy_lock.hpp"
#include "platform/process.hpp"
#include "support/dev_service.hpp"
#include "support/sandbox.hpp"
#include "support/unprivileged.hpp"
#include "update/install_app_update.hpp"
#include "update/latest_app.hpp"
#include "update/packaging.hpp"

using namespace hm;
namespace fs = std::filesystem;

// The self-update runs end to end: a copy of the command-line tool is the
// running executable, the dev service publishes the "new build" (a script
// that records its own start), and every file is looked at afterwards.

namespace {

// Newer than the copy under test: publishing "1.0.3" or "1.0.2" is answered with "already on the
// latest version", while this version is installed.
const std::string new_version = "1.0.4";

bool running_as_root()
{
    // Root only when `id -u` prints exactly "0" and a newline; a failure to run `id` counts as not
    // root.
    auto id = platform::run_captured("id", { "-u" });
    return id && id->exit_code == 0 && id->out == "0\n";
}

std::string sha256_of(const fs::path& file)
{
    // sha256sum prints the hex digest first and then the file name, so the first 64 characters are
    // the digest. A failed run gives an empty string.
    auto outcome = platform::run_captured("sha256sum", { file.string() });
    return outcome && outcome->exit_code == 0 ? outcome->out.substr(0, 64) : "";
}

// A wrapper command that runs the update in a mount namespace of its own,
// after a shell script that reads the given paths as $1, $2, ... Nothing when
// this machine cannot make such a namespace.
std::optional<std::vector<std::string>> with_private_mounts(const std::string& script,
    const std::vector<std::string>& paths)
{
    // Without root, `unshare` needs a user namespace that maps the caller to root before it may
    // create a mount namespace and mount in it.
    std::vector<std::string> wrapper = { "unshare" };
    if (!running_as_root())
        wrapper.insert(wrapper.end(), { "--user", "--map-root-user" });
    wrapper.insert(wrapper.end(), { "--mount", "--propagation", "private" });
    // The probe runs the same options with `true`, without the leading "unshare" because
    // run_captured takes the program apart from its arguments. A non-zero exit means no namespace
    // can be made here.
    std::vector<std::string> probe_args(wrapper.begin() + 1, wrapper.end());
    probe_args.push_back("true");
    auto probe = platform::run_captured("unshare", probe_args);
    if (!probe || probe->exit_code != 0)
        return std::nullopt;
    // The script's paths arrive as $1..$N after "sh", which becomes $0. run_update appends the
    // copy's command after them, so "shift N" drops the paths and "$@" is that command. Example:
    // two paths give "shift 2". `exec` replaces the shell, so `$$` in the script is the process id
    // of the update itself.
    wrapper.insert(wrapper.end(),
        { "sh", "-c", script + " && shift " + std::to_string(paths.size()) + " && exec \"$@\"", "sh" });
    wrapper.insert(wrapper.end(), paths.begin(), paths.end());
    return wrapper;
}

// Shared fixture: one dev service for every test, and per test a sandbox home, an install folder
// holding the copy, and the paths the update is expected to touch.
class SelfUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_service = new test::DevService(); }
    static void TearDownTestSuite()
    {
        delete s_service;
        s_service = nullptr;
    }

    void SetUp() override
    {
        s_service->reset();
        // Original bytes of the tool, compared later with the executable (still untouched) and
        // with the `.old` file (the moved-aside original).
        m_invoke_bytes = test::read_file(HOLLOWMERE_INVOKE_PATH);
        m_exe = m_app_dir.path() / "hollowmere-companion";
        fs::copy_file(HOLLOWMERE_INVOKE_PATH, m_exe);
        m_marker = m_sandbox.home() / "new-build-started.txt";
        m_build = m_sandbox.home() / "published" / "hollowmere-companion";
        // The published new build is a shell script that appends how many arguments it got to the
        // marker. The marker's existence shows that the update started it.
        write_new_build("#!/bin/sh\necho \"started with $# arguments\" >> '" + m_marker.string() + "'\n");
        // part_files scans this folder, so it must exist even before any download.
        fs::create_directories(m_sandbox.home() / ".cache");
        // A run as the unprivileged user has a temporary folder of its own.
        m_nobody_runtime = m_sandbox.home() / "runtime-of-nobody";
        fs::create_directories(m_nobody_runtime);
        // Only its owner may enter it once it is given to nobody, so the runs as nobody get a
        // temporary folder they can write.
        fs::permissions(m_nobody_runtime, fs::perms::owner_all);
        test::give_to_nobody(m_nobody_runtime);
        // These names follow the same pattern that the update_files test checks for
        // AppUpdateFiles::for_version.
        m_new = m_app_dir.path() / ("hollowmere-companion-" + new_version + ".new");
        m_old = m_app_dir.path() / "hollowmere-companion.old";
    }

    void write_new_build(const std::string& content) { test::write_file(m_build, content); }

    // The downloads of the new version in the temporary folder: each
    // process downloads into a name with its own id.
    std::vector<fs::path> part_files() const
    {
        std::vector<fs::path> found;
        std::error_code ec;
        // The error_code overload turns a missing or unreadable folder into an empty result
        // instead of an exception.
        for (const auto& entry : fs::directory_iterator(m_sandbox.home() / ".cache", ec)) {
            std::string name = entry.path().filename().string();
            // Both the versioned prefix with its trailing dash and the `.part` suffix must match,
            // so any process's download of this version counts.
            if (name.starts_with("hollowmere-companion-" + new_version + "-") && name.ends_with(".part"))
                found.push_back(entry.path());
        }
        return found;
    }

    Json publish(const std::string& version, const Json& overrides = Json::object())
    {
        // Returns the record as the service published it; the tests read its "size" from there.
        return s_service->publish_app(version, m_build, overrides);
    }

    // exit_code stays -1 and reply null when the program could not be started at all.
    struct Run {
        int exit_code = -1;
        Json reply;
        std::string log;
    };

    // Runs the update through the copy, optionally behind a wrapper command
    // that ends by running the copy itself.
    Run run_update(std::vector<std::string> wrapper = {})
    {
        // The wrapper's words come first and the copy's command after them. The first word becomes
        // the program, so without a wrapper the program is the copy itself.
        std::vector<std::string> args = std::move(wrapper);
        for (const std::string& a : { m_exe.string(), std::string("install_app_update"),
                 std::string("--service-base"), s_service->base() })
            args.push_back(a);
        std::string program = args.front();
        args.erase(args.begin());
        auto outcome = platform::run_captured(program, args);
        if (!outcome) {
            ADD_FAILURE() << "cannot run " << program << ": " << outcome.error().text();
            return {};
        }
        // stderr becomes the log; stdout must hold exactly one JSON value.
        Run run { outcome->exit_code, nullptr, outcome->err };
        try {
            run.reply = Json::parse(outcome->out);
        } catch (const std::exception&) {
            // ADD_FAILURE does not stop the test; the run is still returned with a null reply, so
            // later comparisons fail with their own messages.
            ADD_FAILURE() << "reply is not JSON: " << outcome->out << outcome->err;
        }
        return run;
    }

    static Json io_error(const std::string& message) { return Json { { "kind", "io" }, { "message", message } }; }

    std::string marker_after_wait() const
    {
        // The new build may write the marker after the update has replied, so this polls up to 100
        // times 50 ms, about 5 seconds. It gives an empty string if the marker never appears.
        for (int i = 0; i < 100 && !fs::exists(m_marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fs::exists(m_marker) ? test::read_file(m_marker) : "";
    }

    void expect_running_executable_untouched() const
    {
        EXPECT_EQ(test::read_file(m_exe), m_invoke_bytes);
        EXPECT_FALSE(fs::exists(m_marker));
    }

    static test::DevService* s_service;
    test::SandboxHome m_sandbox;
    test::TempDir m_app_dir;
    std::string m_invoke_bytes;
    fs::path m_exe, m_marker, m_build, m_new, m_old, m_nobody_runtime;
};

test::DevService* SelfUpdate::s_service = nullptr;

}

// The part file goes into the runtime folder and carries the process id; the new file sits beside
// the executable with the version; the old file sits there without one.
TEST(update_files, mirror_the_product_names_beside_the_executable)
{
    auto files = AppUpdateFiles::for_version("/opt/hm/hollowmere-companion", "/run/user/1000", "1.2.0-rc1");
    EXPECT_EQ(files.part_file,
        fs::path("/run/user/1000/hollowmere-companion-1.2.0-rc1-" + std::to_string(platform::current_process_id()) + ".part"));
    EXPECT_EQ(files.new_file, fs::path("/opt/hm/hollowmere-companion-1.2.0-rc1.new"));
    EXPECT_EQ(files.old_file, fs::path("/opt/hm/hollowmere-companion.old"));
}

TEST_F(SelfUpdate, replaces_the_running_executable_keeps_the_old_one_and_starts_the_new_build)
{
    // A leftover `.old` from an earlier update is expected to be replaced by the bytes being run
    // now.
    test::write_file(m_old, "build from an earlier update");
    // Another process's download is not this one's to remove.
    const fs::path other_process_part = m_sandbox.home() / ".cache" / ("hollowmere-companion-" + new_version + "-1.part");
    test::write_file(other_process_part, "download of another process");
    // A null "file" leaves the default download path, checked below together with the "v=1.0.4"
    // query.
    publish(new_version, Json { { "file", nullptr } });

    auto run = run_update();
    EXPECT_EQ(run.exit_code, 0) << run.log;
    EXPECT_EQ(run.reply, Json(new_version));
    EXPECT_NE(run.log.find("log: Downloading companion v1.0.4\n"), std::string::npos) << run.log;

    EXPECT_EQ(test::read_file(m_exe), test::read_file(m_build));
    EXPECT_NE(fs::status(m_exe).permissions() & fs::perms::owner_exec, fs::perms::none);
    // The moved-aside original is kept, and only this process's own part file is gone.
    EXPECT_EQ(test::read_file(m_old), m_invoke_bytes);
    EXPECT_FALSE(fs::exists(m_new));
    EXPECT_EQ(part_files(), std::vector<fs::path> { other_process_part });
    EXPECT_EQ(marker_after_wait(), "started with 0 arguments\n");

    bool fetched_default = false;
    for (const auto& request : s_service->requests())
        fetched_default |= request["path"] == "/download/companion/linux/hollowmere-companion"
            && request["query"] == "v=1.0.4";
    EXPECT_TRUE(fetched_default) << s_service->requests().dump();
}

TEST_F(SelfUpdate, downloads_from_the_published_file_address)
{
    // A path on the service is joined to the base; a full address of the
    // service is taken as it is. Either way the version is appended.
    for (const std::string& file : { std::string("/builds/companion"), s_service->url("/builds/companion") }) {
        SCOPED_TRACE(file);
        // Each pass restores the original executable and removes the files of the previous pass.
        // clear_requests leaves only this pass's requests for the address check.
        fs::remove(m_exe);
        fs::remove(m_old);
        fs::copy_file(HOLLOWMERE_INVOKE_PATH, m_exe);
        fs::remove(m_marker);
        publish(new_version, Json { { "file", file } });
        s_service->clear_requests();

        auto run = run_update();
        EXPECT_EQ(run.reply, Json(new_version)) << run.log;
        EXPECT_EQ(marker_after_wait(), "started with 0 arguments\n");
        auto requests = s_service->requests();
        EXPECT_TRUE(std::ranges::any_of(requests, [](const Json& r) {
            return r["path"] == "/builds/companion" && r["query"] == "v=1.0.4";
        })) << requests.dump();
    }
}

TEST_F(SelfUpdate, refuses_when_nothing_newer_is_published)
{
    const std::string host = s_service->service().host();
    const Json unpublished
        = { { "kind", "network" }, { "message", "could not reach " + host + ": no companion update is published" } };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        Json error;
    };
    // In each case the update refuses before downloading: no "log:" or "progress:" lines, no part
    // file, and the install folder unchanged. An offline service, a hash that is not hex, or a
    // size of 2^63 or one byte past max_app_download_size are all reported as if nothing were
    // published.
    const Case cases[] = {
        { "nothing published", [] {}, unpublished },
        { "service offline",
            [this] {
                publish(new_version);
                s_service->set_offline(true);
            },
            unpublished },
        { "record not usable",
            [this] { publish(new_version, Json { { "sha256", "g" + std::string(63, '0') } }); }, unpublished },
        // A size no download can reach would be an offer that never installs.
        { "size beyond any download",
            [this] { publish(new_version, Json { { "size", 1ull << 63 } }); }, unpublished },
        { "size past the cap",
            [this] { publish(new_version, Json { { "size", max_app_download_size + 1 } }); }, unpublished },
        { "same version",
            [this] { publish("1.0.3"); },
            Json { { "kind", "invalid_input" }, { "message", "invalid input: already on the latest version" } } },
        { "older version",
            [this] { publish("1.0.2"); },
            Json { { "kind", "invalid_input" }, { "message", "invalid input: already on the latest version" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s_service->reset();
        c.arrange();
        auto before = test::snapshot_tree(m_app_dir.path());
        auto run = run_update();
        // Switched back right after the run, so the offline case does not leave the service
        // offline.
        s_service->set_offline(false);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.reply, c.error);
        EXPECT_EQ(test::snapshot_tree(m_app_dir.path()), before);
        EXPECT_EQ(run.log.find("log: "), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("progress: "), std::string::npos) << run.log;
        EXPECT_TRUE(part_files().empty());
    }
}

TEST_F(SelfUpdate, the_tool_prints_the_download_and_check_as_progress_lines)
{
    // A build big enough to take a couple of seconds through the limit.
    write_new_build("#!/bin/sh\necho \"started with $# arguments\" >> '" + m_marker.string() + "'\nexit 0\n"
        + std::string(120 * 1024, '#') + "\n");
    auto record = publish(new_version);
    const auto size = record["size"].get<std::uint64_t>();
    // Throttled to half the build's size per unit of the service's bandwidth setting, so the
    // download reports several progress events.
    s_service->set_bandwidth("/download/companion/linux/hollowmere-companion", size / 2);
    auto run = run_update();
    ASSERT_EQ(run.reply, Json(new_version)) << run.log;

    std::vector<Json> download, verify;
    std::istringstream lines(run.log);
    std::string line;
    bool announced = false;
    int swaps = 0;
    // Each progress line is "progress: " followed by JSON. Download events must precede verify
    // events, both must report the published total, and a single "swap" event must follow the
    // check with nothing after it.
    while (std::getline(lines, line)) {
        announced |= line == "log: Downloading companion v1.0.4";
        if (!line.starts_with("progress: "))
            continue;
        EXPECT_TRUE(announced) << "progress before the line that announces the download";
        Json event = Json::parse(line.substr(std::string_view("progress: ").size()));
        EXPECT_EQ(event["operation"], "install_app_update");
        // The swap is told once, after the check, as the point from which
        // nothing cancels the update.
        if (event["step"] == "swap") {
            ++swaps;
            EXPECT_FALSE(verify.empty()) << "the swap told before the check";
            continue;
        }
        EXPECT_EQ(swaps, 0) << "progress after the swap began";
        EXPECT_EQ(event["total"], size);
        (event["step"] == "download" ? download : verify).push_back(event);
        if (event["step"] == "download") {
            EXPECT_TRUE(verify.empty()) << "the download reported after the check began";
        }
    }
    // At least five download and two verify events; in each step "done" starts at 0, never
    // decreases and ends at the size.
    ASSERT_GE(download.size(), 5u) << run.log;
    ASSERT_GE(verify.size(), 2u) << run.log;
    EXPECT_EQ(swaps, 1) << run.log;
    for (const auto* step : { &download, &verify }) {
        EXPECT_EQ(step->front()["done"], 0);
        EXPECT_EQ(step->back()["done"], size);
        for (std::size_t i = 1; i < step->size(); ++i)
            EXPECT_GE((*step)[i]["done"].get<std::uint64_t>(), (*step)[i - 1]["done"].get<std::uint64_t>());
    }
    EXPECT_EQ(marker_after_wait(), "started with 0 arguments\n");
}

TEST_F(SelfUpdate, another_copy_replacing_the_same_executable_makes_this_one_busy)
{
    publish(new_version);
    // This test process stands for the other copy: it holds the lock of the
    // executable that the copy under test runs from.
    auto other_copy = lock_out_other_copies(Guarded::Executable, m_exe);
    ASSERT_TRUE(other_copy) << other_copy.error().message();
    auto before = test::snapshot_tree(m_app_dir.path());
    s_service->clear_requests();
    auto run = run_update();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.reply, (Json { { "kind", "busy" }, { "message", "another operation is already running" } }));
    EXPECT_EQ(test::snapshot_tree(m_app_dir.path()), before);
    EXPECT_TRUE(part_files().empty());
    EXPECT_EQ(s_service->requests(), Json::array());
}

TEST_F(SelfUpdate, a_failed_or_refused_download_changes_nothing)
{
    const std::string foreign = "https://elsewhere.example/hollowmere-companion";
    // A published address on another host is refused before any request is made to it.
    publish(new_version, Json { { "file", foreign } });
    auto refused = run_update();
    EXPECT_EQ(refused.reply,
        (Json { { "kind", "bad_download" },
            { "message", "the download is not what the server published: refusing to download from " + foreign } }));

    publish(new_version, Json { { "file", "/builds/missing" } });
    // A 404 from the service surfaces as a "network" error whose text names the host and contains
    // the status.
    s_service->set_fault("/builds/missing", { .status = 404 });
    auto missing = run_update();
    // The rest of the message is curl's own wording.
    EXPECT_EQ(missing.reply["kind"], "network");
    EXPECT_TRUE(missing.reply["message"].get<std::string>().starts_with(
        "could not reach " + s_service->service().host() + ": "));
    EXPECT_NE(missing.reply["message"].get<std::string>().find("404"), std::string::npos);

    EXPECT_TRUE(part_files().empty());
    // One entry: after both runs only the executable is left in the install folder.
    EXPECT_EQ(test::snapshot_tree(m_app_dir.path()).size(), 1u);
    expect_running_executable_untouched();
}

TEST_F(SelfUpdate, a_build_that_is_not_the_published_one_is_discarded)
{
    const std::string actual = sha256_of(m_build);
    const std::string size = std::to_string(fs::file_size(m_build));
    struct Case {
        Json overrides;
        std::string detail;
    };
    // An upper-case hash is reported back in lower case, so the comparison ignores letter case. A
    // size one byte off is reported with both byte counts.
    const Case cases[] = {
        { Json { { "sha256", std::string(64, 'A') } },
            "SHA-256 " + actual + " does not match " + std::string(64, 'a') },
        { Json { { "size", fs::file_size(m_build) + 1 } },
            size + " bytes, expected " + std::to_string(fs::file_size(m_build) + 1) },
    };
    for (const auto& c : cases) {
        publish(new_version, c.overrides);
        auto run = run_update();
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.reply,
            (Json { { "kind", "bad_download" },
                { "message", "the download is not what the server published: " + c.detail } }));
        EXPECT_NE(run.log.find("log: Downloading companion v1.0.4"), std::string::npos);
        EXPECT_TRUE(part_files().empty());
        EXPECT_FALSE(fs::exists(m_new));
        expect_running_executable_untouched();
    }
}

TEST_F(SelfUpdate, an_install_the_user_cannot_change_fails_before_downloading)
{
    // A package manager's install: the folder belongs to root, or sits on a
    // read-only file system; or a folder anyone may add to, where only the
    // owner of a file may move it (sticky, like /tmp). Root ignores
    // permissions, so as root those cases run as the unprivileged "nobody".
    std::vector<std::string> as_nobody;
    // As root, setpriv drops to uid and gid 65534 with no groups and points XDG_RUNTIME_DIR at
    // nobody's folder. Otherwise the run is direct, since the permissions already apply to the
    // current user.
    if (running_as_root())
        as_nobody = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
            "XDG_RUNTIME_DIR=" + m_nobody_runtime.string() };
    auto read_only_mount = with_private_mounts("mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\"",
        { m_app_dir.path().string() });
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> wrapper;
        fs::perms folder_perms;
        std::string system_text;
    };
    const fs::perms read_and_enter = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
        | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    const Case cases[] = {
        { "folder the user may not write", as_nobody, read_and_enter, "Permission denied (os error 13)" },
        { "read-only file system", read_only_mount, fs::perms::owner_all, "Read-only file system (os error 30)" },
        { "another user's file in a sticky folder", as_nobody, fs::perms::all | fs::perms::sticky_bit,
            "Operation not permitted (os error 1)" },
    };
    publish(new_version);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A missing wrapper means no private mount namespace, so only the read-only case is
        // skipped.
        if (!c.wrapper) {
            std::cout << "skipped: no private mount namespace here\n";
            continue;
        }
        s_service->clear_requests();
        fs::permissions(m_app_dir.path(), c.folder_perms);
        auto run = run_update(*c.wrapper);
        // Full owner permissions come back right after the run, so the later checks and the
        // cleanup can read and remove the folder.
        fs::permissions(m_app_dir.path(), fs::perms::owner_all);

        EXPECT_EQ(run.reply,
            io_error("replacing " + m_exe.string()
                + " (the companion was installed for all users; update it the way it was installed): "
                + c.system_text))
            << run.log;
        EXPECT_EQ(run.log.find("log: "), std::string::npos) << run.log;
        // Only the latest record may have been fetched; any other path means the build was
        // downloaded despite the refusal.
        for (const auto& request : s_service->requests())
            EXPECT_EQ(request["path"], "/download/companion/linux/latest.json") << "downloaded anyway";
        EXPECT_TRUE(part_files().empty());
        EXPECT_EQ(test::snapshot_tree(m_app_dir.path()).size(), 1u);
        expect_running_executable_untouched();
    }
}

TEST_F(SelfUpdate, a_copy_the_package_manager_installed_leaves_the_update_to_it)
{
    // The package's layout: the program in usr/bin, the package's mark in
    // usr/share. The same program elsewhere, without the mark, updates itself.
    const fs::path usr = m_app_dir.path() / "usr";
    fs::create_directories(usr / "bin");
    // The copy is moved into usr/bin first, so that the check below also covers the program at the
    // package's path while the mark is still absent.
    fs::rename(m_exe, usr / "bin" / "hollowmere-companion");
    m_exe = usr / "bin" / "hollowmere-companion";
    EXPECT_FALSE(installed_by_package_manager(m_exe));
    // The mark's content is not what decides: once the file exists, installed_by_package_manager
    // turns true.
    test::write_file(usr / package_manager_mark, "dpkg\n");
    EXPECT_TRUE(installed_by_package_manager(m_exe));

    publish(new_version);
    auto before = test::snapshot_tree(m_app_dir.path());
    auto run = run_update();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.reply,
        (Json { { "kind", "invalid_input" },
            { "message", "invalid input: this copy was installed by the system's package manager; update it there" } }));
    EXPECT_EQ(test::snapshot_tree(m_app_dir.path()), before);
    for (const auto& request : s_service->requests())
        EXPECT_EQ(request["path"], "/download/companion/linux/latest.json") << "downloaded anyway";
    EXPECT_TRUE(part_files().empty());
}

TEST_F(SelfUpdate, a_new_file_left_behind_that_cannot_be_replaced_does_not_block_the_update)
{
    publish(new_version);
    // An earlier attempt's new file that can be neither removed nor written:
    // a read-only mount point of its own.
    auto read_only = m_sandbox.home() / "read-only-build";
    test::write_file(read_only, "");
    // The stale `.new` file becomes a read-only bind of an empty file, so it can neither be
    // written nor removed.
    test::write_file(m_new, "");
    auto wrapper = with_private_mounts("mount --bind \"$1\" \"$2\" && mount -o remount,ro,bind \"$2\"",
        { read_only.string(), m_new.string() });
    if (!wrapper)
        GTEST_SKIP() << "no private mount namespace here";
    auto run = run_update(*wrapper);

    EXPECT_EQ(run.reply, Json(new_version)) << run.log;
    EXPECT_EQ(test::read_file(m_exe), test::read_file(m_build));
    EXPECT_EQ(test::read_file(m_old), m_invoke_bytes);
    EXPECT_EQ(marker_after_wait(), "started with 0 arguments\n");
    // Nothing else stays beside the executable: the copy went to a name of
    // the process's own, which became the executable.
    EXPECT_EQ(test::snapshot_tree(m_app_dir.path()).size(), 3u);
    EXPECT_EQ(test::read_file(read_only), "");
    EXPECT_TRUE(part_files().empty());
}

TEST_F(SelfUpdate, a_failed_copy_beside_the_executable_leaves_no_download)
{
    publish(new_version);
    // Both names the copy may take are read-only mount points; the second
    // carries the process's id, which the wrapper shell passes on to the
    // program it becomes.
    auto read_only = m_sandbox.home() / "read-only-build";
    test::write_file(read_only, "");
    test::write_file(m_new, "");
    const std::string spare_stem = (m_app_dir.path() / ("hollowmere-companion-" + new_version + "-")).string();
    // The second name is the spare stem, the process id and ".new". Since the shell execs into the
    // copy, `$$` here matches the id the copy uses.
    auto wrapper = with_private_mounts("mount --bind \"$1\" \"$2\" && mount -o remount,ro,bind \"$2\" && "
                                       ": > \"$3$$.new\" && mount --bind \"$1\" \"$3$$.new\" && "
                                       "mount -o remount,ro,bind \"$3$$.new\"",
        { read_only.string(), m_new.string(), spare_stem });
    if (!wrapper)
        GTEST_SKIP() << "no private mount namespace here";
    auto run = run_update(*wrapper);

    ASSERT_TRUE(run.reply.is_object()) << run.log;
    const std::string message = run.reply["message"].get<std::string>();
    EXPECT_EQ(run.reply["kind"], "io");
    EXPECT_TRUE(message.starts_with("copying to " + spare_stem)) << message;
    EXPECT_TRUE(message.ends_with(".new: Read-only file system (os error 30)")) << message;
    // The download is gone although it was complete and verified.
    EXPECT_TRUE(part_files().empty());
    EXPECT_EQ(test::read_file(read_only), "");
    // No `.old` file: the copy failed before the executable was moved aside.
    EXPECT_FALSE(fs::exists(m_old));
    expect_running_executable_untouched();
}

TEST_F(SelfUpdate, a_build_longer_than_published_is_stopped_and_leaves_nothing)
{
    auto record = publish(new_version);
    const auto size = record["size"].get<std::uint64_t>();
    const std::string path = "/download/companion/linux/hollowmere-companion";
    // The service pads the body by 20,000,000 bytes past the build and sends it unsized, at a
    // throttled rate. The download must stop once it passes the published size.
    s_service->set_fault(path, { .pad = 20'000'000, .unsized = true });
    s_service->set_bandwidth(path, 4'000'000);
    auto before = test::snapshot_tree(m_app_dir.path());
    auto run = run_update();

    EXPECT_EQ(run.reply,
        (Json { { "kind", "bad_download" },
            { "message", "the download is not what the server published: more than " + std::to_string(size)
                    + " bytes, expected " + std::to_string(size) } }))
        << run.log;
    std::istringstream lines(run.log);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("progress: "))
            continue;
        Json event = Json::parse(line.substr(std::string_view("progress: ").size()));
        EXPECT_EQ(event["step"], "download");
        // No progress event may count past the published size, and no step after the download may
        // begin.
        EXPECT_LE(event["done"].get<std::uint64_t>(), size) << line;
    }
    EXPECT_TRUE(part_files().empty());
    EXPECT_EQ(test::snapshot_tree(m_app_dir.path()), before);
    expect_running_executable_untouched();
}

TEST_F(SelfUpdate, a_failed_move_aside_leaves_the_executable_in_place)
{
    publish(new_version);
    // Something that cannot be removed or replaced by a file holds the name
    // of the old file.
    test::write_file(m_old / "keep", "not ours");
    auto run = run_update();
    EXPECT_EQ(run.reply, io_error("moving " + m_exe.string() + " aside: Is a directory (os error 21)"));
    EXPECT_EQ(test::read_file(m_old / "keep"), "not ours");
    EXPECT_FALSE(fs::exists(m_new));
    EXPECT_TRUE(part_files().empty());
    expect_running_executable_untouched();
}

TEST_F(SelfUpdate, a_failed_second_rename_puts_the_old_executable_back)
{
    publish(new_version);
    // A file is mounted over both names the new file may take (the second
    // carries the process's id): writing it works, renaming a mount point
    // does not.
    auto mounted = m_sandbox.home() / "mounted-build";
    test::write_file(mounted, "");
    test::write_file(m_new, "");
    const std::string spare_stem = (m_app_dir.path() / ("hollowmere-companion-" + new_version + "-")).string();
    // Writing through a bind-mounted file works, but renaming a mount point fails with EBUSY
    // (error 16). The executable has already been moved aside at that point, so the update must
    // put the original back.
    auto wrapper = with_private_mounts(
        "mount --bind \"$1\" \"$2\" && : > \"$3$$.new\" && mount --bind \"$1\" \"$3$$.new\"",
        { mounted.string(), m_new.string(), spare_stem });
    if (!wrapper)
        GTEST_SKIP() << "no private mount namespace here";
    auto run = run_update(*wrapper);

    EXPECT_EQ(run.reply,
        io_error("putting the new version at " + m_exe.string() + ": Device or resource busy (os error 16)"))
        << run.log;
    // No `.old` file: the original went back under the executable's name.
    EXPECT_FALSE(fs::exists(m_old));
    EXPECT_TRUE(part_files().empty());
    // The mounted file got the verified copy; the name itself stayed busy.
    EXPECT_EQ(test::read_file(mounted), test::read_file(m_build));
    expect_running_executable_untouched();
}

TEST_F(SelfUpdate, a_new_build_that_cannot_start_stays_in_place_beside_the_old_one)
{
    // A script whose interpreter does not exist makes starting it fail with ENOENT (error 2). By
    // then the swap is done, so the new build stays installed and the original stays as `.old`.
    write_new_build("#!/nonexistent/interpreter\n");
    publish(new_version);
    auto run = run_update();
    EXPECT_EQ(run.reply, io_error("starting the new version: No such file or directory (os error 2)"));
    EXPECT_EQ(test::read_file(m_exe), test::read_file(m_build));
    EXPECT_EQ(test::read_file(m_old), m_invoke_bytes);
    EXPECT_FALSE(fs::exists(m_new));
    EXPECT_TRUE(part_files().empty());
}
