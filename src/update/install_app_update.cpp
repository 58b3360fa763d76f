#include "update/install_app_update.hpp"

#include <system_error>

#include "commands/app_config.hpp"
#include "commands/cancel_switch.hpp"
#include "commands/progress_log.hpp"
#include "errors/try.hpp"
#include "platform/companion_build.hpp"
#include "platform/executable_file.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/uninstall_entry.hpp"
#include "service/download_runner.hpp"
#include "service/release_signature.hpp"
#include "service/verify_download.hpp"
#include "update/latest_app.hpp"
#include "update/packaging.hpp"

namespace hm {

namespace {

// Clean-up never replaces the error being reported.
void remove_quietly(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

bool exists_itself(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Removes a file when the update ends, however it ends, unless told it has
// been put to use.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(std::filesystem::path path) : m_path(std::move(path)) {}
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
    ~RemovedAtEnd()
    {
        if (!m_kept)
            remove_quietly(m_path);
    }
    void keep() { m_kept = true; }

private:
    std::filesystem::path m_path;
    bool m_kept = false;
};

std::expected<std::filesystem::path, CommandError> temp_folder()
{
    auto dir = platform::user_temp_dir();
    if (!dir)
        return std::unexpected(CommandError::io("finding the temporary folder", dir.error()));
    // A folder that cannot be made shows up as the download's own failure.
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    return *dir;
}

// The name the verified copy gets: a file left there by an earlier attempt
// goes first; one that cannot be removed (another user's, a folder, a mount)
// must not block every later update, so a name of this process's own is
// taken instead.
std::filesystem::path free_new_file(const AppUpdateFiles& files)
{
    remove_quietly(files.new_file);
    if (!exists_itself(files.new_file))
        return files.new_file;
    remove_quietly(files.spare_new_file);
    return files.spare_new_file;
}

std::expected<void, CommandError> place_new_file(const AppUpdateFiles& files, const std::filesystem::path& new_file)
{
    if (auto copied = platform::copy_file_durably(files.part_file, new_file); !copied)
        return std::unexpected(CommandError::io("copying to " + new_file.string(), copied.error()));
    // The swap must not put a file in place that cannot run.
    if (auto made = platform::make_executable_like(new_file, files.executable); !made)
        return std::unexpected(CommandError::io("making " + new_file.string() + " executable", made.error()));
    return {};
}

// Two renames within the executable's folder. On failure the running
// executable is back at its path (unless putting it back failed too). Each
// rename waits briefly for a virus scanner that is still looking at the file
// just written.
std::expected<void, CommandError> swap_in(const AppUpdateFiles& files, const std::filesystem::path& new_file)
{
    remove_quietly(files.old_file);
    if (auto moved = platform::rename_replace_patiently(files.executable, files.old_file); !moved)
        return std::unexpected(
            CommandError::io("moving " + files.executable.string() + " aside", moved.error()));
    if (auto placed = platform::rename_replace_patiently(new_file, files.executable); !placed) {
        (void)platform::rename_replace_patiently(files.old_file, files.executable);
        return std::unexpected(
            CommandError::io("putting the new version at " + files.executable.string(), placed.error()));
    }
    return {};
}

}

AppUpdateFiles AppUpdateFiles::for_version(const std::filesystem::path& executable,
    const std::filesystem::path& temp_dir, std::string_view version)
{
    AppUpdateFiles files;
    files.executable = executable;
    files.part_file = temp_dir / platform::companion_part_file_name(version, platform::current_process_id());
    files.new_file = executable.parent_path() / platform::companion_new_file_name(version);
    files.spare_new_file = executable.parent_path()
        / platform::companion_spare_new_file_name(version, platform::current_process_id());
    files.old_file = executable;
    files.old_file += ".old";
    return files;
}

std::expected<std::string, CommandError> install_app_update(Context& ctx)
{
    const auto& cancel = ctx.state.app_update_cancel;
    const CancelSwitch::Running running = CancelSwitch::start(cancel);
    auto latest = fetch_latest_app(ctx.service);
    if (!latest)
        return std::unexpected(CommandError::network(ctx.service.host(), "no companion update is published"));
    if (!is_newer(app_config::version, latest->version))
        return std::unexpected(CommandError::invalid_input("already on the latest version"));

    auto executable = platform::running_executable();
    if (!executable)
        return std::unexpected(CommandError::io("finding the running app", executable.error()));
    // A packaged copy replaced behind the package manager's back would be
    // put back, or left half-known, by the next package update.
    if (installed_by_package_manager(*executable))
        return std::unexpected(CommandError::invalid_input(
            "this copy was installed by the system's package manager; update it there"));
    // Found out before the download: nothing is fetched that cannot be put
    // in place. The previous build's file is replaced too.
    std::filesystem::path old_file = *executable;
    old_file += ".old";
    if (auto replaceable = platform::check_user_can_replace_in(executable->parent_path(), { *executable, old_file });
        !replaceable)
        return std::unexpected(CommandError::io("replacing " + executable->string()
                + " (the companion was installed for all users; update it the way it was installed)",
            replaceable.error()));

    std::string source = HM_TRY(resolve_download_url(ctx.service,
        latest->file ? std::string_view(*latest->file) : platform::companion_default_download_path));
    // The version in the address keeps caches from serving an earlier build.
    std::string address = source + "?v=" + latest->version;

    std::filesystem::path temp_dir = HM_TRY(temp_folder());
    AppUpdateFiles files = AppUpdateFiles::for_version(*executable, temp_dir, latest->version);
    remove_quietly(files.part_file);
    // The download is of no use once this call ends, whatever the outcome.
    RemovedAtEnd part_file(files.part_file);

    // Each step goes to the companion's log, so a failed update can be
    // followed to where it stopped.
    const CompanionLog& log = ctx.state.log;
    const std::string step = "install_app_update: ";
    // The signature is bound to this file name and version, so an older
    // signed build cannot stand in for the published one.
    std::filesystem::path signature_file = files.part_file;
    signature_file += signature_suffix;
    const std::optional<ReleaseSignature> signature
        = HM_TRY(fetch_release_signature(ctx.service, address, latest->version, signature_file));

    const ProgressTarget progress { &ctx.app, ProgressOperation::install_app_update, cancel.get() };
    log_line(ctx.app, "Downloading companion v" + latest->version);
    log.write(step + "downloading v" + latest->version + " from " + address + " to "
        + platform::path_utf8(files.part_file));
    HM_TRY_VOID(download_reporting(ctx.service, address, files.part_file, latest->size, progress));
    HM_TRY_VOID(verify_download(files.part_file, latest->size, latest->sha256, progress));
    if (signature)
        HM_TRY_VOID(verify_release_file(*signature, files.part_file));
    log.write(step + "downloaded and checked (" + std::to_string(latest->size) + " bytes, SHA-256 " + latest->sha256
        + ")");

    const std::filesystem::path new_file = free_new_file(files);
    RemovedAtEnd unused_new_file(new_file);
    HM_TRY_VOID(place_new_file(files, new_file));
    // Past this point the companion is replaced: a stop is no longer taken.
    HM_TRY_VOID(cancel->commit());
    StepProgress swapping(progress, ProgressStep::swap, 0);
    HM_TRY_VOID(swap_in(files, new_file));
    unused_new_file.keep();
    log.write(step + "replaced " + platform::path_utf8(files.executable) + ", the previous build kept as "
        + platform::path_utf8(old_file));

    platform::update_uninstall_entry(files.executable.parent_path(), latest->version);

    if (auto started = platform::spawn_detached(files.executable, {}); !started)
        return std::unexpected(CommandError::io("starting the new version", started.error()));
    log.write(step + "started the new version");
    return latest->version;
}

}
