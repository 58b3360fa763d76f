#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <csignal>
#include <sys/stat.h>
#include <thread>

#include "app/command_registry.hpp"
#include "commands/app_handle.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/command_table.hpp"
#include "commands/progress_log.hpp"
#include "commands/step_progress.hpp"
#include "modpack/installer.hpp"
#include "modpack/release_download.hpp"
#include "platform/child_process.hpp"
#include "platform/process.hpp"
#include "service/verify_download.hpp"
#include "support/command_call.hpp"
#include "support/dev_service.hpp"
#include "support/recording_app.hpp"
#include "support/sandbox.hpp"
#include "support/unprivileged.hpp"
#include "support/wine_prefix.hpp"
#include "support/zip_builder.hpp"

using namespace hm;
using hm::test::read_file;
using hm::test::snapshot_tree;
using hm::test::write_file;
namespace fs = std::filesystem;

namespace {

const std::string empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

}

TEST(verify_download, checks_the_size_first_then_the_digest_case_ignored)
{
    hm::test::TempDir dir;
    auto file = dir.path() / "cryptlink-1.0.0.zip";
    write_file(file, "abc");
    struct Case {
        std::uint64_t size;
        std::string digest;
        std::string outcome;
    };
    const Case cases[] = {
        { 3, abc_sha256, "ok" },
        { 3, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", "ok" },
        { 4, abc_sha256, "the download is not what the server published: 3 bytes, expected 4" },
        { 2, abc_sha256, "the download is not what the server published: 3 bytes, expected 2" },
        { 3, "AB" + empty_sha256.substr(2),
            "the download is not what the server published: SHA-256 " + abc_sha256 + " does not match ab"
                + empty_sha256.substr(2) },
    };
    for (const auto& c : cases) {
        auto r = verify_download(file, c.size, c.digest);
        EXPECT_EQ(r ? "ok" : r.error().message(), c.outcome);
    }
    write_file(file, "");
    EXPECT_TRUE(verify_download(file, 0, empty_sha256));

    auto missing = verify_download(dir.path() / "gone.zip", 3, abc_sha256);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
        "reading " + (dir.path() / "gone.zip").string() + ": No such file or directory (os error 2)");

    // A link where the download should be was put there by someone else:
    // what it leads to is not read as the download.
    write_file(dir.path() / "elsewhere.zip", "abc");
    fs::create_symlink(dir.path() / "elsewhere.zip", dir.path() / "linked.zip");
    auto linked = verify_download(dir.path() / "linked.zip", 3, abc_sha256);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(),
        "opening " + (dir.path() / "linked.zip").string() + ": Too many levels of symbolic links (os error 40)");
}

TEST(verify_download, a_wrong_size_is_reported_without_reading_the_file)
{
    if (!hm::test::can_switch_user())
        GTEST_SKIP() << "needs root to run as an unprivileged user";
    hm::test::TempDir dir;
    auto file = dir.path() / "unreadable.zip";
    write_file(file, "abc");
    hm::test::let_nobody_in(dir.path());
    fs::permissions(file, fs::perms::none);
    auto seen = hm::test::run_as_nobody([&] {
        auto short_one = verify_download(file, 4, abc_sha256);
        auto right_size = verify_download(file, 3, abc_sha256);
        return short_one.error().message() + "|" + right_size.error().message();
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "the download is not what the server published: 3 bytes, expected 4|opening " + file.string()
            + ": Permission denied (os error 13)");
}

namespace {

using hm::test::RecordingApp;

struct Harness {
    hm::test::SandboxHome home;
    hm::test::DevService service;
    fs::path game = home.home() / "Steam" / "steamapps" / "common" / "Graveyard Keeper 2";
    fs::path zip = home.home() / "release.zip";
    RecordingApp app;
    AppState state;
    Context ctx { app, state, service.service() };
    BlockingPool pool;
    CommandTable table = make_command_table();

    Harness()
    {
        hm::test::make_game_with_loader(game);
        // The game lies in a Steam library, so on Linux it runs through Proton.
        hm::test::write_proton_prefix(home.home() / "Steam", hm::test::WinhttpInPrefix::NativeFirst);
    }

    Json publish(const std::string& version, std::vector<hm::test::ZipEntrySpec> entries,
        const Json& overrides = Json::object())
    {
        hm::test::write_zip(zip, entries);
        return service.publish_mod_zip("Cryptlink co-op", version, zip, overrides);
    }

    Reply call(std::string_view command, const Json& args)
    {
        return hm::test::call_and_wait(table, ctx, pool, command, args);
    }

    Reply install() { return call("install_mod", Json { { "gameDir", game.string() } }); }

    fs::path download_folder() const { return home.home() / ".cache" / "hollowmere-companion"; }
    fs::path plugins_of_game() const { return game / "BepInEx" / "plugins"; }
    // The files left in the download folder (the locks have a folder there).
    std::vector<std::string> downloads() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(download_folder(), ec))
            if (!e.is_directory())
                names.push_back(e.path().filename().string());
        return names;
    }
    std::string checking_line() const { return "Checking the latest co-op mod on " + ctx.service.host(); }
};

// An installation started on the pool and held at its download line, with
// its locks, until finished.
class PausedInstall {
public:
    explicit PausedInstall(Harness& h)
    {
        h.app.on_line = [this](const std::string& line) {
            if (line.starts_with("Downloading")) {
                m_downloading.count_down();
                m_release.wait();
            }
        };
        h.table.dispatch(h.ctx, h.pool, "install_mod", Json { { "gameDir", h.game.string() } },
            [this](Reply r) { m_done.set_value(std::move(r)); });
        m_downloading.wait();
    }
    ~PausedInstall()
    {
        if (!m_finished)
            finish();
    }

