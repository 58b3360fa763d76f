#include "launch/play.hpp"

#include "commands/progress_log.hpp"
#include "errors/try.hpp"
#include "game/inspection.hpp"
#include "platform/shell_open.hpp"
#include "service/latest_mod.hpp"
#include "service/server_status.hpp"
#include "text/text.hpp"

namespace hm {

std::expected<void, CommandError> check_mod_version(const std::optional<std::string>& installed,
    const std::string& published)
{
    if (!installed)
        return std::unexpected(CommandError::outdated("unknown", published));
    if (text::trim_unicode(*installed) != text::trim_unicode(published))
        return std::unexpected(CommandError::outdated(*installed, published));
    return {};
}

std::expected<LaunchResult, CommandError> play(Context& ctx, const std::filesystem::path& game_dir)
{
    HM_TRY_VOID(require_bepinex(game_dir));

    InstalledMod mod = installed_mod(game_dir);
    if (!mod.present)
        return std::unexpected(CommandError::not_installed());

    // An unreachable service must not keep the player from a game they can
    // already start, so the version check is only made when the manifest came.
    if (auto manifest = fetch_latest_mod(ctx.service))
        HM_TRY_VOID(check_mod_version(mod.version, manifest->version));

    std::optional<ServerStatus> status;
    if (auto fetched = fetch_server_status(ctx.service))
        status = std::move(*fetched);
    LaunchResult launch = HM_TRY(choose_launch_link(status));

    HM_TRY_VOID(platform::shell_open(launch.url));
    log_line(ctx.app,
        launch.into_lobby ? "Launching through Steam into HOLLOWMERE"
                          : "Launching the game through Steam (no server lobby right now)");
    return launch;
}

}
