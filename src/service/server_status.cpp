#include "service/server_status.hpp"

#include <cmath>

#include "errors/try.hpp"
#include "service/download_runner.hpp"
#include "service/record_fields.hpp"

namespace hm {

namespace {

template<class T>
Json or_null(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

}

Json ServerStatus::to_json() const
{
    Json out = Json::object();
    out["online"] = online;
    out["players"] = or_null(players);
    out["maxPlayers"] = or_null(max_players);
    out["names"] = names;
    out["day"] = or_null(day);
    out["weekday"] = or_null(weekday);
    out["weekdayName"] = or_null(weekday_name);
    out["timeOfDay"] = time_of_day && std::isfinite(*time_of_day) ? Json(*time_of_day) : Json(nullptr);
    out["game"] = or_null(game);
    out["coop"] = or_null(coop);
    out["lobby"] = or_null(lobby);
    out["steamBuild"] = or_null(steam_build);
    return out;
}

std::expected<ServerStatus, json::ReadError> read_server_status(const json::Node& document)
{
    auto fields = HM_TRY(RecordFields::of(document));
    ServerStatus status;
    // "online" and "names" have no null form: null there is a wrong type.
    status.online = HM_TRY(read_if_present(fields.optional("online"), json::as_bool)).value_or(false);
    status.players = HM_TRY(read_if_present(fields.nullable("players"), as_u32));
    status.max_players = HM_TRY(read_if_present(fields.nullable("maxPlayers"), as_u32));
    status.names = HM_TRY(read_if_present(fields.optional("names"), json::as_string_array))
                       .value_or(std::vector<std::string> {});
    status.day = HM_TRY(read_if_present(fields.nullable("day"), json::as_signed));
    status.weekday = HM_TRY(read_if_present(fields.nullable("weekday"), json::as_signed));
    status.weekday_name = HM_TRY(read_if_present(fields.nullable("weekdayName"), json::as_string));
    status.time_of_day = HM_TRY(read_if_present(fields.nullable("timeOfDay"), json::as_double));
    status.game = HM_TRY(read_if_present(fields.nullable("game"), json::as_string));
    status.coop = HM_TRY(read_if_present(fields.nullable("coop"), json::as_string));
    status.lobby = HM_TRY(read_if_present(fields.nullable("lobby"), json::as_string));
    status.steam_build = HM_TRY(read_if_present(fields.nullable("steamBuild"), as_u64));
    return status;
}

std::expected<ServerStatus, CommandError> fetch_server_status(const ServiceConfig& service)
{
    return fetch_json<ServerStatus>(service, service.base + std::string(status_path), read_server_status);
}

}