    Reply finish()
    {
        m_finished = true;
        m_release.count_down();
        return m_done.get_future().get();
    }

private:
    std::latch m_downloading { 1 };
    std::latch m_release { 1 };
    std::promise<Reply> m_done;
    bool m_finished = false;
};

std::string error_json(const std::string& kind, const std::string& message)
{
    return to_wire(Json { { "kind", kind }, { "message", message } });
}

std::string kb_line(const Json& record)
{
    return "Downloading Cryptlink co-op " + record["version"].get<std::string>() + " ("
        + std::to_string(record["size"].get<std::uint64_t>() / 1024) + " KB)";
}

}

TEST(install_mod, installs_the_published_release_with_its_lines_in_order)
{
    Harness h;
    auto record = h.publish("1.4.0", {
        { "BepInEx/plugins/Cryptlink/Cryptlink.dll", std::string(5000, 'c') },
        { "BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll", "fixes" },
        { "BepInEx/config/cryptlink.cfg", "cfg" },
    });
    Reply r = h.install();
    ASSERT_EQ(r.status, Reply::Status::Ok) << r.body;
    EXPECT_EQ(r.body, "\"1.4.0\"");
    EXPECT_EQ(h.app.take(), (std::vector<std::string> {
        h.checking_line(),
        kb_line(record),
        "Download verified (SHA-256 matches)",
        "Unpacking 3 files",
        "Installed BepInEx/config/cryptlink.cfg",
        "Installed BepInEx/plugins/Cryptlink",
        "Installed BepInEx/plugins/HollowmereFixes",
        "Co-op mod 1.4.0 installed",
    }));
    EXPECT_EQ(read_file(h.game / "BepInEx/plugins/Cryptlink/hollowmere-version.txt"), "1.4.0\n");
    EXPECT_EQ(read_file(h.game / "BepInEx/plugins/Cryptlink/Cryptlink.dll"), std::string(5000, 'c'));
    EXPECT_TRUE(h.downloads().empty());
    // The download went to the per-user temporary folder, which stays.
    EXPECT_TRUE(fs::is_directory(h.download_folder()));

    // The same version again runs the whole sequence once more.
    r = h.install();
    EXPECT_EQ(r.body, "\"1.4.0\"");
    EXPECT_EQ(h.app.take().size(), 8u);
}

