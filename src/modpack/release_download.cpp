#include "modpack/release_download.hpp"

#include <system_error>
#include <variant>
#include <vector>

#include "commands/progress_log.hpp"
#include "errors/try.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "service/download_runner.hpp"
#include "service/verify_download.hpp"

namespace hm {

namespace fs = std::filesystem;

namespace {

void remove_quietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

std::string downloading_line(const LatestMod& release)
{
    return "Downloading " + release.name + " " + release.version + " (" + std::to_string(release.size / 1024)
        + " KB)";
}

// A name of this process's own: another copy of the app may be downloading
// the same release at the same time.
fs::path archive_in(const fs::path& folder, const std::string& version)
{
    return folder / ("cryptlink-" + version + "-" + std::to_string(platform::current_process_id()) + ".zip");
}

fs::path beside(const fs::path& file, std::string_view suffix)
{
    fs::path out = file;
    out += std::string(suffix);
    return out;
}

std::expected<void, CommandError> create_folder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(CommandError::io("creating " + folder.string(), SystemError::from_error_code(ec)));
    return {};
}

std::string record_address(const ServiceConfig& service) { return service.base + std::string(mod_manifest_path); }

// The record as fetch_latest_mod reads it, from the body curl wrote.
std::expected<LatestMod, CommandError> read_record(const ServiceConfig& service, std::string_view body)
{
    const std::string address = record_address(service);
    const json::Node document = HM_TRY(read_document(service, address, body));
    auto record = read_latest_mod(document);
    if (!record)
        return std::unexpected(unexpected_reply(service, address, record.error()));
    return check_latest_mod(std::move(*record));
}

// The record and the address of the archive it names.
struct NamedArchive {
    LatestMod release;
    std::string address;
};

// The record the page had read lately, if its archive may be downloaded.
std::optional<NamedArchive> lately_read_record(const Context& ctx)
{
    auto kept = ctx.state.latest_mod_record->younger_than(kept_record_max_age);
    if (!kept)
        return std::nullopt;
    auto release = LatestMod::from_json(*kept);
    if (!release)
        return std::nullopt;
    auto checked = check_latest_mod(std::move(*release));
    if (!checked)
        return std::nullopt;
    auto address = resolve_download_url(ctx.service, checked->file);
    if (!address)
        return std::nullopt;
    return NamedArchive { std::move(*checked), std::move(*address) };
}

// With the record read: the signature, when the build requires one, then
// the archive, each a curl run of its own.
std::expected<DownloadedRelease, CommandError> download_named(Context& ctx, const fs::path& folder,
    const LatestMod& release, ProgressTarget progress)
{
    const std::string address = HM_TRY(resolve_download_url(ctx.service, release.file));
    HM_TRY_VOID(create_folder(folder));
    const fs::path archive = archive_in(folder, release.version);
    // Fetched first: a release without a good signature is not worth its
    // download.
    auto signature = HM_TRY(fetch_release_signature(ctx.service, address, release.version,
        beside(archive, signature_suffix)));
    log_line(ctx.app, downloading_line(release));
    HM_TRY_VOID(download_reporting(ctx.service, address, archive, release.size, progress));
    return DownloadedRelease { .release = release, .signature = std::move(signature), .archive = archive };
}

// Removes curl's scratch files however the run ends.
class ScratchFiles {
public:
    explicit ScratchFiles(std::vector<fs::path> files) : m_files(std::move(files))
    {
        // A leftover would pass for what curl wrote.
        for (const auto& file : m_files)
            remove_quietly(file);
    }
    ~ScratchFiles()
    {
        for (const auto& file : m_files)
            remove_quietly(file);
    }
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

private:
    std::vector<fs::path> m_files;
};

// The record read again and, in the same curl run over the same connection,
// the signature and the archive the kept copy names. Gives the downloaded
// release when the record read now is the kept one, else the new record.
std::expected<std::variant<DownloadedRelease, LatestMod>, CommandError> download_with_record(Context& ctx,
    const fs::path& folder, const NamedArchive& kept, ProgressTarget progress)
{
    if (progress.cancel)
        HM_TRY_VOID(progress.cancel->check());
    HM_TRY_VOID(create_folder(folder));
    const ServiceConfig& service = ctx.service;
    const bool signed_build = service.requires_signatures();
    const fs::path archive = archive_in(folder, kept.release.version);
    const fs::path record_file = beside(archive, ".json");
    const fs::path signature_file = beside(archive, signature_suffix);
    ScratchFiles scratch({ record_file, signature_file });
    remove_quietly(archive);
    HM_TRY_VOID(prepare_download(archive, kept.release.size));

    std::vector<CurlTransfer> transfers { { .address = record_address(service), .output = record_file,
        .limit_seconds = json_time_limit_seconds, .max_file_size = max_json_answer_bytes } };
    if (signed_build)
        transfers.push_back({ .address = signature_address(kept.address), .output = signature_file,
            .max_file_size = max_signature_file_size, .stall_limit = true });
    transfers.push_back({ .address = kept.address, .output = archive, .max_file_size = kept.release.size,
        .stall_limit = true });

    // Once curl has moved on to the next transfer, the one before is whole
    // and is looked at at once: a changed record or a refused signature stops
    // the archive's download there, and the download is announced once it
    // begins with nothing refused before it.
    enum class Record { unread, same, changed, too_large };
    Record record = Record::unread;
    std::optional<std::expected<ReleaseSignature, CommandError>> signature;
    bool signature_too_large = false;
    DownloadEnd end;
    std::optional<StepProgress> downloaded;
    auto announce = [&] {
        log_line(ctx.app, downloading_line(kept.release));
        downloaded.emplace(progress, ProgressStep::download, kept.release.size);
    };
    auto record_is_kept_one = [&] {
        auto text = read_download_text(record_file);
        if (!text)
            return false;
        auto read = read_record(service, *text);
        return read && *read == kept.release;
    };
    auto check_signature = [&]() -> std::expected<ReleaseSignature, CommandError> {
        return check_release_signature(service, kept.address, kept.release.version,
            HM_TRY(read_download_text(signature_file)));
    };
    auto exists = [](const fs::path& path) {
        std::error_code ec;
        return fs::exists(path, ec);
    };
    platform::WhileWaiting watching { .interval = download_watch_interval };
    watching.tick = [&] {
        if (progress.cancel && progress.cancel->requested()) {
            end.cancelled = true;
            return platform::ChildWait::stop_child;
        }
        if (record == Record::unread) {
            if (platform::size_while_written(record_file) > max_json_answer_bytes) {
                record = Record::too_large;
                return platform::ChildWait::stop_child;
            }
            if (!exists(transfers[1].output))
                return platform::ChildWait::go_on;
            record = record_is_kept_one() ? Record::same : Record::changed;
            if (record == Record::changed)
                return platform::ChildWait::stop_child;
            if (!signed_build)
                announce();
        }
        if (signed_build && !signature) {
            if (platform::size_while_written(signature_file) > max_signature_file_size) {
                signature_too_large = true;
                return platform::ChildWait::stop_child;
            }
            if (!exists(archive))
                return platform::ChildWait::go_on;
            signature = check_signature();
            if (!*signature)
                return platform::ChildWait::stop_child;
            announce();
        }
        const std::uint64_t written = platform::size_while_written(archive);
        if (written > kept.release.size) {
            end.grew_too_long = true;
            return platform::ChildWait::stop_child;
        }
        downloaded->set(written);
        return platform::ChildWait::go_on;
    };

    auto run = run_curl_transfers(transfers, watching);
    if (!run)
        return std::unexpected(curl_start_failure(service, run.error()));
    end.exit_code = run->process.exit_code;
    end.err = run->process.err;
    auto fail = [&](CommandError error) -> std::expected<std::variant<DownloadedRelease, LatestMod>, CommandError> {
        remove_quietly(archive);
        return std::unexpected(std::move(error));
    };
    if (end.cancelled || (end.exit_code != 0 && progress.cancel && progress.cancel->requested()))
        return fail(CommandError::cancelled());

    // The record first, as if it had been fetched on its own.
    if (record == Record::too_large)
        return fail(answer_too_large(service, record_address(service)));
    const bool record_fetched = record != Record::unread || run->transfers_ended > 1
        || (run->transfers_ended == 1 && end.exit_code == 0);
    if (!record_fetched) {
        ctx.state.latest_mod_record->forget();
        return fail(document_not_fetched(service, record_address(service), run->process));
    }
    auto fresh = [&]() -> std::expected<LatestMod, CommandError> {
        return read_record(service, HM_TRY(read_download_text(record_file)));
    }();
    if (!fresh) {
        ctx.state.latest_mod_record->forget();
        return fail(fresh.error());
    }
    ctx.state.latest_mod_record->keep(fresh->to_json());
    if (*fresh != kept.release) {
        remove_quietly(archive);
        return *fresh;
    }

    // Then the signature, as fetch_release_signature reads it.
    if (signed_build) {
        if (signature_too_large)
            return fail(signature_not_fetched(
                CommandError::bad_download("more than " + std::to_string(max_signature_file_size) + " bytes"),
                kept.address));
        if (!signature) {
            const bool signature_failed = end.exit_code != 0 && run->transfers_ended == 2 && !end.grew_too_long;
            if (signature_failed) {
                auto settled = settle_download(service, signature_file, max_signature_file_size,
                    DownloadEnd { .exit_code = end.exit_code, .err = end.err }, nullptr);
                return fail(signature_not_fetched(settled.error(), kept.address));
            }
            signature = check_signature();
        }
        if (!*signature)
            return fail(signature->error());
    }
    if (!downloaded)
        announce();

    // Last the archive, as download_to_file would report it.
    HM_TRY_VOID(settle_download(service, archive, kept.release.size, end, progress.cancel));
    downloaded->finish_at(platform::size_while_written(archive));
    std::optional<ReleaseSignature> checked;
    if (signature)
        checked = std::move(**signature);
    return DownloadedRelease { .release = std::move(*fresh), .signature = std::move(checked), .archive = archive };
}

}

std::expected<DownloadedRelease, CommandError> download_release(Context& ctx, const fs::path& folder,
    ProgressTarget progress)
{
    if (auto kept = lately_read_record(ctx)) {
        auto together = HM_TRY(download_with_record(ctx, folder, *kept, progress));
        if (auto* downloaded = std::get_if<DownloadedRelease>(&together))
            return std::move(*downloaded);
        return download_named(ctx, folder, std::get<LatestMod>(together), progress);
    }
    auto release = fetch_latest_mod(ctx.service);
    if (!release) {
        ctx.state.latest_mod_record->forget();
        return std::unexpected(release.error());
    }
    ctx.state.latest_mod_record->keep(release->to_json());
    return download_named(ctx, folder, *release, progress);
}

}
