/*
 * Tests the service client end to end: address checks, the trimming of curl's error text, the
 * runner that starts curl and reads its output, downloads to a file, strict JSON reading, and the
 * server status, mod manifest and companion release records built on top of them. Most tests are
 * TEST_F cases of Service, which start one DevService for the suite and reset it before each test.
 * Other tests start their own DevService, or put a FakeCurl in scope, which writes a shell script
 * named curl into a temporary folder and puts that folder first on PATH until it is destroyed.
 * Errors are checked by kind, by the full message and by the detail that follows "could not reach
 * <host>: ". curl_children lets a test confirm that no curl process it started is still running
 * once a call has returned, including after time limits and early stops.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "commands/app_config.hpp"
#include "platform/child_process.hpp"
#include "platform/process.hpp"
#include "service/download_runner.hpp"
#include "service/latest_mod.hpp"
#include "service/server_status.hpp"
#include "support/dev_service.hpp"
#include "support/sandbox.hpp"
#include "update/latest_app.hpp"

using namespace hm;
namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

// Config for tests that never reach the dev service; its host, svc.example, is the one the
// expected messages name, as in "could not reach svc.example: ".
const ServiceConfig example { "https://svc.example" };

// Returns the pids, as text, of current child processes whose name is exactly "curl". An empty
// list after a call shows that every curl the call started has ended, whether it finished, timed
// out or was stopped.
std::vector<std::string> curl_children()
{
    std::vector<std::string> out;
    for (const auto& child : platform::child_processes()) {
        if (child.name == "curl")
            out.push_back(std::to_string(child.pid));
    }
    return out;
}

// One dev service for the whole suite; each test starts from a clean world.
class Service : public ::testing::Test {
protected:
    // The service lives behind a static pointer, so every TEST_F in this suite uses the same
    // instance; SetUpTestSuite runs before any SetUp, so s_service is never null inside a test.
    static void SetUpTestSuite() { s_service = new test::DevService(); }
    // Deletes the shared service and sets the pointer back to null once the last test in the suite
    // has run.
    static void TearDownTestSuite()
    {
        delete s_service;
        s_service = nullptr;
    }
    void SetUp() override { s_service->reset(); }

    test::DevService& dev() { return *s_service; }
    // Asks the service for its config on each call instead of caching it in the fixture.
    ServiceConfig service() { return s_service->service(); }
    // Builds the full message of a Network error from its detail. For example, the detail "(22)
    // The requested URL returned error: 404" gives "could not reach " + host + ": (22) ...". Tests
    // compare message() against this text and compare detail() against the part after the colon
    // and space.
    std::string network_message(const std::string& detail) { return "could not reach " + service().host() + ": " + detail; }

    static test::DevService* s_service;
};

// Out-of-class definition of the static member; it stays null until SetUpTestSuite runs.
test::DevService* Service::s_service = nullptr;

// A stand-in curl on PATH: a real process that behaves as the script says.
class FakeCurl {
public:
    // Writes the script with a "#!/bin/sh" line in front as the file curl in a fresh temporary
    // folder, then sets PATH to that folder followed by /usr/bin and /bin. A lookup of curl by
    // name finds the script first, and the script can still run head, tr, cat or /usr/bin/curl.
    explicit FakeCurl(std::string_view script)
    {
        auto file = m_dir.path() / "curl";
        test::write_file(file, "#!/bin/sh\n" + std::string(script));
        // owner_all replaces the file's permissions with read, write and execute for the owner.
        // Without the execute bit, starting the script would fail the same way a missing curl
        // does.
        fs::permissions(file, fs::perms::owner_all);
        m_env.set("PATH", m_dir.path().string() + ":/usr/bin:/bin");
    }
    const fs::path& dir() const { return m_dir.path(); }

private:
    // Members are destroyed in reverse order, so m_env is torn down before the folder holding the
    // script is removed.
    test::TempDir m_dir;
    test::ScopedEnv m_env;
};

}

// ---- addresses ---------------------------------------------------------------

TEST(service_links, only_plain_addresses_on_the_service_pass)
{
    // One row per address: the text and whether is_service_link must accept it for the example
    // config.
    struct Case {
        std::string_view text;
        bool accepted;
    };
    // Accepted rows use the lowercase https scheme and exactly the configured host, then
    // optionally a path of letters, digits and "/", "_", "-", ".", with "?", "=" and "#" as in the
    // fourth row. Rejected rows add to the host, or add a port, user info, capital letters or
    // plain http. Other rejected rows contain "..", a space, a percent escape, "&", "+", "~", a
    // backslash or a non-ASCII byte, or are empty or relative.
    const Case cases[] = {
        { "https://svc.example", true },
        { "https://svc.example/", true },
        { "https://svc.example/download/files/mod-1.4.0.zip", true },
        { "https://svc.example/download/app?v=1.0.4#top", true },
        { "https://svc.example/a_b-c.d/E9", true },
        { "https://svc.example.evil.test/x", false },
        { "https://svc.examplex", false },
        { "https://svc.example:443/x", false },
        { "https://svc.example@evil.test/x", false },
        { "HTTPS://svc.example/x", false },
        { "https://SVC.example/x", false },
        { "http://svc.example/x", false },
        { "https://svc.example/../x", false },
        { "https://svc.example/mod..zip", false },
        { "https://svc.example/a b", false },
        { "https://svc.example/a%20b", false },
        { "https://svc.example/a&b", false },
        { "https://svc.example/a+b", false },
        { "https://svc.example/a~b", false },
        { "https://svc.example/a\\b", false },
        { "https://svc.example/caf\xC3\xA9", false },
        { "", false },
        { "/download/latest.json", false },
    };
    // Streaming c.text after the expectation names the failing row in the test output.
    for (const auto& c : cases)
        EXPECT_EQ(is_service_link(example, c.text), c.accepted) << c.text;
    // An empty base with an empty text is also refused, so an unset config never matches an empty
    // address.
    EXPECT_FALSE(is_service_link(ServiceConfig { "" }, ""));
}

// resolve_download_url turns a path published by the service into a full address, or refuses it
// with a BadDownload error.
TEST(service_links, resolve_joins_single_slash_paths_and_names_refusals_as_received)
{
    struct Case {
        std::string_view text;
        std::string_view resolved;  // empty: refused
    };
    // A path with one leading slash is joined to the base, and a full address on the service
    // passes unchanged. A path with two leading slashes is refused, and so is a relative path,
    // "..", a space, another host or an empty text.
    const Case cases[] = {
        { "/files/mod.zip", "https://svc.example/files/mod.zip" },
        { "/", "https://svc.example/" },
        { "https://svc.example/files/mod.zip", "https://svc.example/files/mod.zip" },
        { "https://svc.example", "https://svc.example" },
        { "//files/mod.zip", "" },
        { "//svc.example/files/mod.zip", "" },
        { "files/mod.zip", "" },
        { "/files/../mod.zip", "" },
        { "/files/mod 1.zip", "" },
        { "https://other.example/mod.zip", "" },
        { "", "" },
    };
    for (const auto& c : cases) {
        auto result = resolve_download_url(example, c.text);
        // A refusal quotes the text as it was received, not the joined address; for example,
        // "/files/../mod.zip" appears in the message exactly as written.
        if (c.resolved.empty()) {
            ASSERT_FALSE(result) << c.text;
            EXPECT_EQ(result.error().kind(), ErrorKind::BadDownload);
            EXPECT_EQ(result.error().message(),
                "the download is not what the server published: refusing to download from " + std::string(c.text));
        } else {
            ASSERT_TRUE(result) << c.text;
            EXPECT_EQ(*result, c.resolved);
        }
    }
}

// ---- curl's error text -------------------------------------------------------

TEST(curl_errors, text_is_trimmed_lossy_utf8_without_any_leading_curl_prefix)
{
    struct Case {
        std::string_view stderr_bytes;
        std::string_view text;
    };
    // Trace of the third and fourth rows: the surrounding white space is trimmed first, so "curl:
    // " becomes "curl:". That text has no "curl: " prefix with a space after it, so it stays.
    // "curl: curl: " trims to "curl: curl:", and one prefix is stripped, leaving "curl:". The
    // prefix is only stripped at the start and only with its space, so "warning: curl: x" and
    // "curl:(7) ..." are unchanged. The invalid byte 0xFF is replaced by U+FFFD, encoded as EF BF
    // BD.
    const Case cases[] = {
        { "curl: (22) The requested URL returned error: 404\n", "(22) The requested URL returned error: 404" },
        { "  curl: curl: (6) Could not resolve host: x\r\n", "(6) Could not resolve host: x" },
        { "curl: ", "curl:" },
        { "curl: curl: ", "curl:" },
        { "curl: curl: (7) x", "(7) x" },
        { "", "" },
        { " \n\t", "" },
        { "(7) refused", "(7) refused" },
        { "warning: curl: x", "warning: curl: x" },
        { "curl:(7) no space", "curl:(7) no space" },
        { "curl: bad \xFF byte", "bad \xEF\xBF\xBD byte" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(curl_error_text(c.stderr_bytes), c.text) << c.stderr_bytes;
}

// ---- the runner --------------------------------------------------------------

TEST(download_runner, passes_exactly_the_fixed_arguments_with_empty_input)
{
    // The stand-in prints one argument per line, then whatever its input held.
    FakeCurl curl("for a in \"$@\"; do printf '%s\\n' \"$a\"; done; cat; printf 'done' >&2; exit 0\n");
    // No output path and a 10-second limit. The script's output shows the arguments -fsSL, --proto
    // =https, --max-time 10 and then the address, passed as one argument even though it contains a
    // space. Nothing follows the address in the output, so the script's cat read an empty input.
    // "done" shows that stderr is captured apart from stdout.
    auto fetched = run_curl("https://svc.example/a b?x=1", std::nullopt, 10);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->exit_code, 0);
    EXPECT_EQ(fetched->out, "-fsSL\n--proto\n=https\n--max-time\n10\nhttps://svc.example/a b?x=1\n");
    EXPECT_EQ(fetched->err, "done");

    // A download also stops when it stalls.
    auto downloaded = run_curl("https://svc.example/f", fs::path("/some dir/out file"), 300);
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(downloaded->out, "-fsSL\n--proto\n=https\n--max-time\n300\nhttps://svc.example/f\n-o\n/some dir/out "
                               "file\n--speed-limit\n1024\n--speed-time\n20\n");

    // A download of a published size has curl refuse a longer body too.
    auto limited = run_curl("https://svc.example/f", fs::path("/d/f"), 300, {}, 1000);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->out, "-fsSL\n--proto\n=https\n--max-time\n300\nhttps://svc.example/f\n-o\n/d/f\n--speed-limit\n"
                            "1024\n--speed-time\n20\n--max-filesize\n1000\n");
}

TEST(download_runner, a_silent_failure_ends_the_message_with_a_colon_and_space)
{
    // The script exits with code 7 and writes nothing to stderr, so the detail is empty and the
    // message ends with ": ".
    FakeCurl curl("exit 7\n");
    auto fetched = fetch_json_document(example, "https://svc.example/api/status");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), ErrorKind::Network);
    EXPECT_EQ(fetched.error().message(), "could not reach svc.example: ");
}

TEST(download_runner, output_larger_than_a_pipe_on_both_streams_does_not_stall)
{
    // The script fills stderr with 300000 bytes and then stdout with another 300000, both more
    // than a pipe holds. If the runner read one stream to its end before starting on the other,
    // the child would block on the full pipe and neither side would move. Exit code 3 must come
    // back unchanged.
    FakeCurl curl("head -c 300000 /dev/zero | tr '\\0' 'a' >&2; head -c 300000 /dev/zero | tr '\\0' 'b'; exit 3\n");
    auto outcome = run_curl("https://svc.example/", std::nullopt, 10);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_code, 3);
    EXPECT_EQ(outcome->out.size(), 300000u);
    EXPECT_EQ(outcome->err.size(), 300000u);
}

TEST(download_runner, an_endless_answer_is_read_only_up_to_the_cap)
{
    // What a child writes past the limit is never read: it is ended there.
    auto endless = platform::run_captured("yes", { "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" }, {}, 100000);
    ASSERT_TRUE(endless);
    EXPECT_TRUE(endless->out_cut);
    EXPECT_EQ(endless->out.size(), 100000u);
    // The output is exactly 5 bytes with a cap of 5, so reaching the cap without going past it
    // does not count as a cut.
    auto small = platform::run_captured("printf", { "%s", "whole" }, {}, 5);
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->out_cut);
    EXPECT_EQ(small->out, "whole");

    // A service document that never ends.
    test::DevService service;
    // The endless fault sends this body and then keeps sending. The JSON fetch fails as a Network
    // error whose detail names the address and the 1024 KiB cap.
    service.set_fault("/api/status", { .body = "[\"an answer that goes on\",", .endless = true });
    auto fetched = fetch_json_document(service.service(), service.url("/api/status"));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), ErrorKind::Network);
    EXPECT_EQ(fetched.error().detail(), "the answer from " + service.url("/api/status") + " was too large (over 1024 KiB)");
    // Just under the cap is read.
    const std::string padded = "[\"" + std::string(max_json_answer_bytes - 4, 'p') + "\"]";
    service.set_fault("/api/status", { .body = padded });
    EXPECT_TRUE(fetch_json_document(service.service(), service.url("/api/status")));
}

TEST(download_runner, a_body_that_stalls_after_its_last_byte_is_stopped)
{
    test::DevService service;
    test::TempDir folder;
    test::write_file(folder.path() / "app", std::string(60000, 'b'));
    service.publish_app("1.0.4", folder.path() / "app");
    const std::string path = "/download/companion/linux/hollowmere-companion";
    // Without a length the body could go on: curl waits for more.
    service.set_fault(path, { .unsized = true, .stall = 600 });
    const fs::path file = folder.path() / "download.part";
    auto downloaded = download_to_file(service.service(), service.url(path), file, 60000);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().kind(), ErrorKind::Network);
    EXPECT_EQ(downloaded.error().detail(), "the download stalled");
    EXPECT_FALSE(fs::exists(file));
}

TEST(download_runner, no_room_for_the_file_is_an_io_error_naming_the_folder)
{
    test::DevService service;
    test::TempDir folder;
    test::write_file(folder.path() / "app", std::string(60000, 'b'));
    service.publish_app("1.0.4", folder.path() / "app");
    const std::string path = "/download/companion/linux/hollowmere-companion";
    const fs::path downloads = folder.path() / "downloads";
    fs::create_directories(downloads);
    const fs::path file = downloads / "hollowmere-companion.part";

    // More than the folder has free: refused before anything is asked.
    service.clear_requests();
    // 1 << 60 is 1152921504606846976 bytes, more than the folder can have free. The call fails
    // with an Io error naming the folder and the byte count, and the empty request log shows that
    // the service was never asked.
    auto refused = download_to_file(service.service(), service.url(path), file, 1ull << 60);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
    EXPECT_NE(refused.error().message().find(downloads.string()), std::string::npos) << refused.error().message();
    EXPECT_NE(refused.error().message().find(std::to_string(1ull << 60) + " bytes are needed"), std::string::npos)
        << refused.error().message();
    EXPECT_TRUE(service.requests().empty());

    // The folder fills up while curl writes (a 16-block file size limit on
    // the real curl, whose write then fails as on a full disk).
    FakeCurl limited("trap '' XFSZ; ulimit -f 16; exec /usr/bin/curl \"$@\"\n");
    auto full = download_to_file(service.service(), service.url(path), file, 60000);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().kind(), ErrorKind::Io) << full.error().message();
    EXPECT_NE(full.error().message().find(downloads.string()), std::string::npos) << full.error().message();
    // The message names the expected size passed in, 60000, as the room needed.
    EXPECT_NE(full.error().message().find("60000 bytes are needed"), std::string::npos) << full.error().message();
    EXPECT_FALSE(fs::exists(file));
}

TEST(download_runner, missing_curl_is_a_network_error_starting_with_curl)
{
    test::TempDir empty;
    test::TempDir downloads;
    auto existing = downloads.path() / "keep.zip";
    test::write_file(existing, "earlier bytes");
    test::ScopedEnv env;
    // PATH holds only an empty folder, so curl cannot be started at all.
    env.set("PATH", empty.path().string());

    auto fetched = fetch_json_document(example, "https://svc.example/api/status");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), ErrorKind::Network);
    // The operating system's start error becomes the detail, prefixed with "curl: ", and the kind
    // is still Network.
    EXPECT_TRUE(fetched.error().detail().starts_with("curl: No such file or directory (os error 2)"))
        << fetched.error().message();
    EXPECT_TRUE(fetched.error().message().starts_with("could not reach svc.example: curl: "));

    // A start failure touches nothing at the path.
    auto downloaded = download_to_file(example, "https://svc.example/f.zip", existing);
    ASSERT_FALSE(downloaded);
    EXPECT_TRUE(downloaded.error().detail().starts_with("curl: "));
    EXPECT_EQ(test::read_file(existing), "earlier bytes");
}

TEST_F(Service, http_error_status_gives_curls_line_without_its_prefix)
{
    // A 404 makes curl, run with -f, exit with code 22; the detail is curl's line without its
    // "curl: " prefix.
    dev().set_fault("/api/status", { .status = 404 });
    auto fetched = fetch_json_document(service(), dev().url("/api/status"));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), ErrorKind::Network);
    EXPECT_EQ(fetched.error().message(), network_message("(22) The requested URL returned error: 404"));
}

TEST_F(Service, an_unreachable_service_is_a_network_error)
{
    // While offline the connection is refused, which is curl's code 7.
    dev().set_offline(true);
    auto fetched = fetch_server_status(service());
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), ErrorKind::Network);
    EXPECT_TRUE(fetched.error().detail().starts_with("(7) ")) << fetched.error().message();
}

TEST_F(Service, redirects_are_followed_over_https_only)
{
    dev().set_status_json(R"({"online": true})");
    dev().set_fault("/old/status", { .redirect = "/api/status" });
    // fetch_json takes a reader function; here the status reader is applied to a redirected
    // address instead of the fixed path that fetch_server_status uses.
    auto followed = fetch_json<ServerStatus>(service(), dev().url("/old/status"), read_server_status);
    ASSERT_TRUE(followed) << followed.error().message();
    EXPECT_TRUE(followed->online);

    // The second redirect points at a plain http address, which --proto =https does not allow, so
    // the detail mentions http.
    dev().set_fault("/api/status", { .redirect = dev().plain_http_url("/api/status") });
    auto refused = fetch_server_status(service());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Network);
    EXPECT_NE(refused.error().detail().find("http"), std::string::npos) << refused.error().message();
    // The plain address was never asked: curl refused before connecting.
    EXPECT_EQ(dev().requests().size(), 3u);
}

TEST_F(Service, replies_that_are_not_one_json_value_name_the_address_and_position)
{
    struct Case {
        std::string body;
        std::string description;
    };
    const Case cases[] = {
        { "", "expected a JSON value, found the end of the text at line 1 column 1" },
        { "   \n", "expected a JSON value, found the end of the text at line 2 column 1" },
        { "<html>oops</html>", "expected a JSON value, found '<' at line 1 column 1" },
        { "{\"online\": true} {}", "trailing characters after the JSON value at line 1 column 18" },
        { "{\"online\": true,}", "expected a key in double quotes, found '}' at line 1 column 17" },
        { "{\n  \"online\": tru\n}", "expected a JSON value, found 't' at line 2 column 13" },
    };
    const std::string address = dev().url("/api/status");
    for (const auto& c : cases) {
        dev().set_status_json(c.body);
        auto fetched = fetch_server_status(service());
        ASSERT_FALSE(fetched) << c.body;
        EXPECT_EQ(fetched.error().kind(), ErrorKind::Network);
        // A reply that is not JSON is a Network error whose detail is "unexpected reply from " +
        // address + ": " + the parser's description, not a BadDownload.
        EXPECT_EQ(fetched.error().message(), network_message("unexpected reply from " + address + ": " + c.description));
    }
    // White space around the value is fine.
    dev().set_status_json("\n\t {} \r\n");
    EXPECT_TRUE(fetch_server_status(service()));
}

TEST(strict_json, messages_quote_a_whole_character_never_one_byte_of_it)
{
    struct Case {
        std::string text;
        std::string description;
    };
    // Each row quotes the whole UTF-8 sequence of the offending character, including the four-byte
    // one in the last row, never a single byte of it.
    const Case cases[] = {
        { "{\"online\": \u00e9t\u00e9}", "expected a JSON value, found '\u00e9' at line 1 column 12" },
        { "[1 \u2192 2]", "expected ',' or ']', found '\u2192' at line 1 column 4" },
        { "{\"a\": \"\\\u00e9\"}", "invalid escape '\\\u00e9' at line 1 column 10" },
        { "[\U0001F480]", "expected a JSON value, found '\U0001F480' at line 1 column 2" },
    };
    for (const auto& c : cases) {
        // json::parse returns an expected-style result whose error's describe() gives the bare
        // description without any address prefix.
        auto read = json::parse(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().describe(), c.description);
    }
}

TEST_F(Service, the_time_limit_ends_a_slow_reply_and_leaves_no_curl_behind)
{
    // The reply is held back for 5 seconds, but the limit passed is 1 second; curl ends with code
    // 28, the whole call returns in under 4 seconds, and no curl remains.
    dev().set_fault("/api/status", { .delay = 5 });
    auto started = steady_clock::now();
    auto fetched = fetch_json_document(service(), dev().url("/api/status"), 1);
    auto took = steady_clock::now() - started;
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().detail().starts_with("(28) ")) << fetched.error().message();
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_TRUE(curl_children().empty());
}

TEST_F(Service, documents_get_ten_seconds)
{
    // One real wait: a reply after 12 s must fail, one after 8 s must not.
    dev().set_status_json(R"({"online": true})");
    // The status reply waits 12 seconds while both latest.json records wait 8. The two fetches run
    // at the same time, so the test waits about ten seconds in all, not twenty.
    dev().set_fault("/api/status", { .delay = 12 });
    dev().set_fault("/download/latest.json", { .delay = 8 });
    // The macro gives the path of an existing source file, published here as the app's file.
    dev().publish_app("1.0.9", HOLLOWMERE_SOURCE_DIR "/CMakeLists.txt");
    dev().set_fault("/download/companion/linux/latest.json", { .delay = 8 });
    auto started = steady_clock::now();
    auto slow = std::async(std::launch::async, [&] { return fetch_server_status(service()); });
    auto in_time = std::async(std::launch::async, [&] { return fetch_latest_app(service()); });
    auto status = slow.get();
    auto took = steady_clock::now() - started;
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().detail().starts_with("(28) ")) << status.error().message();
    // A failure after at least 9.5 seconds and before 12 shows that the limit for documents is
    // close to ten seconds.
    EXPECT_GE(took, std::chrono::milliseconds(9500));
    EXPECT_LT(took, std::chrono::seconds(12));
    // The app fetch waited 8 seconds, within the limit, and still succeeds.
    auto app = in_time.get();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->version, "1.0.9");
    EXPECT_TRUE(curl_children().empty());
}

TEST_F(Service, download_writes_the_body_or_leaves_no_file)
{
    test::TempDir dir;
    test::TempDir release;
    test::write_file(release.path() / "BepInEx/plugins/Cryptlink/Cryptlink.dll", "plugin bytes");
    auto record = dev().publish_mod_folder("Cryptlink", "1.4.0", release.path());
    auto target = dir.path() / "mod.zip";

    // The record's file path is joined to the dev service's address; the file written must have
    // the size the record publishes.
    auto ok = download_to_file(service(), dev().url(record["file"].get<std::string>()), target);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(fs::file_size(target), record["size"].get<std::uint64_t>());

    // A failure removes what is at the path, also an earlier file.
    dev().set_fault(record["file"].get<std::string>(), { .status = 404 });
    // The target already holds the earlier download, and this failure removes it as well.
    auto failed = download_to_file(service(), dev().url(record["file"].get<std::string>()), target);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), network_message("(22) The requested URL returned error: 404"));
    EXPECT_FALSE(fs::exists(target));

    // A hang-up mid-way is a failure too, and nothing stays.
    dev().set_fault(record["file"].get<std::string>(), { .drop = true });
    EXPECT_FALSE(download_to_file(service(), dev().url(record["file"].get<std::string>()), target));
    EXPECT_FALSE(fs::exists(target));

    // A folder that does not exist: curl cannot write there, which is the
    // disk's failure, not the network's; the call fails cleanly.
    dev().clear_faults();
    // The parent folders do not exist, so curl cannot open the output. The result is an Io error
    // rather than a Network one, and curl has ended.
    auto nowhere = download_to_file(service(), dev().url(record["file"].get<std::string>()), dir.path() / "no/such/x");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(curl_children().empty());
}

TEST_F(Service, several_transfers_share_one_curl_and_one_connection_and_stop_at_the_first_failure)
{
    test::TempDir dir;
    test::TempDir release;
    test::write_file(release.path() / "BepInEx/plugins/Cryptlink/Cryptlink.dll", "plugin bytes");
    auto record = dev().publish_mod_folder("Cryptlink", "1.4.0", release.path());
    const std::string archive = record["file"].get<std::string>();
    // Builds the same three transfers for each run: the manifest with a 10-second limit, the
    // archive with the stall limit, and the status document.
    auto transfers = [&] {
        return std::vector<CurlTransfer> {
            { .address = dev().url("/download/latest.json"), .output = dir.path() / "record.json",
                .limit_seconds = 10 },
            { .address = dev().url(archive), .output = dir.path() / "mod.zip", .stall_limit = true },
            { .address = dev().url("/api/status"), .output = dir.path() / "status.json" },
        };
    };

    dev().clear_requests();
    auto all = run_curl_transfers(transfers());
    ASSERT_TRUE(all);
    // The process's stderr is printed if the exit code is not 0.
    EXPECT_EQ(all->process.exit_code, 0) << all->process.err;
    EXPECT_EQ(all->transfers_ended, 3u);
    EXPECT_EQ(fs::file_size(dir.path() / "mod.zip"), record["size"].get<std::uint64_t>());
    Json requests = dev().requests();
    ASSERT_EQ(requests.size(), 3u);
    // The first and third requests report the same connection, so one curl kept a single
    // connection open for all three transfers.
    EXPECT_EQ(requests[0]["connection"], requests[2]["connection"]);

    // The second fails: it is the last that ended, and the third is never
    // asked for. (A request that finds the kept connection closed without
    // an answer is sent once more on a new one, as curl does.)
    for (const auto& fault : { test::Fault { .status = 404 }, test::Fault { .cut = 3 }, test::Fault { .drop = true } }) {
        dev().set_fault(archive, fault);
        dev().clear_requests();
        auto second_failed = run_curl_transfers(transfers());
        ASSERT_TRUE(second_failed);
        EXPECT_NE(second_failed->process.exit_code, 0);
        EXPECT_EQ(second_failed->transfers_ended, 2u);
        requests = dev().requests();
        EXPECT_FALSE(std::ranges::any_of(requests, [](const Json& r) { return r["path"] == "/api/status"; }))
            << requests.dump();
    }

    // Refused before any answer: one transfer ended.
    dev().set_offline(true);
    // With the service offline the first connect fails with code 7; that failed first transfer
    // still counts as one ended.
    auto none = run_curl_transfers(transfers());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->process.exit_code, 7);
    EXPECT_EQ(none->transfers_ended, 1u);
    // Puts the service back online before the last check on curl processes.
    dev().set_offline(false);
    EXPECT_TRUE(curl_children().empty());
}

TEST_F(Service, a_body_longer_than_published_is_stopped_at_once_and_removed)
{
    test::TempDir dir;
    test::TempDir release;
    test::write_file(release.path() / "BepInEx/plugins/Cryptlink/Cryptlink.dll", std::string(3000, 'p'));
    auto record = dev().publish_mod_folder("Cryptlink", "1.4.0", release.path());
    const std::string path = record["file"].get<std::string>();
    const std::uint64_t published = record["size"].get<std::uint64_t>();
    // 20,000,000 padding bytes at the 2,000,000 per second set below take ten seconds, long enough
    // to tell an early stop from a full transfer.
    const std::uint64_t padding = 20'000'000;
    // Slow enough that the whole body would take ten seconds.
    dev().set_bandwidth(path, 2'000'000);
    auto target = dir.path() / "mod.zip";

    // With its length in the headers curl refuses the body outright;
    // without, the file is watched and curl stopped once it has grown past
    // the published size.
    for (bool unsized : { false, true }) {
        // With the length in the headers, curl's --max-filesize refuses the body. Without it, the
        // runner watches the file and stops curl once it grows past the published size.
        SCOPED_TRACE(unsized ? "length unknown in advance" : "length in the headers");
        dev().clear_requests();
        dev().set_fault(path, { .pad = padding, .unsized = unsized });
        std::vector<std::uint64_t> seen;
        // The callback gets the number of bytes written so far; every value it sees must be at
        // most the published size.
        auto r = download_to_file(service(), dev().url(path), target, published,
            [&](std::uint64_t written) { seen.push_back(written); });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::BadDownload);
        // The message says "more than" the published size because the full length is not known
        // when the transfer is stopped.
        EXPECT_EQ(r.error().message(), "the download is not what the server published: more than "
                + std::to_string(published) + " bytes, expected " + std::to_string(published));
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(std::ranges::all_of(seen, [&](std::uint64_t n) { return n <= published; }));
        EXPECT_TRUE(curl_children().empty());
        // The service saw the client hang up long before the end.
        std::optional<std::uint64_t> sent;
        // Polls up to 200 times at 50 ms, which is 10 seconds, for the service to report how much
        // of the first body it sent.
        for (int i = 0; i < 200 && !sent; ++i) {
            auto bodies = dev().bodies();
            if (!bodies.empty())
                sent = bodies[0]["sent"].get<std::uint64_t>();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(sent);
        // padding / 4 is 5,000,000 bytes, about 2.5 seconds at this rate, so the transfer was
        // stopped long before the padding was sent.
        EXPECT_LT(*sent, padding / 4);
    }

    // A body that is longer by a little is refused too. Whether curl ends
    // before the next look (the length is then known exactly) or the look
    // catches it still running depends on the machine's load, so both
    // wordings are right.
    dev().set_bandwidth(path, 0);
    // One extra byte without a length header. If curl ends first the exact size, published + 1, is
    // known; otherwise the message reads "more than" published.
    dev().set_fault(path, { .pad = 1, .unsized = true });
    auto r = download_to_file(service(), dev().url(path), target, published);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::BadDownload);
    const std::string refused = "the download is not what the server published: ";
    const std::string expected = " bytes, expected " + std::to_string(published);
    const std::string message = r.error().message();
    EXPECT_TRUE(message == refused + std::to_string(published + 1) + expected
        || message == refused + "more than " + std::to_string(published) + expected)
        << message;
    EXPECT_FALSE(fs::exists(target));

    // The published size itself is taken as it is.
    dev().clear_faults();
    // A body of exactly the published size is accepted and written whole.
    EXPECT_TRUE(download_to_file(service(), dev().url(path), target, published));
    EXPECT_EQ(fs::file_size(target), published);
}

TEST_F(Service, a_link_where_the_download_goes_is_removed_not_followed)
{
    test::TempDir dir;
    test::TempDir release;
    test::write_file(release.path() / "BepInEx/plugins/Cryptlink/Cryptlink.dll", "plugin bytes");
    auto record = dev().publish_mod_folder("Cryptlink", "1.4.0", release.path());
    const fs::path precious = dir.path() / "precious.txt";
    test::write_file(precious, "not to be overwritten");
    const fs::path target = dir.path() / "mod.zip";
    // The target path is a symbolic link to a file that must not change.
    fs::create_symlink(precious, target);

    auto r = download_to_file(service(), dev().url(record["file"].get<std::string>()), target);
    ASSERT_TRUE(r) << r.error().message();
    // The link itself is replaced by a regular file holding the download, while the file it
    // pointed to keeps its text.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(fs::file_size(target), record["size"].get<std::uint64_t>());
    EXPECT_EQ(test::read_file(precious), "not to be overwritten");
}

TEST_F(Service, each_fetch_runs_curl_once_and_never_retries)
{
    // A 503 fails the fetch, and the service logs exactly one request, so there was no second
    // attempt.
    dev().set_fault("/api/status", { .status = 503 });
    EXPECT_FALSE(fetch_server_status(service()));
    EXPECT_EQ(dev().requests().size(), 1u);
}

// ---- server status -----------------------------------------------------------

TEST_F(Service, server_status_reads_every_key_and_writes_all_twelve_in_order)
{
    // The input holds the extreme values for each type: the 64-bit unsigned maximum, the 32-bit
    // unsigned maximum and the 64-bit signed maximum. The keys come in a different order from the
    // output, with one unknown key, "extra".
    dev().set_status_json(R"({
        "steamBuild": 18446744073709551615, "online": true, "players": 4294967295, "maxPlayers": 6,
        "names": ["Moss", "Wren \u00e9"], "day": -3, "weekday": 9223372036854775807, "weekdayName": "Wrath",
        "timeOfDay": 1.25, "game": "1.0.2", "coop": "0.9", "lobby": "109775241234567890", "extra": {"x": [1]}
    })");
    auto status = fetch_server_status(service());
    ASSERT_TRUE(status) << status.error().message();
    // to_json writes the twelve keys in a fixed order whatever the input order, puts the build
    // number last, keeps the lobby as a string and leaves out "extra".
    EXPECT_EQ(status->to_json().dump(),
        R"({"online":true,"players":4294967295,"maxPlayers":6,"names":["Moss","Wren é"],"day":-3,)"
        R"("weekday":9223372036854775807,"weekdayName":"Wrath","timeOfDay":1.25,"game":"1.0.2","coop":"0.9",)"
        R"("lobby":"109775241234567890","steamBuild":18446744073709551615})");
}

TEST_F(Service, server_status_edge_cases)
{
    // When a key is absent, online is false, names is an empty array and every other key is null.
    const std::string all_null = R"({"online":false,"players":null,"maxPlayers":null,"names":[],"day":null,)"
                                 R"("weekday":null,"weekdayName":null,"timeOfDay":null,"game":null,"coop":null,)"
                                 R"("lobby":null,"steamBuild":null})";
    struct Accepted {
        std::string body;
        std::string output;
    };
    // Accepted rows: an empty object, unknown keys (matching is case-sensitive, so "Online" is
    // unknown), explicit nulls, and a timeOfDay too large for a double in either sign, which also
    // comes out as null.
    const Accepted accepted[] = {
        { "{}", all_null },
        { R"({"surprise": 1, "Online": true})", all_null },
        { R"({"players":null,"maxPlayers":null,"day":null,"weekday":null,"weekdayName":null,"timeOfDay":null,)"
          R"("game":null,"coop":null,"lobby":null,"steamBuild":null})",
            all_null },
        { R"({"timeOfDay": 1e999})", all_null },
        { R"({"timeOfDay": -1e999})", all_null },
    };
    for (const auto& c : accepted) {
        dev().set_status_json(c.body);
        auto status = fetch_server_status(service());
        ASSERT_TRUE(status) << c.body << ": " << status.error().message();
        EXPECT_EQ(status->to_json().dump(), c.output) << c.body;
    }

    // 1e-999 is too small to represent and reads as 0.0, a number rather than null.
    dev().set_status_json(R"({"timeOfDay": 1e-999, "day": 0})");
    auto tiny = fetch_server_status(service());
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->to_json()["timeOfDay"], 0.0);

    struct Refused {
        std::string body;
        std::string description;
    };
    // Columns point at the start of the offending value or key. For example, in {"players": -1}
    // the minus sign is at column 13. 4294967296 is 2^32, 18446744073709551616 is 2^64 and
    // 9223372036854775808 is 2^63, each one past its type's maximum. Null is refused for names and
    // online, and the lobby must be a string.
    const Refused refused[] = {
        { R"({"online": true, "online": true})", "repeated key \"online\" at line 1 column 18" },
        { R"({"names": null})", "expected an array of strings, found null at line 1 column 11" },
        { R"({"online": null})", "expected a boolean, found null at line 1 column 12" },
        { R"({"names": ["a", 1]})", "expected a string, found a number at line 1 column 17" },
        { R"({"maxPlayers": 6.0})", "expected an unsigned 32-bit integer, found a number with a fraction or exponent at line 1 column 16" },
        { R"({"players": -1})", "expected an unsigned 32-bit integer, found a negative number at line 1 column 13" },
        { R"({"players": 4294967296})", "number out of range for an unsigned 32-bit integer at line 1 column 13" },
        { R"({"steamBuild": 18446744073709551616})", "number out of range for an unsigned 64-bit integer at line 1 column 16" },
        { R"({"day": 9223372036854775808})", "number out of range for a 64-bit integer at line 1 column 9" },
        { R"({"day": "3"})", "expected an integer, found a string at line 1 column 9" },
        { "{\n \"lobby\": 109775241234567890\n}", "expected a string, found a number at line 2 column 11" },
        { R"({"timeOfDay": "noon"})", "expected a number, found a string at line 1 column 15" },
        { R"([])", "expected an object, found an array at line 1 column 1" },
        { R"("online")", "expected an object, found a string at line 1 column 1" },
    };
    const std::string address = dev().url("/api/status");
    for (const auto& c : refused) {
        dev().set_status_json(c.body);
        auto status = fetch_server_status(service());
        ASSERT_FALSE(status) << c.body;
        EXPECT_EQ(status.error().kind(), ErrorKind::Network);
        EXPECT_EQ(status.error().detail(), "unexpected reply from " + address + ": " + c.description) << c.body;
    }
}

// ---- mod release manifest ----------------------------------------------------

TEST(mod_versions, valid_versions)
{
    // Valid versions are 1 to 32 characters of letters, digits, dots and hyphens. A space at
    // either end, "+", "_", a non-ASCII byte, "/" and a 33rd character each make a version
    // invalid.
    const std::string_view valid[] = { "1.4.0-beta.2", "r2", "1", "A.b-C", std::string_view("12345678901234567890123456789012") };
    for (auto v : valid)
        EXPECT_TRUE(is_valid_version(v)) << v;
    const std::string_view invalid[] = { "", "1.0 ", " 1.0", "1.0+build", "1_0", "1.0\xC3\xA9", "v1/2",
        std::string_view("123456789012345678901234567890123") };
    for (auto v : invalid)
        EXPECT_FALSE(is_valid_version(v)) << v;
}

TEST_F(Service, manifest_checks_run_in_order_and_keep_the_record_unchanged)
{
    // A digest of 64 hex characters; the upper-case one below shows that capital hex letters are
    // accepted too.
    const std::string digest(64, 'a');
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    auto manifest = [](std::string version, std::string size, std::string sha256) {
        return R"({"name": "Cryptlink", "version": ")" + version + R"(", "file": "/files/m.zip", "size": )" + size
            + R"(, "sha256": ")" + sha256 + R"("})";
    };
    struct Case {
        std::string body;
        std::string error;  // empty: accepted
    };
    // The last two rows show the order of the checks. With size 0 and the digest "short", the
    // digest error is reported. With a bad version as well, the version error wins. So the order
    // is version, then digest, then size. The size limit 209715200 is 200 × 1048576.
    const Case cases[] = {
        { manifest("1.4.0-beta.2", "1", digest), "" },
        { manifest("r2", "209715200", upper), "" },
        { manifest("12345678901234567890123456789012", "5", digest), "" },
        { manifest("1.4.0 ", "5", digest), "odd version \"1.4.0 \"" },
        { manifest("1.4.0+git", "5", digest), "odd version \"1.4.0+git\"" },
        { manifest("1_4", "5", digest), "odd version \"1_4\"" },
        { manifest("", "5", digest), "odd version \"\"" },
        { manifest("123456789012345678901234567890123", "5", digest), "odd version \"123456789012345678901234567890123\"" },
        { manifest("1.0", "5", std::string(63, 'a')), "manifest has no valid SHA-256" },
        { manifest("1.0", "5", std::string(65, 'a')), "manifest has no valid SHA-256" },
        { manifest("1.0", "5", "g" + std::string(63, 'a')), "manifest has no valid SHA-256" },
        { manifest("1.0", "0", digest), "odd size 0" },
        { manifest("1.0", "209715201", digest), "odd size 209715201" },
        { manifest("1.0", "0", "short"), "manifest has no valid SHA-256" },
        { manifest("bad version", "0", "short"), "odd version \"bad version\"" },
    };
    for (const auto& c : cases) {
        dev().set_fault("/download/latest.json", { .body = c.body });
        auto mod = fetch_latest_mod(service());
        if (c.error.empty()) {
            ASSERT_TRUE(mod) << c.body << ": " << mod.error().message();
            // The record read back equals the manifest as sent, so an upper-case digest is not
            // normalised.
            EXPECT_EQ(mod->to_json(), Json::parse(c.body)) << c.body;
        } else {
            ASSERT_FALSE(mod) << c.body;
            EXPECT_EQ(mod.error().kind(), ErrorKind::BadDownload) << c.body;
            EXPECT_EQ(mod.error().message(), "the download is not what the server published: " + c.error);
        }
    }
}

TEST_F(Service, manifests_that_do_not_read_are_network_errors)
{
    const std::string digest(64, 'a');
    struct Case {
        std::string body;
        std::string description;
    };
    const Case cases[] = {
        { R"({"version": "1", "file": "/f", "size": 5, "sha256": "x"})", "missing key \"name\" at line 1 column 1" },
        { R"({"name": "n", "version": "1", "file": "/f", "sha256": "x"})", "missing key \"size\" at line 1 column 1" },
        { R"({"name": "n", "version": "1", "file": "/f", "size": -5, "sha256": "x"})",
            "expected an unsigned 64-bit integer, found a negative number at line 1 column 53" },
        { R"({"name": "n", "version": "1", "file": "/f", "size": 1.5, "sha256": "x"})",
            "expected an unsigned 64-bit integer, found a number with a fraction or exponent at line 1 column 53" },
        { R"({"name": "n", "version": "1", "file": "/f", "size": "5", "sha256": "x"})",
            "expected an unsigned 64-bit integer, found a string at line 1 column 53" },
        { R"({"name": "n", "version": 1, "file": "/f", "size": 5, "sha256": "x"})",
            "expected a string, found a number at line 1 column 26" },
        { R"({"name": "n", "version": "1", "file": null, "size": 5, "sha256": "x"})",
            "expected a string, found null at line 1 column 39" },
        { R"({"name": "n", "name": "n", "version": "1", "file": "/f", "size": 5, "sha256": "x"})",
            "repeated key \"name\" at line 1 column 15" },
    };
    const std::string address = dev().url("/download/latest.json");
    for (const auto& c : cases) {
        dev().set_fault("/download/latest.json", { .body = c.body });
        auto mod = fetch_latest_mod(service());
        ASSERT_FALSE(mod) << c.body;
        EXPECT_EQ(mod.error().kind(), ErrorKind::Network) << c.body;
        EXPECT_EQ(mod.error().detail(), "unexpected reply from " + address + ": " + c.description);
    }

    // A sixth key is accepted and not kept.
    dev().set_fault("/download/latest.json",
        { .body = R"({"name": "n", "version": "1", "file": "/f", "size": 5, "sha256": ")" + digest + R"(", "notes": "x"})" });
    auto mod = fetch_latest_mod(service());
    ASSERT_TRUE(mod);
    // A sixth key, "notes", does not cause an error and is not part of to_json, which has 5 keys.
    EXPECT_EQ(mod->to_json().size(), 5u);
}

TEST_F(Service, a_published_release_reads_back_with_its_real_size_and_digest)
{
    test::TempDir release;
    test::write_file(release.path() / "BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll", "fixes");
    // publish_mod_folder returns the record the service publishes, with the real size and digest
    // of the release.
    auto record = dev().publish_mod_folder("Cryptlink co-op", "1.4.0", release.path());
    auto mod = fetch_latest_mod(service());
    ASSERT_TRUE(mod) << mod.error().message();
    EXPECT_EQ(mod->to_json(), record);
    // The record's file path resolves to the same address the dev service gives for it.
    auto address = resolve_download_url(service(), mod->file);
    ASSERT_TRUE(address);
    EXPECT_EQ(*address, dev().url(mod->file));
}

// ---- companion release record ------------------------------------------------

TEST(app_versions, is_newer_compares_numbers_piece_by_piece)
{
    struct Case {
        std::string_view current;
        std::string_view candidate;
        bool newer;
    };
    // The table shows that pieces are compared as numbers, so 1.0.10 is newer than 1.0.3. Any
    // number of leading lowercase "v" and surrounding spaces are ignored, but "V" is not. Missing
    // or empty pieces count as zero, so 1.0.3.0.0 equals 1.0.3 and 1..4 beats it. A hyphen
    // separates pieces, so 1.0.3-1 is newer and 1.0.3-beta is not. One "+" before a piece is
    // allowed, two are not. A piece above 18446744073709551615 makes the candidate not newer.
    const Case cases[] = {
        { "1.0.3", "1.0.10", true },
        { "1.0.3", "1.0.3-beta", false },
        { "1.0.3", "1.0.3", false },
        { "1.0.3", "v1.0.4", true },
        { "1.0.3", "vv1.0.4", true },
        { "1.0.3", "V1.0.4", false },
        { "1.0.3", "1.0", false },
        { "1.0.3", "2", true },
        { "1.0.3", "1.0.2", false },
        { "1.0.3", " 1.0.4 ", true },
        { "1.0.3", "1..4", true },
        { "1.0.3", "1.0..", false },
        { "1.0.3", "1.0.3.0.0", false },
        { "1.0.3", "1.0.3.0.1", true },
        { "1.0.3", "1.0.+4", true },
        { "1.0.3", "1.0.++4", false },
        { "1.0.3", "1.0.3-1", true },
        { "1.0.3", "18446744073709551616", false },
        { "1.0.3", "18446744073709551615", true },
        { "1.0.3", "1-0-4", true },
        { "1.0.3", "", false },
        { "", "0.0.1", true },
        { "2.0", "10.0", true },
        { "10.0", "9.99", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer(c.current, c.candidate), c.newer) << c.current << " -> " << c.candidate;
}

TEST_F(Service, update_check_reports_only_published_records)
{
    // The expected values below assume this current version, so the test fails here first if it
    // changes.
    EXPECT_EQ(app_config::version, "1.0.3");
    const std::string digest(64, 'c');
    auto record = [&](std::string version, std::string size, std::string sha256, std::string more = "") {
        return R"({"version": ")" + version + R"(", "size": )" + size + R"(, "sha256": ")" + sha256 + "\"" + more + "}";
    };
    struct Case {
        std::string body;
        Json latest;
        bool update;
    };
    // A valid record gives its version as "latest", with update_available from is_newer against
    // 1.0.3. Any invalid record, including a bad version, digest, size, a numeric file, a missing
    // version, text that is not JSON or trailing text, gives null and no update. A null file or
    // extra keys are allowed.
    const Case cases[] = {
        { record("1.0.10", "5", digest), "1.0.10", true },
        { record("1.0.3-beta", "5", digest), "1.0.3-beta", false },
        { record("v1.0.4", "5", digest), "v1.0.4", true },
        { record("V1.0.4", "5", digest), "V1.0.4", false },
        { record("1.0", "5", digest), "1.0", false },
        { record("2", "5", std::string(64, 'F')), "2", true },
        { record("2", "5", digest, R"(, "file": null)"), "2", true },
        { record("2", "5", digest, R"(, "file": "/download/x", "notes": [1, 2])"), "2", true },
        { record("123456789012345678901234567890123", "5", digest), nullptr, false },
        { record("2 0", "5", digest), nullptr, false },
        { record("2+1", "5", digest), nullptr, false },
        { record("2_1", "5", digest), nullptr, false },
        { record("2", "5", std::string(63, 'c')), nullptr, false },
        { record("2", "5", "g" + std::string(63, 'c')), nullptr, false },
        { record("2", "0", digest), nullptr, false },
        { record("2", "-1", digest), nullptr, false },
        { record("2", "5", digest, R"(, "file": 7)"), nullptr, false },
        { R"({"size": 5, "sha256": ")" + digest + "\"}", nullptr, false },
        { "not json", nullptr, false },
        { record("2", "5", digest) + "x", nullptr, false },
    };
    for (const auto& c : cases) {
        dev().set_fault("/download/companion/linux/latest.json", { .body = c.body });
        // check_app_update returns an info value, not an error result, so every outcome can be
        // compared as JSON.
        auto info = check_app_update(service(), app_config::version).to_json();
        EXPECT_EQ(info, (Json { { "current", "1.0.3" }, { "latest", c.latest }, { "update_available", c.update } }))
            << c.body;
    }

    // Not published at all, or the service is away: no update.
    dev().clear_faults();
    // With no record published, or the service offline, latest is null rather than a failure.
    EXPECT_EQ(check_app_update(service(), "1.0.3").to_json()["latest"], nullptr);
    dev().set_offline(true);
    EXPECT_EQ(check_app_update(service(), "1.0.3").to_json()["latest"], nullptr);
}

TEST_F(Service, the_release_record_keeps_its_file_value)
{
    test::TempDir dir;
    test::write_file(dir.path() / "build", "new companion");
    dev().publish_app("1.0.4", dir.path() / "build", Json { { "file", "/download/companion/linux/hc-1.0.4" } });
    auto app = fetch_latest_app(service());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->file, "/download/companion/linux/hc-1.0.4");
    // 13 is the length of "new companion", the bytes written to the build file.
    EXPECT_EQ(app->size, 13u);
    dev().publish_app("1.0.4", dir.path() / "build");
    app = fetch_latest_app(service());
    ASSERT_TRUE(app);
    // Publishing again without a file key leaves file empty.
    EXPECT_FALSE(app->file);
}

// ---- the commands ------------------------------------------------------------

TEST_F(Service, commands_answer_through_the_command_line_tool)
{
    // The tool writes its log into this home, not the real one.
    test::SandboxHome sandbox;
    dev().set_status_json(R"({"online": true, "names": ["Moss"], "lobby": "1"})");
    // server_status prints the status as JSON on stdout and exits with code 0.
    auto status = test::run_invoke({ "server_status", "--service-base", dev().base() });
    EXPECT_EQ(status.exit_code, 0) << status.out << status.err;
    EXPECT_EQ(Json::parse(status.out)["names"], Json::array({ "Moss" }));

    auto mod = test::run_invoke({ "latest_mod", "--service-base", dev().base() });
    // Nothing is published, so the manifest request gets a 404; the tool exits with code 1 and
    // prints the error as JSON with its kind and full message.
    EXPECT_EQ(mod.exit_code, 1);
    EXPECT_EQ(Json::parse(mod.out),
        (Json { { "kind", "network" },
            { "message", network_message("(22) The requested URL returned error: 404") } }));

    auto update = test::run_invoke({ "check_app_update", "--service-base", dev().base() });
    EXPECT_EQ(update.exit_code, 0);
    // Trailing newlines are cut off before comparing with the exact JSON text.
    EXPECT_EQ(update.out.substr(0, update.out.find_last_not_of('\n') + 1),
        R"({"current":"1.0.3","latest":null,"update_available":false})");
}

TEST_F(Service, concurrent_fetches_each_get_their_own_answer)
{
    // How long they take together is a benchmark figure (service_bench).
    test::TempDir release;
    test::write_file(release.path() / "BepInEx/config/cryptlink.cfg", "x");
    dev().publish_mod_folder("Cryptlink", "2.0.0", release.path());
    dev().set_status_json(R"({"online": true})");
    // Each status reply is delayed by half a second, so the six fetches overlap.
    dev().set_fault("/api/status", { .delay = 0.5 });
    std::vector<std::future<bool>> fetches;
    // Odd-numbered tasks fetch the status and even-numbered ones fetch the manifest; each checks
    // that it got the answer to its own request, not another task's.
    for (int i = 0; i < 6; ++i) {
        fetches.push_back(std::async(std::launch::async, [&, i] {
            if (i % 2)
                return fetch_server_status(service()).value().online;
            return fetch_latest_mod(service()).value().version == "2.0.0";
        }));
    }
    for (auto& f : fetches)
        EXPECT_TRUE(f.get());
    // After all six fetches, no curl started by them is still running.
    EXPECT_TRUE(curl_children().empty());
}