TEST(install_mod, a_failed_download_or_check_sends_only_the_first_two_lines_and_keeps_the_game)
{
    Harness h;
    write_file(h.game / "BepInEx/plugins/Cryptlink/Cryptlink.dll", "old");
    auto before = snapshot_tree(h.game);
    auto release = hm::test::minimal_release();
    auto record = h.publish("1.4.1", release);
    const std::uint64_t size = record["size"].get<std::uint64_t>();
    const std::string digest = record["sha256"].get<std::string>();
    const std::string bad = "the download is not what the server published: ";

    struct Case {
        std::string name;
        Json overrides;
        std::optional<hm::test::Fault> archive_fault;
        std::string kind;
        std::string message_start;
    };
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Case cases[] = {
        { "one byte short", Json { { "size", size + 1 } }, std::nullopt, "bad_download",
            bad + std::to_string(size) + " bytes, expected " + std::to_string(size + 1) },
        { "digest mismatch", Json { { "sha256", empty_sha256 } }, std::nullopt, "bad_download",
            bad + "SHA-256 " + digest + " does not match " + empty_sha256 },
        { "server error", Json::object(), hm::test::Fault { .status = 404 }, "network", "could not reach " },
        { "damaged file", Json::object(), hm::test::Fault { .corrupt = true }, "bad_download", bad + "SHA-256 " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.service.clear_faults();
        // The same archive each time, so the digest stays the same.
        auto published = h.service.publish_mod_zip("Cryptlink co-op", "1.4.1", h.zip, c.overrides);
        if (c.archive_fault)
            h.service.set_fault(published["file"].get<std::string>(), *c.archive_fault);
        Reply r = h.install();
        ASSERT_EQ(r.status, Reply::Status::Error);
        auto error = Json::parse(r.body);
        EXPECT_EQ(error["kind"], c.kind);
        EXPECT_TRUE(error["message"].get<std::string>().starts_with(c.message_start)) << r.body;
        EXPECT_EQ(h.app.take(), (std::vector<std::string> { h.checking_line(), kb_line(published) }));
        EXPECT_TRUE(h.downloads().empty());
        EXPECT_EQ(snapshot_tree(h.game), before);
    }

    // A digest announced in upper case is the same digest.
    h.service.clear_faults();
    h.service.publish_mod_zip("Cryptlink co-op", "1.4.1", h.zip, Json { { "sha256", upper } });
    EXPECT_EQ(h.install().body, "\"1.4.1\"");
}

TEST(install_mod, announces_the_size_in_whole_kilobytes)
{
    Harness h;
    auto release = hm::test::minimal_release();
    for (std::uint64_t size : { 1023u, 2048u }) {
        h.publish("1.0.0", release, Json { { "size", size } });
        EXPECT_EQ(Json::parse(h.install().body)["kind"], "bad_download");
        EXPECT_EQ(h.app.take().at(1), "Downloading Cryptlink co-op 1.0.0 (" + std::to_string(size / 1024) + " KB)");
    }
}

TEST(install_mod, refuses_before_any_line_or_request_when_the_game_cannot_take_the_mod)
{
    Harness h;
    h.publish("1.4.0", hm::test::minimal_release());
    h.service.clear_requests();

    h.state.is_game_running = [] { return true; };
    EXPECT_EQ(h.install().body, error_json("game_running", "Graveyard Keeper 2 is running; close the game first"));
    h.state.is_game_running = [] { return false; };

    fs::remove(h.game / "winhttp.dll");
    auto r = Json::parse(h.install().body);
    EXPECT_EQ(r["kind"], "bepinex_missing");
    EXPECT_NE(r["message"].get<std::string>().find("(winhttp.dll is missing)"), std::string::npos);

    write_file(h.game / "winhttp.dll", "proxy");
    write_file(h.game / "doorstop_config.ini", "[General]\nenabled = false\n");
    r = Json::parse(h.install().body);
    EXPECT_NE(r["message"].get<std::string>().find("(doorstop_config.ini has enabled = false)"), std::string::npos);

    EXPECT_TRUE(h.app.take().empty());
    EXPECT_EQ(h.service.requests(), Json::array());
    EXPECT_TRUE(h.downloads().empty());
}

TEST(install_mod, manifest_failures_end_after_the_first_line_without_writing_anything)
{
    Harness h;
    h.publish("1.4.0", hm::test::minimal_release(), Json { { "file", "https://elsewhere.example/x.zip" } });
    EXPECT_EQ(h.install().body, error_json("bad_download",
        "the download is not what the server published: refusing to download from https://elsewhere.example/x.zip"));
    EXPECT_EQ(h.app.take(), std::vector<std::string> { h.checking_line() });

    h.service.set_offline(true);
    auto r = Json::parse(h.install().body);
    EXPECT_EQ(r["kind"], "network");
    EXPECT_EQ(h.app.take(), std::vector<std::string> { h.checking_line() });
    EXPECT_TRUE(h.downloads().empty());
}

TEST(install_mod, a_release_the_archive_step_refuses_leaves_the_game_and_no_download)
{
    Harness h;
    auto before = snapshot_tree(h.game);
    h.publish("1.4.0", { { "BepInEx/plugins/Other/Other.dll", "not the mod" } });
    EXPECT_EQ(h.install().body, error_json("bad_download", "the download is not what the server published: "
                                                            "BepInEx/plugins/Cryptlink/Cryptlink.dll is not in the download"));
    EXPECT_EQ(h.app.take().back(), "Download verified (SHA-256 matches)");
    EXPECT_TRUE(h.downloads().empty());
    EXPECT_EQ(snapshot_tree(h.game), before);
}

namespace {

// Bytes that do not compress, so the archive is about as big as its files.
std::string noise(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(rng());
    return out;
}

// The lines and progress events of one installation, in the order sent.
struct Sent {
    std::vector<RecordingApp::Sent> items;

    static constexpr std::size_t none = std::string::npos;

    std::size_t line(const std::string& text) const
    {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].event == log_event && items[i].payload == text)
                return i;
        return none;
    }

    // Where the events of one step are.
    std::vector<std::size_t> step(const std::string& name) const
    {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].event == progress_event && items[i].payload["step"] == name)
                at.push_back(i);
        return at;
    }

    std::uint64_t done(std::size_t i) const { return items[i].payload["done"].get<std::uint64_t>(); }
};

// One step's events: together, of install_mod, against the total, counting
// up from 0, at most one per interval but for the last, which is the total.
void expect_step_reported(const Sent& sent, const std::vector<std::size_t>& at, std::uint64_t total)
{
    ASSERT_GE(at.size(), 2u);
    for (std::size_t k = 0; k < at.size(); ++k) {
        const Json& event = sent.items[at[k]].payload;
        EXPECT_EQ(event["operation"], "install_mod");
        EXPECT_EQ(event["total"], total) << event.dump();
        if (k == 0)
            continue;
        EXPECT_EQ(at[k], at[k - 1] + 1) << "another item came between two events of the step";
        EXPECT_GE(sent.done(at[k]), sent.done(at[k - 1]));
        if (k + 1 < at.size()) {
            EXPECT_GE(sent.items[at[k]].at - sent.items[at[k - 1]].at,
                StepProgress::interval - std::chrono::milliseconds(5))
                << "events " << k - 1 << " and " << k << " came too close together";
        }
    }
    EXPECT_EQ(sent.done(at.front()), 0u);
    EXPECT_EQ(sent.done(at.back()), total);
}

}

namespace {

// Has the page's latest_mod read the record, as it does when the main
// button is pressed and every five minutes, or forgets any record read.
void read_record_lately(Harness& h, bool lately)
{
    if (lately)
        ASSERT_EQ(h.call("latest_mod", Json::object()).status, Reply::Status::Ok);
    else
        h.state.latest_mod_record->forget();
}

std::set<std::int64_t> connections_of(const Json& requests)
{
    std::set<std::int64_t> out;
    for (const auto& r : requests)
        out.insert(r["connection"].get<std::int64_t>());
    return out;
}

}

