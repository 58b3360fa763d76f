/*
 * Checks release signatures, from the minisign parser up to the two installs that depend on them.
 * Signer drives the real minisign tool to make keys and signatures, which the parser and the
 * incremental file check must accept in both the prehashed and legacy forms and reject once
 * altered. SignedHarness aims the core at a development service holding two accepted keys plus an
 * unaccepted one. This lets install_mod run against releases published with any mix of key,
 * version, file name, signed bytes or injected fault. SignedSelfUpdate covers the self-update the
 * same way, running a copy of the test build as its own process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/command_registry.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/command_table.hpp"
#include "platform/process.hpp"
#include "service/minisign.hpp"
#include "service/release_signature.hpp"
#include "support/command_call.hpp"
#include "support/dev_service.hpp"
#include "support/recording_app.hpp"
#include "support/sandbox.hpp"
#include "support/wine_prefix.hpp"
#include "support/zip_builder.hpp"

using namespace hm;
using hm::test::read_file;
using hm::test::snapshot_tree;
using hm::test::write_file;
namespace fs = std::filesystem;

namespace {

// Signs with Debian's minisign, as the maker does.
struct Signer {
    // Paths of the key pair minisign writes for this signer, both inside the given folder and
    // named after the signer.
    fs::path secret, pub;
    // The key line of the public key file, in the form read_minisign_public_key is given.
    std::string public_line;

    Signer(const fs::path& dir, const std::string& name) : secret(dir / (name + ".key")), pub(dir / (name + ".pub"))
    {
        // -W asks for a secret key without a password, so later signing runs without a prompt.
        auto made = platform::run_captured("minisign", { "-G", "-W", "-p", pub.string(), "-s", secret.string() });
        if (!made || made->exit_code != 0)
            throw std::runtime_error("minisign -G failed");
        std::string text = read_file(pub);
        // Skips the first line of the public key file and keeps 56 characters of the line after
        // it.
        public_line = text.substr(text.find('\n') + 1, 56);
    }

    std::string sign(const fs::path& file, const std::string& comment, bool legacy = false) const
    {
        // minisign writes the signature beside the file. It is read back and deleted so that a
        // later signing of the same file never sees an earlier result.
        const fs::path target = file.string() + ".minisig";
        std::vector<std::string> args = { "-S" };
        // -l asks for the legacy form instead of the default prehashed one, as the algorithm check
        // in the first test confirms.
        if (legacy)
            args.push_back("-l");
        for (const std::string& a : { std::string("-s"), secret.string(), std::string("-m"), file.string(),
                 std::string("-x"), target.string(), std::string("-t"), comment })
            args.push_back(a);
        auto signed_ = platform::run_captured("minisign", args);
        if (!signed_ || signed_->exit_code != 0)
            throw std::runtime_error("minisign -S failed");
        std::string text = read_file(target);
        fs::remove(target);
        return text;
    }

    MinisignPublicKey key() const { return *read_minisign_public_key(public_line); }
};

bool file_verifies(const MinisignSignature& signature, const MinisignPublicKey& key, const std::string& content)
{
    // The check is set up with the algorithm the signature names before any content is fed to it.
    MinisignFileCheck check(signature.algorithm);
    // In two pieces, as a file is read in chunks.
    const std::size_t half = content.size() / 2;
    check.update(reinterpret_cast<const std::uint8_t*>(content.data()), half);
    check.update(reinterpret_cast<const std::uint8_t*>(content.data()) + half, content.size() - half);
    return check.verifies(signature, key);
}

}

TEST(minisign, reads_both_forms_minisign_makes_and_checks_them_with_the_right_key_only)
{
    test::TempDir dir;
    const Signer a(dir.path(), "a"), b(dir.path(), "b");
    const fs::path file = dir.path() / "cryptlink-1.5.0.zip";
    const std::string content(100000, 'z');
    write_file(file, content);

    // Both forms are checked against the same file and keys, and each must verify and fail in
    // exactly the same cases.
    for (bool legacy : { false, true }) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto signature = read_minisign_signature(a.sign(file, "hollowmere-release file:x version:1", legacy));
        ASSERT_TRUE(signature) << signature.error();
        EXPECT_EQ(signature->algorithm, legacy ? MinisignAlgorithm::legacy : MinisignAlgorithm::prehashed);
        EXPECT_EQ(signature->key_id, a.key().key_id);
        EXPECT_EQ(signature->trusted_comment, "hollowmere-release file:x version:1");
        EXPECT_TRUE(trusted_comment_verifies(*signature, a.key()));
        EXPECT_TRUE(file_verifies(*signature, a.key(), content));

        // Dropping the first byte changes the length, while swapping it for "y" keeps the length.
        // Both a shorter file and a same-size altered one must therefore fail.
        EXPECT_FALSE(file_verifies(*signature, a.key(), content.substr(1)));
        EXPECT_FALSE(file_verifies(*signature, a.key(), "y" + content.substr(1)));
        EXPECT_FALSE(trusted_comment_verifies(*signature, b.key()));
        EXPECT_FALSE(file_verifies(*signature, b.key(), content));
        // Only the trusted comment changes here, so its own check must catch the edit even though
        // the file's signature is untouched.
        auto altered = *signature;
        altered.trusted_comment = "hollowmere-release file:x version:2";
        EXPECT_FALSE(trusted_comment_verifies(altered, a.key()));
    }
}

TEST(minisign, refuses_files_that_are_not_a_signature_and_takes_windows_line_ends)
{
    test::TempDir dir;
    const Signer a(dir.path(), "a");
    write_file(dir.path() / "f", "data");
    const std::string good = a.sign(dir.path() / "f", "c");
    std::vector<std::string> lines;
    // good ends with a line end, so each find succeeds and start lands exactly on the end of the
    // text after the fourth line.
    for (std::size_t start = 0; start < good.size();) {
        std::size_t end = good.find('\n', start);
        lines.push_back(good.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 4u);
    // join ends every part, the last one included, with the given line end.
    auto join = [](const std::vector<std::string>& parts, const std::string& end) {
        std::string out;
        for (const auto& p : parts)
            out += p + end;
        return out;
    };
    EXPECT_TRUE(read_minisign_signature(join(lines, "\r\n")));
    EXPECT_TRUE(read_minisign_signature(good.substr(0, good.size() - 1))) << "without the last line end";

    // The signature line with another algorithm's two bytes ("Ex").
    std::string other_algorithm = lines[1];
    // Swapping between two letters guarantees the new character differs from the one minisign
    // wrote, whatever that was.
    other_algorithm[2] = static_cast<char>(other_algorithm[2] == 'h' ? 'g' : 'h');
    struct Case {
        const char* name;
        std::string text;
        std::string reason;
    };
    // The reasons are compared whole, so rewording a parser message breaks these cases. Note that
    // an empty text is reported by its first line, and three lines by the missing last one.
    const Case cases[] = {
        { "empty", "", "its first line is not an untrusted comment" },
        { "three lines", join({ lines[0], lines[1], lines[2] }, "\n"), "its last line is not a signature" },
        { "a fifth line", good + "more\n", "it has more than four lines" },
        { "no untrusted comment", join({ "comment: x", lines[1], lines[2], lines[3] }, "\n"),
            "its first line is not an untrusted comment" },
        { "no trusted comment", join({ lines[0], lines[1], "comment: c", lines[3] }, "\n"),
            "its third line is not a trusted comment" },
        { "signature cut short", join({ lines[0], lines[1].substr(0, 96), lines[2], lines[3] }, "\n"),
            "its signature line is not a signature" },
        { "signature not base64", join({ lines[0], std::string(100, '*'), lines[2], lines[3] }, "\n"),
            "its signature line is not a signature" },
        { "space after the signature", join({ lines[0], lines[1] + " ", lines[2], lines[3] }, "\n"),
            "its signature line is not a signature" },
        { "another algorithm", join({ lines[0], other_algorithm, lines[2], lines[3] }, "\n"),
            "its signature is not Ed25519" },
        { "global signature too long", join({ lines[0], lines[1], lines[2], lines[3] + "AAAA" }, "\n"),
            "its last line is not a signature" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_minisign_signature(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.reason);
    }

    // An empty line, a key line shifted by one character, and 56 characters of a global signature
    // line must all be refused as keys.
    EXPECT_FALSE(read_minisign_public_key(""));
    EXPECT_FALSE(read_minisign_public_key(a.public_line.substr(1)));
    EXPECT_FALSE(read_minisign_public_key(lines[3].substr(0, 56))) << "not an Ed25519 key";
}

TEST(release_signature, binds_to_the_last_segment_of_the_address_and_sits_beside_it)
{
    struct Case {
        std::string address, name, signature_address;
    };
    // The name is the last path segment with any query or fragment dropped and percent escapes
    // decoded. A lone % is kept as it is, and an address ending in / names nothing. The .minisig
    // suffix goes at the end of the path, before any query or fragment.
    const Case cases[] = {
        { "https://h/download/files/cryptlink-1.5.0.zip", "cryptlink-1.5.0.zip",
            "https://h/download/files/cryptlink-1.5.0.zip.minisig" },
        { "https://h/download/companion/HollowmereCompanion.exe?v=1.0.4", "HollowmereCompanion.exe",
            "https://h/download/companion/HollowmereCompanion.exe.minisig?v=1.0.4" },
        { "https://h/download/companion/linux/hollowmere-companion#x", "hollowmere-companion",
            "https://h/download/companion/linux/hollowmere-companion.minisig#x" },
        { "https://h/files/mod%20build%2Bx.zip", "mod build+x.zip", "https://h/files/mod%20build%2Bx.zip.minisig" },
        { "https://h/files/100%.zip", "100%.zip", "https://h/files/100%.zip.minisig" },
        { "https://h/", "", "https://h/.minisig" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(release_file_name(c.address), c.name);
        EXPECT_EQ(signature_address(c.address), c.signature_address);
    }
    // The trusted comment a release must carry joins a fixed prefix, the file name and the version
    // with single spaces.
    EXPECT_EQ(release_trusted_comment("cryptlink-1.5.0.zip", "1.5.0"),
        "hollowmere-release file:cryptlink-1.5.0.zip version:1.5.0");
    // Keys are split on runs of spaces, with leading and trailing spaces ignored; an empty text
    // gives no keys.
    EXPECT_EQ(ServiceConfig::split_keys(" RWa  RWb "), (std::vector<std::string> { "RWa", "RWb" }));
    EXPECT_TRUE(ServiceConfig::split_keys("").empty());
}

namespace {

const std::string mod_version = "1.5.0";
const std::string archive_path = "/download/files/hollowmere-mod-1.5.0.zip";
// Start of every refusal message; each case's reason follows it directly.
const std::string refused = "the download is not what the server published: ";

// A game, the dev service with two release keys and a third key of nobody's,
// and the core aimed at the service with the first two compiled in.
struct SignedHarness {
    test::SandboxHome home;
    test::DevService service;
    test::DevService::SigningKey first = service.make_signing_key("first");
    test::DevService::SigningKey second = service.make_signing_key("second");
    test::DevService::SigningKey stranger = service.make_signing_key("stranger");
    fs::path game = home.home() / "Steam" / "steamapps" / "common" / "Graveyard Keeper 2";
    fs::path zip = home.home() / "release.zip";
    test::RecordingApp app;
    AppState state;
    // Only first and second are given to the core, so anything signed by stranger must be refused.
    // ctx comes after app, state, service and both keys because members are built in declaration
    // order.
    Context ctx { app, state, ServiceConfig { service.base(), { first.public_key, second.public_key } } };
    BlockingPool pool;
    CommandTable table = make_command_table();

    // Builds a game with its loader, a prefix written with WinhttpInPrefix::NativeFirst, and the
    // zip that every publish serves.
    SignedHarness()
    {
        test::make_game_with_loader(game);
        test::write_proton_prefix(home.home() / "Steam", test::WinhttpInPrefix::NativeFirst);
        test::write_zip(zip, test::minimal_release());
    }

    Json publish(Json order)
    {
        // emplace keeps a sign_key the order already has. A case can therefore name another key,
        // or null to publish no signature; otherwise the first key signs.
        order.emplace("sign_key", first.secret_file.string());
        return service.publish_mod_zip("Cryptlink co-op", mod_version, zip, order);
    }

    // Runs install_mod through the command table on the pool and waits for its reply.
    Reply install() { return test::call_and_wait(table, ctx, pool, "install_mod", Json { { "gameDir", game.string() } }); }

    // As the page does right before an install, so that the install reads
    // the record, the signature and the archive in one curl run; or forgets
    // any record read.
    void read_record_lately(bool lately)
    {
        // A failed ASSERT inside this void helper returns only from the helper, not from the
        // calling test.
        if (lately)
            ASSERT_EQ(test::call_and_wait(table, ctx, pool, "latest_mod", Json::object()).status, Reply::Status::Ok);
        else
            state.latest_mod_record->forget();
    }

    // Scans the service's request log for the archive's own path.
    bool archive_requested()
    {
        for (const auto& r : service.requests())
            if (r["path"] == archive_path)
                return true;
        return false;
    }

    std::vector<std::string> downloads() const
    {
        std::vector<std::string> names;
        // The error-code overload keeps a missing cache folder from throwing and yields an empty
        // list instead.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home.home() / ".cache" / "hollowmere-companion", ec))
            if (!e.is_directory())
                names.push_back(e.path().filename().string());
        return names;
    }

    std::string served_signature()
    {
        // -f makes curl fail on an HTTP error, so a missing signature comes back as an empty
        // string.
        auto got = platform::run_captured("curl", { "-fsS", service.url(archive_path + ".minisig") });
        return got && got->exit_code == 0 ? got->out : "";
    }
};

}

TEST(install_mod_signed, installs_a_release_signed_by_either_key_in_either_form)
{
    SignedHarness h;
    struct Case {
        const char* name;
        Json order;
    };
    // The empty order signs with the first key in the default form; the others switch to the
    // second key or ask for the legacy form.
    const Case cases[] = {
        { "first key, prehashed", Json::object() },
        { "second key, prehashed", Json { { "sign_key", h.second.secret_file.string() } } },
        { "first key, legacy", Json { { "legacy", true } } },
    };
    for (const auto& c : cases) {
        for (bool lately : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (lately ? ", record read lately" : ""));
            // Each run publishes anew and clears the request log, so the three requests counted
            // below belong to this install alone.
            h.publish(c.order);
            h.read_record_lately(lately);
            h.service.clear_requests();
            Reply r = h.install();
            ASSERT_EQ(r.status, Reply::Status::Ok) << r.body;
            EXPECT_EQ(r.body, "\"1.5.0\"");
            EXPECT_EQ(read_file(h.game / "BepInEx/plugins/Cryptlink/hollowmere-version.txt"), "1.5.0\n");
            // No downloaded archive may be left in the cache after a good install.
            EXPECT_TRUE(h.downloads().empty());
            // Read lately, the record, the signature and the archive come
            // over one connection.
            const Json requests = h.service.requests();
            // The install asks for the record, the signature and the archive in that order.
            ASSERT_EQ(requests.size(), 3u);
            EXPECT_EQ(requests[1]["path"], archive_path + ".minisig");
            EXPECT_EQ(requests[0]["connection"] == requests[2]["connection"], lately);
        }
    }
}

TEST(install_mod_signed, refuses_every_release_without_a_good_signature_and_changes_nothing)
{
    SignedHarness h;
    write_file(h.game / "BepInEx/plugins/Cryptlink/Cryptlink.dll", "old");
    // The snapshot includes an older mod file, so every refused install must leave that file and
    // the rest of the tree unchanged.
    const auto before = snapshot_tree(h.game);

    h.publish(Json::object());
    // This is the signature as served for the first key. Swapping its version for one of the same
    // length keeps the signature lines intact, but the trusted comment no longer matches them.
    std::string altered = h.served_signature();
    ASSERT_NE(altered.find("version:1.5.0"), std::string::npos);
    altered.replace(altered.find("version:1.5.0"), 13, "version:1.6.0");
    const fs::path other_file = h.home.home() / "other.zip";
    write_file(other_file, "not the archive");

    struct Case {
        const char* name;
        Json order;
        std::optional<test::Fault> signature_fault;
        std::string message;
        bool archive_downloaded;
    };
    // Only a signature that passes every other check but fails on the bytes needs the archive, so
    // that is the one case where it is downloaded. The two ten-megabyte faults send an oversized
    // signature with and without a stated length, and both must be cut off at 4096 bytes.
    const Case cases[] = {
        { "no signature published", Json { { "sign_key", nullptr } }, std::nullopt,
            "no signature was published for hollowmere-mod-1.5.0.zip", false },
        { "an unknown key", Json { { "sign_key", h.stranger.secret_file.string() } }, std::nullopt,
            "the signature is not by a HOLLOWMERE release key", false },
        { "an older version", Json { { "signed_version", "1.4.0" } }, std::nullopt,
            "the signature is for another file or version (\"hollowmere-release file:hollowmere-mod-1.5.0.zip "
            "version:1.4.0\", expected \"hollowmere-release file:hollowmere-mod-1.5.0.zip version:1.5.0\")",
            false },
        { "the companion's file", Json { { "signed_file", "HollowmereCompanion.exe" } }, std::nullopt,
            "the signature is for another file or version", false },
        { "another file's bytes", Json { { "signed_data", other_file.string() } }, std::nullopt,
            "the signature does not match the file hollowmere-mod-1.5.0.zip", true },
        { "not a signature", Json::object(), test::Fault { .body = "untrusted comment: x\nhello\n" },
            "the signature published for hollowmere-mod-1.5.0.zip is not a minisign signature: ", false },
        { "a trusted comment changed", Json::object(), test::Fault { .body = altered },
            "the signature's trusted comment was altered after signing", false },
        { "ten megabytes", Json::object(), test::Fault { .pad = 10 * 1024 * 1024 },
            "the signature published for hollowmere-mod-1.5.0.zip is larger than 4096 bytes", false },
        { "ten megabytes of unknown length", Json::object(), test::Fault { .pad = 10 * 1024 * 1024, .unsized = true },
            "the signature published for hollowmere-mod-1.5.0.zip is larger than 4096 bytes", false },
    };
    // All without a record read lately first: an archive download stopped
    // in the other way may reach the service's log a moment late.
    for (bool lately : { false, true }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (lately ? ", record read lately" : ""));
            // Faults are cleared before each publish so that one left by the previous case cannot
            // reach this one.
            h.service.clear_faults();
            h.publish(c.order);
            h.read_record_lately(lately);
            if (c.signature_fault)
                h.service.set_fault(archive_path + ".minisig", *c.signature_fault);
            h.service.clear_requests();
            Reply r = h.install();
            ASSERT_EQ(r.status, Reply::Status::Error);
            const Json error = Json::parse(r.body);
            EXPECT_EQ(error["kind"], "bad_download");
            // A prefix match lets a case name only the start of a reason. The rest can be the
            // parser's message after "not a minisign signature: " or the expected comment after
            // "another file or version".
            EXPECT_TRUE(error["message"].get<std::string>().starts_with(refused + c.message)) << r.body;
            // Read in one run with the record, the archive is asked for
            // before the signature has been looked at (and stopped once it
            // has); read on its own, it is asked for only after.
            if (!lately)
                EXPECT_EQ(h.archive_requested(), c.archive_downloaded);
            // No refusal may change the game folder or leave anything in the download cache.
            EXPECT_EQ(snapshot_tree(h.game), before);
            EXPECT_TRUE(h.downloads().empty());
            h.app.take();
        }
    }
}

TEST(install_mod_signed, takes_the_release_the_makers_script_prepares)
{
    SignedHarness h;
    const fs::path archive = h.home.home() / "hollowmere-mod-1.5.0.zip";
    fs::copy_file(h.zip, archive);
    const fs::path out = h.home.home() / "upload";
    // The script reads its secret key from this variable. Using the second key means the install
    // must accept a key other than the harness's default signer.
    h.home.env().set("HOLLOWMERE_RELEASE_SECRET_KEY", h.second.secret_file.string());
    auto made = platform::run_captured("bash",
        { std::string(HOLLOWMERE_SOURCE_DIR) + "/scripts/sign-mod.sh", archive.string(), mod_version, out.string() });
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error().text());

    // The service serves the script's record values and signature as they are.
    const Json record = Json::parse(read_file(out / "latest.json"));
    // With no signature, publish returns the record the service serves, and it must equal the one
    // the script wrote. The script's own signature is then served at the signature address.
    const Json published = h.publish(Json { { "sign_key", nullptr } });
    EXPECT_EQ(record, published);
    h.service.set_fault(archive_path + ".minisig",
        test::Fault { .body = read_file(out / "hollowmere-mod-1.5.0.zip.minisig") });
    Reply r = h.install();
    EXPECT_EQ(r.body, "\"1.5.0\"");
}

TEST(install_mod_signed, a_build_without_keys_never_asks_for_a_signature)
{
    SignedHarness h;
    // With no release keys in the core, an unsigned release installs.
    h.ctx.service.release_keys.clear();
    h.publish(Json { { "sign_key", nullptr } });
    EXPECT_EQ(h.install().body, "\"1.5.0\"");
    // No request may have been for a signature address.
    for (const auto& r : h.service.requests())
        EXPECT_FALSE(r["path"].get<std::string>().ends_with(".minisig")) << r.dump();
}

namespace {

const std::string new_version = "1.0.4";

// The self-update with signatures required: a copy of the test build of the
// tool that takes its keys from the environment is the running executable.
class SignedSelfUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_exe = m_app_dir.path() / "hollowmere-companion";
        // The copied test build takes its accepted keys from HOLLOWMERE_TEST_RELEASE_KEYS. The
        // variable is set below to the first and second keys joined by a space, the form
        // split_keys reads.
        fs::copy_file(HOLLOWMERE_INVOKE_TEST_KEYS_PATH, m_exe);
        // The original bytes are kept so the tests can show a refused update leaves the executable
        // untouched.
        m_exe_bytes = read_file(m_exe);
        m_marker = m_sandbox.home() / "new-build-started.txt";
        m_build = m_sandbox.home() / "published" / "hollowmere-companion";
        // The published build is a shell script that appends a line to the marker file, so the
        // marker appearing shows the build was started.
        write_file(m_build, "#!/bin/sh\necho started >> '" + m_marker.string() + "'\n");
        fs::create_directories(m_sandbox.home() / ".cache");
        m_sandbox.env().set("HOLLOWMERE_TEST_RELEASE_KEYS", m_first.public_key + " " + m_second.public_key);
    }

    test::InvokeResult run_update()
    {
        // A failure to start the process is returned as exit code -1, with the error text in place
        // of stderr.
        auto outcome = platform::run_captured(m_exe.string(), { "install_app_update", "--service-base", m_service.base() });
        if (!outcome)
            return { -1, "", outcome.error().text() };
        return { outcome->exit_code, outcome->out, outcome->err };
    }

    bool marker_appears() const
    {
        // Polls 200 times, 50 milliseconds apart, so it waits up to ten seconds before giving up.
        for (int i = 0; i < 200 && !fs::exists(m_marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fs::exists(m_marker);
    }

    // Members are built in declaration order, so the keys are made only after the service that
    // makes them.
    test::SandboxHome m_sandbox;
    test::DevService m_service;
    test::DevService::SigningKey m_first = m_service.make_signing_key("first");
    test::DevService::SigningKey m_second = m_service.make_signing_key("second");
    test::DevService::SigningKey m_stranger = m_service.make_signing_key("stranger");
    test::TempDir m_app_dir;
    fs::path m_exe, m_marker, m_build;
    std::string m_exe_bytes;
};

}

TEST_F(SignedSelfUpdate, installs_a_build_signed_by_the_second_key)
{
    m_service.publish_app(new_version, m_build, Json { { "sign_key", m_second.secret_file.string() } });
    auto run = run_update();
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // Only the first line of stdout is compared; it holds the new version as a JSON string.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "\"1.0.4\"");
    // The executable now holds the published build's bytes, and that build must have been started.
    EXPECT_EQ(read_file(m_exe), read_file(m_build));
    EXPECT_TRUE(marker_appears());
}

TEST_F(SignedSelfUpdate, refuses_a_build_without_a_good_signature_and_leaves_the_executable)
{
    const fs::path other = m_sandbox.home() / "other-build";
    write_file(other, "#!/bin/sh\necho other\n");
    const std::string path = "/download/companion/linux/hollowmere-companion";
    struct Case {
        const char* name;
        Json order;
        std::optional<test::Fault> signature_fault;
        std::string message;
    };
    // Each file name in the reasons is the last segment of the build's address,
    // hollowmere-companion.
    const Case cases[] = {
        { "no signature", Json::object(), std::nullopt, "no signature was published for hollowmere-companion" },
        { "an unknown key", Json { { "sign_key", m_stranger.secret_file.string() } }, std::nullopt,
            "the signature is not by a HOLLOWMERE release key" },
        // The running version's own signed build, passed off as the new one.
        { "the running version's signature", Json { { "sign_key", m_first.secret_file.string() }, { "signed_version", "1.0.3" } },
            std::nullopt, "the signature is for another file or version" },
        { "the mod archive's signature",
            Json { { "sign_key", m_first.secret_file.string() }, { "signed_file", "hollowmere-mod-1.5.0.zip" } },
            std::nullopt, "the signature is for another file or version" },
        { "another build's bytes",
            Json { { "sign_key", m_first.secret_file.string() }, { "signed_data", other.string() } }, std::nullopt,
            "the signature does not match the file hollowmere-companion" },
        { "ten megabytes", Json { { "sign_key", m_first.secret_file.string() } },
            test::Fault { .pad = 10 * 1024 * 1024 }, "the signature published for hollowmere-companion is larger than" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.clear_faults();
        m_service.publish_app(new_version, m_build, c.order);
        if (c.signature_fault)
            m_service.set_fault(path + ".minisig", *c.signature_fault);
        auto run = run_update();
        // A refused update exits with 1 and prints its error as JSON on stdout.
        EXPECT_EQ(run.exit_code, 1) << run.err;
        const Json error = Json::parse(run.out);
        EXPECT_EQ(error["kind"], "bad_download");
        EXPECT_TRUE(error["message"].get<std::string>().starts_with(refused + c.message)) << run.out;
        EXPECT_EQ(read_file(m_exe), m_exe_bytes);
        // No backup of the old executable may be left beside it, and no download may be left in
        // the cache.
        EXPECT_FALSE(fs::exists(m_app_dir.path() / "hollowmere-companion.old"));
        std::vector<std::string> leftovers;
        for (const auto& e : fs::directory_iterator(m_sandbox.home() / ".cache"))
            if (!e.is_directory())
                leftovers.push_back(e.path().filename().string());
        EXPECT_TRUE(leftovers.empty()) << leftovers.front();
    }
    // None of the refused builds may ever have been started.
    EXPECT_FALSE(fs::exists(m_marker));
}
