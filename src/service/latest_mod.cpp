#include "service/latest_mod.hpp"

#include "errors/try.hpp"
#include "service/download_runner.hpp"
#include "service/record_fields.hpp"

namespace hm {

Json LatestMod::to_json() const
{
    Json out = Json::object();
    out["name"] = name;
    out["version"] = version;
    out["file"] = file;
    out["size"] = size;
    out["sha256"] = sha256;
    return out;
}

std::optional<LatestMod> LatestMod::from_json(const Json& json)
{
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    auto name = text("name"), version = text("version"), file = text("file"), sha256 = text("sha256");
    auto size = json.find("size");
    if (!name || !version || !file || !sha256 || size == json.end() || !size->is_number_unsigned())
        return std::nullopt;
    return LatestMod { .name = *name, .version = *version, .file = *file, .size = size->get<std::uint64_t>(),
        .sha256 = *sha256 };
}

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}

bool is_valid_version(std::string_view version)
{
    if (version.empty() || version.size() > 32)
        return false;
    for (char c : version) {
        if (!is_ascii_alnum(c) && c != '.' && c != '-')
            return false;
    }
    return true;
}

bool is_sha256_hex(std::string_view digest)
{
    if (digest.size() != 64)
        return false;
    for (char c : digest) {
        if (!is_hex_digit(c))
            return false;
    }
    return true;
}

std::expected<LatestMod, json::ReadError> read_latest_mod(const json::Node& document)
{
    auto fields = HM_TRY(RecordFields::of(document));
    LatestMod mod;
    mod.name = HM_TRY(json::as_string(*HM_TRY(fields.required("name"))));
    mod.version = HM_TRY(json::as_string(*HM_TRY(fields.required("version"))));
    mod.file = HM_TRY(json::as_string(*HM_TRY(fields.required("file"))));
    mod.size = HM_TRY(as_u64(*HM_TRY(fields.required("size"))));
    mod.sha256 = HM_TRY(json::as_string(*HM_TRY(fields.required("sha256"))));
    return mod;
}

std::expected<LatestMod, CommandError> fetch_latest_mod(const ServiceConfig& service)
{
    return check_latest_mod(
        HM_TRY(fetch_json<LatestMod>(service, service.base + std::string(mod_manifest_path), read_latest_mod)));
}

std::expected<LatestMod, CommandError> check_latest_mod(LatestMod mod)
{
    if (!is_valid_version(mod.version))
        return std::unexpected(CommandError::bad_download("odd version \"" + mod.version + "\""));
    if (!is_sha256_hex(mod.sha256))
        return std::unexpected(CommandError::bad_download("manifest has no valid SHA-256"));
    if (mod.size == 0 || mod.size > max_mod_archive_size)
        return std::unexpected(CommandError::bad_download("odd size " + std::to_string(mod.size)));
    return mod;
}

}
