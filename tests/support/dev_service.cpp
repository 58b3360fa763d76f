#include "support/dev_service.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "platform/process.hpp"

namespace hm::test {

namespace {

// The service runs with python3 and curl found at construction, so a test
// may empty PATH afterwards (to hide curl from the core) and still steer it.
std::string find_on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        auto colon = rest.find(':');
        std::filesystem::path dir(std::string(rest.substr(0, colon)));
        if (!dir.empty()) {
            std::error_code ec;
            auto candidate = dir / program;
            if (std::filesystem::is_regular_file(candidate, ec))
                return candidate.string();
        }
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    throw std::runtime_error("dev service: " + program + " not found on PATH");
}

}

DevService::DevService(Options options)
{
    m_curl = find_on_path("curl");
    std::string script = std::string(HOLLOWMERE_SOURCE_DIR) + "/tools/dev-service/dev_service.py";
    std::vector<std::string> args { script, "--port", "0", "--exit-on-stdin-eof", "--state-dir",
        (m_state.path() / "service").string() };
    if (options.demo)
        args.push_back("--demo");
    // Debian's interpreter is the one setup.sh installs; a version manager's
    // shim ahead of it on PATH costs seconds per start.
    std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : find_on_path("python3");
    auto child = platform::ChildProcess::start(python, args);
    if (!child)
        throw std::runtime_error("dev service: cannot start python3: " + child.error().text());
    m_child = std::move(*child);
    auto line = m_child.read_line(std::chrono::seconds(30));
    if (!line)
        throw std::runtime_error("dev service: no ready line");
    auto ready = Json::parse(*line);
    m_base = ready.at("base").get<std::string>();
    m_control = ready.at("control").get<std::string>();
    m_ca = ready.at("ca").get<std::string>();
    m_env.set("CURL_CA_BUNDLE", m_ca.string());
}

DevService::~DevService() { m_child.stop(); }

std::string DevService::plain_http_url(std::string_view path) const
{
    return "http://" + std::string(std::string_view(m_base).substr(std::string_view("https://").size()))
        + std::string(path);
}

Json DevService::control(const std::string& order, std::string_view body)
{
    auto body_file = m_state.path() / ("order-" + std::to_string(++m_orders));
    write_file(body_file, body);
    std::string data = "@";
    data += body_file.string();
    auto outcome = platform::run_captured(m_curl,
        { "-sS", "--fail-with-body", "--cacert", m_ca.string(), "--max-time", "30", "-X", "POST",
            "-H", "Content-Type: application/octet-stream", "--data-binary", data, m_control + "/" + order });
    std::filesystem::remove(body_file);
    if (!outcome)
        throw std::runtime_error("dev service control " + order + ": " + outcome.error().text());
    if (outcome->exit_code != 0)
        throw std::runtime_error("dev service control " + order + " failed: " + outcome->out + outcome->err);
    return Json::parse(outcome->out);
}

void DevService::set_status_json(std::string_view text) { control("status", text); }

Json DevService::publish_mod_folder(const std::string& name, const std::string& version,
    const std::filesystem::path& folder, const Json& overrides)
{
    Json order = overrides;
    order["name"] = name;
    order["version"] = version;
    order["folder"] = folder.string();
    return control("mod", order.dump());
}

Json DevService::publish_mod_zip(const std::string& name, const std::string& version,
    const std::filesystem::path& zip, const Json& overrides)
{
    Json order = overrides;
    order["name"] = name;
    order["version"] = version;
    order["zip"] = zip.string();
    return control("mod", order.dump());
}

DevService::SigningKey DevService::make_signing_key(const std::string& name)
{
    Json made = control("key", Json { { "name", name } }.dump());
    return SigningKey { made["public_key"].get<std::string>(), made["public_file"].get<std::string>(),
        made["secret_file"].get<std::string>() };
}

void DevService::unpublish_mod() { control("mod/clear", ""); }

Json DevService::publish_app(const std::string& version, const std::filesystem::path& file, const Json& overrides)
{
    Json order = overrides;
    order["version"] = version;
    order["path"] = file.string();
    return control("app", order.dump());
}

void DevService::set_fault(const std::string& path, const Fault& fault)
{
    Json order = Json::object();
    order["path"] = path;
    if (fault.status)
        order["status"] = *fault.status;
    if (fault.body)
        order["body"] = *fault.body;
    if (fault.delay)
        order["delay"] = *fault.delay;
    if (fault.corrupt)
        order["corrupt"] = true;
    if (fault.redirect)
        order["redirect"] = *fault.redirect;
    if (fault.drop)
        order["drop"] = true;
    if (fault.cut)
        order["cut"] = *fault.cut;
    if (fault.pad)
        order["pad"] = *fault.pad;
    if (fault.unsized)
        order["unsized"] = true;
    if (fault.stall)
        order["stall"] = *fault.stall;
    if (fault.endless)
        order["endless"] = true;
    control("fault", order.dump());
}

void DevService::clear_faults() { control("faults/clear", ""); }

void DevService::set_bandwidth(const std::string& path, std::uint64_t bytes_per_second)
{
    control("bandwidth", Json { { "path", path }, { "bytes_per_second", bytes_per_second } }.dump());
}

void DevService::set_offline(bool offline) { control("offline", Json { { "offline", offline } }.dump()); }

Json DevService::requests() { return control_log("requests"); }

Json DevService::bodies() { return control_log("bodies"); }

Json DevService::control_log(const std::string& name)
{
    auto outcome = platform::run_captured(m_curl,
        { "-sS", "--fail-with-body", "--cacert", m_ca.string(), "--max-time", "30", m_control + "/" + name });
    if (!outcome || outcome->exit_code != 0)
        throw std::runtime_error("dev service control " + name + " failed");
    return Json::parse(outcome->out);
}

void DevService::clear_requests() { control("requests/clear", ""); }

void DevService::reset() { control("reset", ""); }

}