TEST(install_mod, reads_the_record_again_with_the_archive_over_one_connection_after_the_page_read_it)
{
    Harness h;
    const Json record = h.publish("1.4.0", hm::test::minimal_release());
    const std::string archive = record["file"].get<std::string>();

    // Nothing read lately: the record, then the archive, each curl's own.
    Reply r = h.install();
    ASSERT_EQ(r.body, "\"1.4.0\"");
    const auto lines = h.app.take();
    Json requests = h.service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(connections_of(requests).size(), 2u);

    // Read by the page moments before: both over one connection, and the
    // same lines.
    read_record_lately(h, true);
    h.app.take();
    h.service.clear_requests();
    r = h.install();
    EXPECT_EQ(r.body, "\"1.4.0\"");
    EXPECT_EQ(h.app.take(), lines);
    requests = h.service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/download/latest.json");
    EXPECT_EQ(requests[1]["path"], archive);
    EXPECT_EQ(connections_of(requests).size(), 1u);
    EXPECT_TRUE(h.downloads().empty());

    // A record read longer ago than the page's refresh allows is not used.
    h.state.latest_mod_record->keep(record, RecentRecord::Clock::now() - kept_record_max_age - std::chrono::seconds(1));
    h.service.clear_requests();
    EXPECT_EQ(h.install().body, "\"1.4.0\"");
    EXPECT_EQ(connections_of(h.service.requests()).size(), 2u);
}

