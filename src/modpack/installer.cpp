#include "modpack/installer.hpp"

#include <system_error>

#include "commands/app_config.hpp"
#include "commands/progress_log.hpp"
#include "errors/try.hpp"
#include "game/folder_paths.hpp"
#include "game/inspection.hpp"
#include "modpack/archive_install.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "service/download_runner.hpp"
#include "service/latest_mod.hpp"
#include "service/release_signature.hpp"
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
    const LatestMod release = HM_TRY(fetch_latest_mod(ctx.service));
    const std::string address = HM_TRY(resolve_download_url(ctx.service, release.file));

    const fs::path folder = HM_TRY(mod_download_folder());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(CommandError::io("creating " + folder.string(), SystemError::from_error_code(ec)));
    // A name of this process's own: another copy of the app may be
    // downloading the same release at the same time.
    const fs::path archive = folder
        / ("cryptlink-" + release.version + "-" + std::to_string(platform::current_process_id()) + ".zip");

    // Fetched first: a release without a good signature is not worth its
    // download.
    fs::path signature_file = archive;
    signature_file += signature_suffix;
    const std::optional<ReleaseSignature> signature
        = HM_TRY(fetch_release_signature(ctx.service, address, release.version, signature_file));

    const ProgressTarget progress { &ctx.app, ProgressOperation::install_mod, cancel.get() };
    log_line(ctx.app, "Downloading " + release.name + " " + release.version + " ("
        + std::to_string(release.size / 1024) + " KB)");
    HM_TRY_VOID(download_reporting(ctx.service, address, archive, release.size, progress));
    if (auto verified = verify_download(archive, release.size, release.sha256, progress); !verified) {
        discard(archive);
        return std::unexpected(verified.error());
    }
    if (signature) {
        if (auto signed_by_maker = verify_release_file(*signature, archive); !signed_by_maker) {
            discard(archive);
            return std::unexpected(signed_by_maker.error());
        }
    }
    log_line(ctx.app, "Download verified (SHA-256 matches)");

    auto installed = install_archive(game_dir, archive, release.version, ctx.app, cancel.get());
    discard(archive);
    if (!installed)
        return std::unexpected(installed.error());
    log_line(ctx.app, "Co-op mod " + release.version + " installed");
    return release.version;
}

}
