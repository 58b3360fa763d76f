#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "platform/process.hpp"
#include "support/dev_service.hpp"

using namespace hm;

namespace {

platform::ProcessOutcome curl_get(const std::string& url)
{
    auto outcome = platform::run_captured("curl", { "-fsSL", "--proto", "=https", "--max-time", "20", url });
    EXPECT_TRUE(outcome.has_value());
    return outcome ? *outcome : platform::ProcessOutcome { -1, "", "" };
}

}

TEST(dev_service, serves_what_it_is_told_and_misbehaves_on_request)
{
    test::DevService service;
    EXPECT_TRUE(service.base().starts_with("https://localhost:"));

    service.set_status_json(R"({"online": true, "online": false})");
    auto status = curl_get(service.url("/api/status"));
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(status.out, R"({"online": true, "online": false})");

    test::TempDir folder;
    test::write_file(folder.path() / "BepInEx/plugins/Cryptlink/Cryptlink.dll", "dll");
    auto record = service.publish_mod_folder("Cryptlink", "1.2.0", folder.path());
    auto manifest = curl_get(service.url("/download/latest.json"));
    EXPECT_EQ(Json::parse(manifest.out), record);
    auto archive = curl_get(service.url(record["file"].get<std::string>()));
    EXPECT_EQ(archive.out.size(), record["size"].get<std::uint64_t>());
    EXPECT_TRUE(archive.out.starts_with("PK"));

    test::write_file(folder.path() / "app", "companion build");
    service.publish_app("1.0.4", folder.path() / "app", Json { { "file", nullptr } });
    auto app = curl_get(service.url("/download/companion/linux/hollowmere-companion?v=1.0.4"));
    EXPECT_EQ(app.out, "companion build");
    EXPECT_EQ(Json::parse(curl_get(service.url("/download/companion/latest.json")).out)["file"], nullptr);

    service.set_fault("/api/status", { .status = 503 });
    EXPECT_EQ(curl_get(service.url("/api/status")).exit_code, 22);
    service.set_fault("/api/status", { .redirect = service.plain_http_url("/api/status") });
    EXPECT_NE(curl_get(service.url("/api/status")).exit_code, 0);
    service.set_fault("/api/status", { .redirect = "/download/latest.json" });
    EXPECT_EQ(curl_get(service.url("/api/status")).out, manifest.out);
    service.set_fault(record["file"].get<std::string>(), { .corrupt = true });
    auto corrupt = curl_get(service.url(record["file"].get<std::string>()));
    EXPECT_EQ(corrupt.out.size(), archive.out.size());
    EXPECT_NE(corrupt.out, archive.out);

    service.clear_faults();
    service.set_offline(true);
    EXPECT_EQ(curl_get(service.url("/api/status")).exit_code, 7);
    service.set_offline(false);
    EXPECT_EQ(curl_get(service.url("/api/status")).exit_code, 0);

    auto seen = service.requests();
    EXPECT_EQ(seen[3]["query"], "v=1.0.4");
}

TEST(dev_service, limits_the_bandwidth_of_a_path_and_cuts_answers_short)
{
    test::DevService service;
    test::TempDir folder;
    const std::string build(60000, 'b');
    test::write_file(folder.path() / "app", build);
    service.publish_app("1.0.4", folder.path() / "app");
    const std::string path = "/download/companion/linux/hollowmere-companion";

    auto timed_get = [&] {
        auto start = std::chrono::steady_clock::now();
        auto got = curl_get(service.url(path + "?v=1.0.4"));
        return std::pair { got, std::chrono::steady_clock::now() - start };
    };
    // 60000 bytes at 30000 a second: two seconds at least, and whole.
    service.set_bandwidth(path, 30000);
    auto [slow, slow_took] = timed_get();
    EXPECT_EQ(slow.out, build);
    EXPECT_GE(slow_took, std::chrono::milliseconds(1900));

    // At 100 bytes a second curl's 20-second limit would cut the body, so a
    // whole body means the limit is gone: lifted by 0, and by a reset.
    service.set_bandwidth(path, 100);
    service.set_bandwidth(path, 0);
    EXPECT_EQ(timed_get().first.out, build);
    service.set_bandwidth(path, 100);
    service.reset();
    service.publish_app("1.0.4", folder.path() / "app");
    EXPECT_EQ(timed_get().first.out, build);

    // Cut short: the headers promised more, so curl reports the loss.
    service.set_fault(path, { .cut = 1000 });
    auto cut = curl_get(service.url(path));
    EXPECT_EQ(cut.exit_code, 18) << cut.err;
    EXPECT_EQ(cut.out, build.substr(0, 1000));

    // Longer than published, without the length in the headers: the body
    // ends where the connection does.
    service.clear_requests();
    service.set_fault(path, { .pad = 10, .unsized = true });
    auto longer = curl_get(service.url(path));
    EXPECT_EQ(longer.exit_code, 0) << longer.err;
    EXPECT_EQ(longer.out, build + std::string(10, '\0'));
    // The bodies that went out, and how much of each.
    EXPECT_EQ(service.bodies(), (Json::array({ Json { { "path", path }, { "sent", 60010 } } })));
}
