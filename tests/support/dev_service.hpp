#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/service_config.hpp"
#include "json/json.hpp"
#include "platform/child_process.hpp"
#include "support/sandbox.hpp"

namespace hm::test {

// How the service misbehaves on one path. Unset members keep the normal
// answer; several may combine (a delay before an error status, say).
struct Fault {
    std::optional<int> status;          // answer with this HTTP status
    std::optional<std::string> body;    // answer with these exact bytes
    std::optional<double> delay;        // wait this many seconds first
    bool corrupt = false;               // serve the file with its first byte flipped
    std::optional<std::string> redirect;  // 302 to this location ("/x" means on the service)
    bool drop = false;                  // hang up without any reply
    std::optional<std::uint64_t> cut;   // hang up after this many bytes of the body
    std::optional<std::uint64_t> pad;   // serve the file followed by this many zero bytes
    bool unsized = false;               // no length in the headers: the body ends with the connection
    std::optional<double> stall;        // after the body, keep the connection open this many seconds
    bool endless = false;               // the body over and over, without a length, until the client hangs up
};

// The local dev service (tools/dev-service) as a real child process on a free
// loopback port, for the lifetime of the object. Sets CURL_CA_BUNDLE so every
// curl the test starts trusts its certificate. Control calls throw
// std::runtime_error when the service refuses them.
class DevService {
public:
    struct Options {
        bool demo = false;
    };

    DevService() : DevService(Options {}) {}
    explicit DevService(Options options);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    const std::string& base() const { return m_base; }
    const std::filesystem::path& ca_file() const { return m_ca; }
    ServiceConfig service() const { return ServiceConfig { m_base }; }
    std::string url(std::string_view path) const { return m_base + std::string(path); }
    // The same path on plain http, which the core's curl must refuse.
    std::string plain_http_url(std::string_view path) const;

    // The status document's exact bytes: any text, valid JSON or not.
    void set_status_json(std::string_view text);

    // Publishes a mod release and returns the record as served. Overrides
    // replace record values without changing what is served: "file", "size",
    // "sha256"; "archive_path" moves the archive.
    Json publish_mod_folder(const std::string& name, const std::string& version,
        const std::filesystem::path& folder, const Json& overrides = Json::object());
    Json publish_mod_zip(const std::string& name, const std::string& version,
        const std::filesystem::path& zip, const Json& overrides = Json::object());
    void unpublish_mod();

    // Publishes a companion build at both platform record paths. Overrides:
    // "file" (string or null; absent leaves the key out), "size", "sha256",
    // "platform" ("windows", "linux" or "both").
    Json publish_app(const std::string& version, const std::filesystem::path& file,
        const Json& overrides = Json::object());

    // A password-less minisign key pair made by the service in its own
    // folder. Orders sign a published file with "sign_key" set to the
    // secret file ("legacy", "signed_file", "signed_version" bend what the
    // signature says).
    struct SigningKey {
        std::string public_key;             // the base64 line, as a build carries it
        std::filesystem::path public_file;
        std::filesystem::path secret_file;
    };
    SigningKey make_signing_key(const std::string& name);

    void set_fault(const std::string& path, const Fault& fault);
    void clear_faults();

    // Answers on the path go out at most this fast; 0 lifts the limit.
    void set_bandwidth(const std::string& path, std::uint64_t bytes_per_second);

    // Offline closes the service port (connection refused); control stays up.
    void set_offline(bool offline);

    // Every request the service port answered: [{"path", "query",
    // "connection"}, ...]; requests with the same "connection" came over one
    // connection.
    Json requests();
    // Every answer whose body has ended, sent whole or cut off by the client
    // hanging up: [{"path", "sent"}, ...], "sent" the bytes that went out.
    Json bodies();
    void clear_requests();

    // Back to the start: default status, nothing published, no faults.
    void reset();

private:
    Json control(const std::string& order, std::string_view body);
    Json control_log(const std::string& name);

    TempDir m_state;
    ScopedEnv m_env;
    platform::ChildProcess m_child;
    std::string m_base;
    std::string m_control;
    std::filesystem::path m_ca;
    std::string m_curl;
    int m_orders = 0;
};

}