TEST(install_mod, a_record_changed_since_the_page_read_it_stops_that_download_and_installs_the_new_release)
{
    Harness h;
    const Json older = h.publish("1.4.0", { { "BepInEx/plugins/Cryptlink/Cryptlink.dll", noise(200 * 1024, 5) } });
    const std::string older_archive = older["file"].get<std::string>();
    // The older archive would take seconds.
    h.service.set_bandwidth(older_archive, 50 * 1024);
    read_record_lately(h, true);
    const Json newer = h.publish("1.5.0", hm::test::minimal_release("new"));
    ASSERT_NE(newer["file"], older["file"]);
    h.app.take();
    h.service.clear_requests();

    Reply r = h.install();
    ASSERT_EQ(r.body, "\"1.5.0\"");
    const auto lines = h.app.take();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], h.checking_line());
    EXPECT_EQ(lines[1], kb_line(newer)) << "the older release is never announced";
    EXPECT_EQ(lines.back(), "Co-op mod 1.5.0 installed");
    EXPECT_EQ(read_file(h.game / "BepInEx/plugins/Cryptlink/Cryptlink.dll"), "cryptlink new");
    EXPECT_EQ(read_file(h.game / "BepInEx/plugins/Cryptlink/hollowmere-version.txt"), "1.5.0\n");
    EXPECT_TRUE(h.downloads().empty());

    // The record was read once, the new archive downloaded whole, and the
    // older one stopped as soon as curl reached it.
    Json requests = h.service.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front()["path"], "/download/latest.json");
    EXPECT_EQ(requests.back()["path"], newer["file"]);
    std::optional<std::uint64_t> older_sent;
    for (int i = 0; i < 100 && !older_sent; ++i) {
        for (const auto& body : h.service.bodies())
            if (body["path"] == older_archive)
                older_sent = body["sent"].get<std::uint64_t>();
        if (!older_sent && std::ranges::any_of(requests, [&](const Json& q) { return q["path"] == older_archive; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        else
            break;
    }
    if (older_sent)
        EXPECT_LT(*older_sent, older["size"].get<std::uint64_t>());
}

TEST(install_mod, every_failure_reads_the_same_whether_the_page_read_the_record_lately_or_not)
{
    Harness h;
    write_file(h.game / "BepInEx/plugins/Cryptlink/Cryptlink.dll", "old");
    const auto before = snapshot_tree(h.game);
    const Json record = h.publish("1.4.1", hm::test::minimal_release());
    const std::string archive = record["file"].get<std::string>();
    const std::string record_path = "/download/latest.json";

    struct Case {
        std::string name;
        std::string path;
        hm::test::Fault fault;
    };
    const Case cases[] = {
        { "record missing", record_path, { .status = 404 } },
        { "record not JSON", record_path, { .body = "{\"name\": " } },
        { "record with an odd version", record_path,
            { .body = R"({"name": "x", "version": "1 4", "file": "/f.zip", "size": 4, "sha256": ")"
                    + std::string(64, 'a') + "\"}" } },
        { "record's connection dropped", record_path, { .drop = true } },
        { "archive missing", archive, { .status = 404 } },
        { "archive cut short", archive, { .cut = 10 } },
        { "archive damaged", archive, { .corrupt = true } },
        { "archive longer than published", archive, { .pad = 100 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::pair<std::string, std::vector<std::string>>> without_record;
        for (bool lately : { false, true }) {
            SCOPED_TRACE(lately ? "record read lately" : "no record read lately");
            h.service.clear_faults();
            read_record_lately(h, lately);
            h.service.set_fault(c.path, c.fault);
            h.app.take();
            h.service.clear_requests();
            Reply r = h.install();
            ASSERT_EQ(r.status, Reply::Status::Error);
            const auto lines = h.app.take();
            EXPECT_EQ(lines.front(), h.checking_line());
            EXPECT_TRUE(h.downloads().empty());
            EXPECT_EQ(snapshot_tree(h.game), before);
            if (!without_record) {
                without_record.emplace(r.body, lines);
            } else {
                EXPECT_EQ(r.body, without_record->first);
                EXPECT_EQ(lines, without_record->second);
                EXPECT_EQ(connections_of(h.service.requests()).size(), 1u);
            }
        }
    }
}

TEST(install_mod, reports_download_check_and_unpacking_in_order_at_a_bounded_rate)
{
    Harness h;
    const std::string plugin = noise(600 * 1024, 1);
    auto record = h.publish("1.4.0", {
        { "BepInEx/plugins/Cryptlink/Cryptlink.dll", plugin },
        { "BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll", "fixes" },
    });
    const auto size = record["size"].get<std::uint64_t>();
    // About three seconds on the wire.
    h.service.set_bandwidth(record["file"].get<std::string>(), size / 3);
    for (bool lately : { false, true }) {
        SCOPED_TRACE(lately ? "record read lately" : "no record read lately");
        read_record_lately(h, lately);
        h.app.take_sent();
        Reply r = h.install();
        ASSERT_EQ(r.status, Reply::Status::Ok) << r.body;

        Sent sent { h.app.take_sent() };
        const auto download = sent.step("download");
        const auto verify = sent.step("verify");
        const auto unpack = sent.step("unpack");
        expect_step_reported(sent, download, size);
        expect_step_reported(sent, verify, size);
        expect_step_reported(sent, unpack, plugin.size() + 5);
        ASSERT_FALSE(download.empty() || verify.empty() || unpack.empty());

        // Each step between the lines that announce and close it.
        EXPECT_EQ(download.front(), sent.line(kb_line(record)) + 1);
        EXPECT_EQ(verify.front(), download.back() + 1);
        EXPECT_EQ(sent.line("Download verified (SHA-256 matches)"), verify.back() + 1);
        EXPECT_EQ(unpack.front(), sent.line("Unpacking 2 files") + 1);
        // The swap is told once as it begins: from then on nothing cancels it.
        const auto swap = sent.step("swap");
        ASSERT_EQ(swap.size(), 1u);
        EXPECT_EQ(swap.front(), unpack.back() + 1);
        EXPECT_EQ(sent.items[swap.front()].payload,
            (Json { { "operation", "install_mod" }, { "step", "swap" }, { "done", 0 }, { "total", 0 } }));
        EXPECT_EQ(sent.line("Installed BepInEx/plugins/Cryptlink"), swap.front() + 1);

        // The bar moved while the file came in.
        std::set<std::uint64_t> on_the_way;
        for (std::size_t i : download)
            if (sent.done(i) > 0 && sent.done(i) < size)
                on_the_way.insert(sent.done(i));
        EXPECT_GE(on_the_way.size(), 5u);
        // At most one report per interval, the last one apart. The times are
        // taken as the reports arrive, and a busy machine may hold one back while
        // the throttle's own clock moves on, so half the interval is allowed:
        // reports at the watch's own pace, four an interval, still fail.
        const auto took = sent.items[download.back()].at - sent.items[download.front()].at;
        EXPECT_LE(download.size(), static_cast<std::size_t>(took / (StepProgress::interval / 2)) + 2);
    }
}

TEST(install_mod, a_failing_step_stops_reporting_and_nothing_follows_the_error)
{
    Harness h;
    auto zip_record = h.publish("1.4.2", { { "BepInEx/plugins/Cryptlink/Cryptlink.dll", noise(200 * 1024, 2) } });
    const auto size = zip_record["size"].get<std::uint64_t>();
    const std::string archive = zip_record["file"].get<std::string>();

    struct Case {
        std::string name;
        Json overrides;
        hm::test::Fault fault;
        std::string kind;
        // The last count the download reports, and whether hashing began.
        std::uint64_t download_ends_at;
        bool verified;
    };
    const Case cases[] = {
        { "connection lost halfway", Json::object(), { .cut = size / 2 }, "network", 0, false },
        { "announced size is wrong", Json { { "size", size + 1 } }, {}, "bad_download", size, false },
        { "damaged on the way", Json::object(), { .corrupt = true }, "bad_download", size, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.service.reset();
        auto record = h.service.publish_mod_zip("Cryptlink co-op", "1.4.2", h.zip, c.overrides);
        h.service.set_fault(archive, c.fault);
        h.service.set_bandwidth(archive, size);
        Reply r = h.install();
        ASSERT_EQ(r.status, Reply::Status::Error);
        EXPECT_EQ(Json::parse(r.body)["kind"], c.kind);

        Sent sent { h.app.take_sent() };
        const auto download = sent.step("download");
        ASSERT_GE(download.size(), 2u);
        const std::uint64_t last = sent.done(download.back());
        if (c.download_ends_at == 0) {
            EXPECT_GT(last, 0u);
            EXPECT_LE(last, size / 2) << "a lost download never claims the whole file";
        } else {
            EXPECT_EQ(last, c.download_ends_at);
        }
        EXPECT_EQ(sent.items[download.front()].payload["total"], record["size"]);
        EXPECT_EQ(sent.step("verify").empty(), !c.verified);
        EXPECT_TRUE(sent.step("unpack").empty());
        EXPECT_EQ(sent.line("Download verified (SHA-256 matches)"), Sent::none);
        // The error was the end: nothing arrives after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(h.app.take_sent().empty());
    }
}

TEST(install_mod, a_body_longer_than_published_is_stopped_and_never_shown_past_its_size)
{
    // The record says 1000 bytes; the service sends 20 MB, without saying
    // so in advance, slowly enough that the whole would take seconds.
    Harness h;
    auto before = snapshot_tree(h.game);
    auto record = h.publish("1.4.3", hm::test::minimal_release(), Json { { "size", 1000 } });
    const std::string archive = record["file"].get<std::string>();
    h.service.set_fault(archive, { .pad = 20'000'000, .unsized = true });
    h.service.set_bandwidth(archive, 4'000'000);

    Reply r = h.install();
    EXPECT_EQ(r.body, error_json("bad_download",
        "the download is not what the server published: more than 1000 bytes, expected 1000"));
    Sent sent { h.app.take_sent() };
    const auto download = sent.step("download");
    ASSERT_FALSE(download.empty());
    for (std::size_t i : download) {
        EXPECT_EQ(sent.items[i].payload["total"], 1000);
        EXPECT_LE(sent.done(i), 1000u);
    }
    EXPECT_TRUE(sent.step("verify").empty());
    EXPECT_TRUE(h.downloads().empty());
    EXPECT_EQ(snapshot_tree(h.game), before);

    std::optional<std::uint64_t> body_sent;
    for (int i = 0; i < 200 && !body_sent; ++i) {
        for (const auto& body : h.service.bodies())
            if (body["path"] == archive)
                body_sent = body["sent"].get<std::uint64_t>();
        if (!body_sent)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(body_sent);
    EXPECT_LT(*body_sent, 5'000'000u) << "the transfer went on past the published size";
}

TEST(install_mod, reading_commands_send_neither_lines_nor_progress)
{
    Harness h;
    h.publish("1.4.0", hm::test::minimal_release());
    test::TempDir build_dir;
    test::write_file(build_dir.path() / "build", "companion");
    h.service.publish_app("1.0.4", build_dir.path() / "build");
    const Json game { { "gameDir", h.game.string() } };
    for (const auto& [command, args] : std::vector<std::pair<std::string, Json>> {
             { "local_state", game }, { "latest_mod", Json::object() }, { "server_status", Json::object() },
             { "check_app_update", Json::object() }, { "locate_game", Json::object() } }) {
        SCOPED_TRACE(command);
        Reply r = h.call(command, args);
        EXPECT_NE(r.status, Reply::Status::Rejected) << r.body;
        EXPECT_TRUE(h.app.take_sent().empty());
    }
}

TEST(install_mod, a_second_call_while_one_runs_is_busy_and_reading_commands_still_answer)
{
    Harness h;
    h.publish("1.4.0", hm::test::minimal_release());
    PausedInstall first(h);

    for (const char* other : { "install_mod", "uninstall_mod" }) {
        std::promise<Reply> done;
        h.table.dispatch(h.ctx, h.pool, other, Json { { "gameDir", h.game.string() } },
            [&](Reply r) { done.set_value(std::move(r)); });
        EXPECT_EQ(done.get_future().get().body, error_json("busy", "another operation is already running"));
    }
    std::promise<Reply> state_done;
    h.table.dispatch(h.ctx, h.pool, "local_state", Json { { "gameDir", h.game.string() } },
        [&](Reply r) { state_done.set_value(std::move(r)); });
    EXPECT_EQ(state_done.get_future().get().status, Reply::Status::Ok);

    EXPECT_EQ(first.finish().body, "\"1.4.0\"");
}

namespace {

// The files that running curl processes write into the folder, from their
// command lines.
std::set<std::string> curl_outputs_in(const fs::path& folder)
{
    std::set<std::string> outputs;
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        std::vector<std::string> args;
        std::string cmdline = read_file(process.path() / "cmdline");
        for (std::size_t start = 0; start < cmdline.size();) {
            std::size_t end = cmdline.find('\0', start);
            args.push_back(cmdline.substr(start, end - start));
            start = end == std::string::npos ? cmdline.size() : end + 1;
        }
        if (args.empty() || fs::path(args[0]).filename() != "curl")
            continue;
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "-o" && fs::path(args[i + 1]).parent_path() == folder)
                outputs.insert(args[i + 1]);
    }
    return outputs;
}

// Waits until the service was asked for the path, at most ten seconds.
bool service_asked_for(hm::test::DevService& service, const std::string& path)
{
    for (int i = 0; i < 200; ++i) {
        for (const auto& request : service.requests())
            if (request["path"] == path)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}

TEST(install_mod, another_copy_of_the_app_is_kept_out_of_the_game_folder_while_one_installs)
{
    Harness h;
    h.publish("1.4.0", hm::test::minimal_release());
    write_file(h.plugins_of_game() / "Foo.dll", "someone else's");
    PausedInstall first(h);

    // Another process, given the same folder spelled another way, is busy
    // for every command that changes the folder (its Proton prefix too) or
    // starts the game.
    const std::string same_folder = to_wire(Json { { "gameDir", h.game.string() + "/." } });
    const std::string with_rel = to_wire(Json { { "gameDir", h.game.string() + "/." }, { "rel", "Foo.dll" } });
    const std::string busy = error_json("busy", "another operation is already running") + "\n";
    for (const auto& [command, args] : { std::pair { "install_mod", same_folder }, { "uninstall_mod", same_folder },
             { "disable_plugin", with_rel }, { "fix_proton", same_folder }, { "play", same_folder } }) {
        auto other = hm::test::run_invoke({ command, args, "--service-base", h.service.base() });
        EXPECT_EQ(other.exit_code, 1) << command << ": " << other.err;
        EXPECT_EQ(other.out, busy) << command;
    }
    // Another game folder is not held.
    const fs::path other_game = h.home.home() / "Games" / "GK2";
    hm::test::make_game_with_loader(other_game);
    auto elsewhere = hm::test::run_invoke(
        { "uninstall_mod", to_wire(Json { { "gameDir", other_game.string() } }), "--service-base", h.service.base() });
    EXPECT_EQ(elsewhere.exit_code, 0) << elsewhere.out << elsewhere.err;

    EXPECT_EQ(first.finish().body, "\"1.4.0\"");
    EXPECT_EQ(read_file(h.plugins_of_game() / "Foo.dll"), "someone else's");
}

TEST(install_mod, a_copy_that_dies_while_installing_leaves_the_game_folder_free)
{
    Harness h;
    auto record = h.publish("1.4.0", hm::test::minimal_release());
    const std::string archive_path = record["file"].get<std::string>();
    h.service.set_fault(archive_path, { .delay = 20 });
    auto other = hm::platform::ChildProcess::start(HOLLOWMERE_INVOKE_PATH,
        { "install_mod", to_wire(Json { { "gameDir", h.game.string() } }), "--service-base", h.service.base() });
    ASSERT_TRUE(other) << other.error().text();
    ASSERT_TRUE(service_asked_for(h.service, archive_path));
    EXPECT_EQ(h.install().body, error_json("busy", "another operation is already running"));

    // Killed, it releases nothing itself: the system drops its lock.
    other->stop();
    h.service.clear_faults();
    EXPECT_EQ(h.install().body, "\"1.4.0\"");
}

TEST(install_mod, two_copies_installing_into_two_game_folders_each_download_to_their_own_file)
{
    Harness h;
    auto record = h.publish("1.4.0", hm::test::minimal_release());
    // Both downloads are answered only after two seconds, so they overlap.
    h.service.set_fault(record["file"].get<std::string>(), { .delay = 2 });
    const fs::path second_game = h.home.home() / "Games" / "GK2";
    hm::test::make_game_with_loader(second_game);

    std::vector<hm::platform::ChildProcess> copies;
    for (const fs::path& game : { h.game, second_game }) {
        auto copy = hm::platform::ChildProcess::start(HOLLOWMERE_INVOKE_PATH,
            { "install_mod", to_wire(Json { { "gameDir", game.string() } }), "--service-base", h.service.base() });
        ASSERT_TRUE(copy) << copy.error().text();
        copies.push_back(std::move(*copy));
    }
    // While both wait for the answer, their curls write to two files.
    std::set<std::string> targets;
    for (int i = 0; i < 100 && targets.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        targets = curl_outputs_in(h.download_folder());
    }
    EXPECT_EQ(targets.size(), 2u);
    for (auto& copy : copies)
        EXPECT_EQ(copy.read_line(std::chrono::seconds(60)), "\"1.4.0\"");
    for (const fs::path& game : { h.game, second_game })
        EXPECT_EQ(read_file(game / "BepInEx/plugins/Cryptlink/hollowmere-version.txt"), "1.4.0\n");
    EXPECT_TRUE(h.downloads().empty());
}

TEST(install_mod, a_crash_during_the_swap_is_repaired_by_the_next_installation_through_the_tool)
{
    auto strace = hm::platform::run_captured("strace", { "-V" });
    if (!strace || strace->exit_code != 0)
        GTEST_SKIP() << "strace is not available";
    Harness h;
    write_file(h.game / "BepInEx/plugins/Cryptlink/Cryptlink.dll", "old");
    write_file(h.game / "BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll", "old");
    h.publish("2.0.0", hm::test::minimal_release("v2"));
    const std::string args = to_wire(Json { { "gameDir", h.game.string() } });
    // Renames are the steps of the swap, two for each of the two items; the
    // tool is killed at each one in turn until a run gets through.
    int crashes = 0;
    for (int n = 1; n < 20; ++n) {
        SCOPED_TRACE("killed at rename " + std::to_string(n));
        write_file(h.game / "BepInEx/plugins/Cryptlink/Cryptlink.dll", "old");
        auto killed = hm::platform::run_captured("strace", { "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename",
            "-e", "inject=rename:signal=KILL:when=" + std::to_string(n), "--", HOLLOWMERE_INVOKE_PATH, "install_mod",
            args, "--service-base", h.service.base() });
        ASSERT_TRUE(killed);
        if (killed->exit_code == 0)
            break;
        ++crashes;
        auto again = hm::test::run_invoke({ "install_mod", args, "--service-base", h.service.base() });
        EXPECT_EQ(again.out, "\"2.0.0\"\n") << again.err;
        auto after = snapshot_tree(h.game);
        EXPECT_EQ(after["BepInEx/plugins/Cryptlink/Cryptlink.dll"], "cryptlink v2");
        EXPECT_EQ(after["BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll"], "fixes v2");
        for (const auto& [rel, content] : after)
            EXPECT_EQ(rel.find(".hollowmere"), std::string::npos) << rel;
    }
    EXPECT_EQ(crashes, 4);
}

namespace {

// A release large enough to arrive in several reports, slow enough on the
// wire to be caught while it downloads.
Json publish_slow_release(Harness& h, std::uint64_t bytes_per_second)
{
    auto record = h.publish("1.6.0", {
        { "BepInEx/plugins/Cryptlink/Cryptlink.dll", noise(400 * 1024, 3) },
        { "BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll", noise(64 * 1024, 4) },
        { "BepInEx/config/cryptlink.cfg", "cfg" },
    });
    h.service.set_bandwidth(record["file"].get<std::string>(), bytes_per_second);
    return record;
}

Reply cancel(Harness& h, const std::string& operation)
{
    return h.call("cancel", Json { { "operation", operation } });
}

}

TEST(cancel, stops_the_install_before_the_swap_and_leaves_everything_as_it_was)
{
    struct Case {
        std::string step;
        // Pressed when the step has moved this far: a download in the middle
        // of the body, the other steps as they start.
        bool mid_body;
        std::string answer;
        // Whether the page read the record just before, so that it is read
        // again in the archive's curl run.
        bool record_read_lately = false;
    };
    const std::vector<Case> cases {
        { "download", true, "true" },
        { "download", true, "true", true },
        { "verify", false, "true" },
        { "unpack", false, "true" },
        // From the swap on, the install completes: the press changes nothing.
        { "swap", false, "false" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cancelled at " + c.step + (c.record_read_lately ? ", record read lately" : ""));
        Harness h;
        write_file(h.game / "BepInEx/plugins/Cryptlink/Cryptlink.dll", "old");
        const auto record = publish_slow_release(h, c.step == "download" ? 64 * 1024 : 0);
        const auto size = record["size"].get<std::uint64_t>();
        const auto before = snapshot_tree(h.game);
        read_record_lately(h, c.record_read_lately);

        std::optional<Reply> answer;
        h.app.on_progress = [&](const Json& event) {
            if (answer || event["step"] != c.step || (c.mid_body && event["done"] == 0))
                return;
            answer = cancel(h, "install_mod");
        };
        const Reply r = h.install();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->body, c.answer);

        Sent sent { h.app.take_sent() };
        if (c.step == "swap") {
            EXPECT_EQ(r.body, "\"1.6.0\"");
            EXPECT_EQ(read_file(h.game / "BepInEx/plugins/Cryptlink/hollowmere-version.txt"), "1.6.0\n");
        } else {
            EXPECT_EQ(r.status, Reply::Status::Error);
            EXPECT_EQ(r.body, error_json("cancelled", "cancelled"));
            EXPECT_EQ(snapshot_tree(h.game), before);
            EXPECT_TRUE(sent.step("swap").empty());
        }
        if (c.step == "download") {
            // curl was stopped in the middle of the body.
            const auto download = sent.step("download");
            ASSERT_FALSE(download.empty());
            EXPECT_LT(sent.done(download.back()), size);
            EXPECT_TRUE(sent.step("verify").empty());
        }
        EXPECT_TRUE(h.downloads().empty());
        for (const auto& child : hm::platform::child_processes())
            EXPECT_NE(child.name, "curl");
        // The lock is free, and a stop asked of the last run does not reach
        // the next one.
        h.app.on_progress = {};
        h.service.set_bandwidth(record["file"].get<std::string>(), 0);
        EXPECT_EQ(h.install().body, "\"1.6.0\"");
    }
}

TEST(cancel, with_nothing_running_answers_false_and_an_unknown_operation_is_refused)
{
    Harness h;
    EXPECT_EQ(cancel(h, "install_mod").body, "false");
    EXPECT_EQ(cancel(h, "install_app_update").body, "false");
    const Reply odd = cancel(h, "uninstall_mod");
    EXPECT_EQ(odd.status, Reply::Status::Rejected);
    EXPECT_NE(odd.body.find("operation"), std::string::npos) << odd.body;
    EXPECT_EQ(h.call("cancel", Json::object()).status, Reply::Status::Rejected);

    // A stop asked while nothing runs is not kept for the next install.
    h.publish("1.4.0", hm::test::minimal_release());
    EXPECT_EQ(h.install().body, "\"1.4.0\"");
}

TEST(cancel, the_install_of_the_other_operation_is_not_stopped)
{
    Harness h;
    publish_slow_release(h, 0);
    std::optional<Reply> answer;
    h.app.on_progress = [&](const Json& event) {
        if (!answer && event["step"] == "download")
            answer = cancel(h, "install_app_update");
    };
    EXPECT_EQ(h.install().body, "\"1.6.0\"");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, "false");
}

TEST(cancel, ctrl_c_in_the_tool_stops_the_download_and_exits_with_130)
{
    Harness h;
    write_file(h.game / "BepInEx/plugins/Cryptlink/Cryptlink.dll", "old");
    publish_slow_release(h, 32 * 1024);
    const auto before = snapshot_tree(h.game);

    // Once curl writes the body, the tool is sent Ctrl+C's signal.
    bool interrupted = false;
    hm::platform::WhileWaiting watching { .interval = std::chrono::milliseconds(25) };
    watching.tick = [&] {
        if (!interrupted && !curl_outputs_in(h.download_folder()).empty()) {
            for (const auto& child : hm::platform::child_processes())
                if (child.name.find("hollowmere-invo") != std::string::npos)
                    interrupted = ::kill(child.pid, SIGINT) == 0;
        }
        return hm::platform::ChildWait::go_on;
    };
    auto run = hm::platform::run_captured(HOLLOWMERE_INVOKE_PATH,
        { "install_mod", to_wire(Json { { "gameDir", h.game.string() } }), "--service-base", h.service.base() },
        watching);
    ASSERT_TRUE(run);
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(run->exit_code, 130) << run->err;
    EXPECT_EQ(run->out, error_json("cancelled", "cancelled") + "\n");
    EXPECT_NE(run->err.find("log: Cancelling…"), std::string::npos) << run->err;
    EXPECT_EQ(snapshot_tree(h.game), before);
    EXPECT_TRUE(h.downloads().empty());
}
