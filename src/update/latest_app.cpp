#include "update/latest_app.hpp"

#include <limits>
#include <vector>

#include "errors/try.hpp"
#include "platform/companion_build.hpp"
#include "service/download_runner.hpp"
#include "service/latest_mod.hpp"
#include "service/record_fields.hpp"
#include "text/text.hpp"

namespace hm {

std::expected<LatestApp, json::ReadError> read_latest_app(const json::Node& document)
{
    auto fields = HM_TRY(RecordFields::of(document));
    LatestApp app;
    app.version = HM_TRY(json::as_string(*HM_TRY(fields.required("version"))));
    app.size = HM_TRY(as_u64(*HM_TRY(fields.required("size"))));
    app.sha256 = HM_TRY(json::as_string(*HM_TRY(fields.required("sha256"))));
    app.file = HM_TRY(read_if_present(fields.nullable("file"), json::as_string));
    return app;
}

bool is_published(const LatestApp& record)
{
    return is_valid_version(record.version) && is_sha256_hex(record.sha256) && record.size > 0
        && record.size <= max_app_download_size;
}

std::optional<LatestApp> fetch_latest_app(const ServiceConfig& service)
{
    auto record = fetch_json<LatestApp>(service, service.base + std::string(platform::companion_release_record_path),
        read_latest_app);
    // The reason is dropped on purpose: every failure means "no update".
    if (!record || !is_published(*record))
        return std::nullopt;
    return std::move(*record);
}

namespace {

std::vector<std::uint64_t> version_numbers(std::string_view version)
{
    std::string_view rest = text::trim_unicode(version);
    while (rest.starts_with('v'))
        rest.remove_prefix(1);
    std::vector<std::uint64_t> numbers;
    for (;;) {
        auto split = rest.find_first_of(".-");
        auto piece = rest.substr(0, split);
        numbers.push_back(
            text::parse_unsigned_decimal(piece, std::numeric_limits<std::uint64_t>::max()).value_or(0));
        if (split == std::string_view::npos)
            break;
        rest.remove_prefix(split + 1);
    }
    return numbers;
}

}

bool is_newer(std::string_view current, std::string_view candidate)
{
    auto a = version_numbers(current);
    auto b = version_numbers(candidate);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        std::uint64_t x = i < a.size() ? a[i] : 0;
        std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y)
            return y > x;
    }
    return false;
}

Json AppUpdateInfo::to_json() const
{
    Json out = Json::object();
    out["current"] = current;
    out["latest"] = latest ? Json(*latest) : Json(nullptr);
    out["update_available"] = update_available;
    return out;
}

AppUpdateInfo check_app_update(const ServiceConfig& service, std::string_view running_version)
{
    AppUpdateInfo info;
    info.current = std::string(running_version);
    if (auto record = fetch_latest_app(service)) {
        info.latest = record->version;
        info.update_available = is_newer(running_version, record->version);
    }
    return info;
}

}
