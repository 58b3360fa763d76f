#include "modpack/installer.hpp"

#include <system_error>

#include "commands/app_config.hpp"
#include "commands/progress_log.hpp"
#include "errors/try.hpp"
#include "game/folder_paths.hpp"
#include "game/inspection.hpp"
#include "modpack/archive_install.hpp"
#include "modpack/release_download.hpp"
#include "platform/paths.hpp"
#include "service/verify_download.hpp"

namespace hm {

namespace fs = std::filesystem;

namespace {

// Deleting the downloaded archive is best effort: its failure never replaces
// the outcome being reported.
void discard(const fs::path& file)
{
    std::error_code ec;
    fs::remove(file, ec);
}

}

std::expected<fs::path, CommandError> mod_download_folder()
{
    auto temp = platform::user_temp_dir();
    if (!temp)
        return std::unexpected(CommandError::io("creating " + std::string(app_config::temp_folder_name), temp.error()));
    return *temp / app_config::temp_folder_name;
}

std::expected<std::string, CommandError> install_mod(Context& ctx, const fs::path& game_dir)
{
    const auto& cancel = ctx.state.mod_install_cancel;
    const CancelSwitch::Running running = CancelSwitch::start(cancel);
    HM_TRY_VOID(require_bepinex(game_dir));

    log_line(ctx.app, "Checking the latest co-op mod on " + ctx.service.host());
    const ProgressTarget progress { &ctx.app, ProgressOperation::install_mod, cancel.get() };
    const DownloadedRelease downloaded = HM_TRY(download_release(ctx, HM_TRY(mod_download_folder()), progress));
    const LatestMod& release = downloaded.release;
    const fs::path& archive = downloaded.archive;
    if (auto verified = verify_download(archive, release.size, release.sha256, progress); !verified) {
        discard(archive);
        return std::unexpected(verified.error());
    }
    if (downloaded.signature) {
        if (auto signed_by_maker = verify_release_file(*downloaded.signature, archive); !signed_by_maker) {
            discard(archive);
            return std::unexpected(signed_by_maker.error());
        }
    }
    log_line(ctx.app, "Download verified (SHA-256 matches)");

    auto installed = install_archive(game_dir, archive, release.version, ctx.app, cancel.get(),
        ArchiveAfterUnpacking::remove);
    discard(archive);
    if (!installed)
        return std::unexpected(installed.error());
    log_line(ctx.app, "Co-op mod " + release.version + " installed");
    return release.version;
}

}
