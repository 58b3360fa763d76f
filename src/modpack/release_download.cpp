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

using RecordOrRelease = std::variant<DownloadedRelease, LatestMod>;

// The record read again and, in the same curl run over the same connection,
// the signature and the archive the kept copy names. Once curl has moved on
// to the next transfer, the one before is whole and is looked at at once: a
// changed record or a refused signature stops the archive's download there,
// and the download is announced as it begins with nothing refused before
// it. Gives the downloaded release when the record read now is the kept
// one, else the new record.
class RecordWithArchive {
public:
    RecordWithArchive(Context& ctx, const fs::path& folder, const NamedArchive& kept, ProgressTarget progress)
        : m_ctx(ctx), m_service(ctx.service), m_kept(kept), m_progress(progress),
          m_signed(m_service.requires_signatures()), m_archive(archive_in(folder, kept.release.version)),
          m_record_file(beside(m_archive, ".json")), m_signature_file(beside(m_archive, signature_suffix)),
          m_scratch({ m_record_file, m_signature_file })
    {
        m_transfers.push_back({ .address = record_address(m_service), .output = m_record_file,
            .limit_seconds = json_time_limit_seconds, .max_file_size = max_json_answer_bytes });
        if (m_signed)
            m_transfers.push_back({ .address = signature_address(kept.address), .output = m_signature_file,
                .max_file_size = max_signature_file_size, .stall_limit = true });
        m_transfers.push_back({ .address = kept.address, .output = m_archive, .max_file_size = kept.release.size,
            .stall_limit = true });
    }

    std::expected<RecordOrRelease, CommandError> run()
    {
        remove_quietly(m_archive);
        HM_TRY_VOID(prepare_download(m_archive, m_kept.release.size));
        platform::WhileWaiting watching { .interval = download_watch_interval, .tick = [this] { return tick(); } };
        auto run = run_curl_transfers(m_transfers, watching);
        if (!run)
            return std::unexpected(curl_start_failure(m_service, run.error()));
        m_end.exit_code = run->process.exit_code;
        m_end.err = run->process.err;
        auto settled = settle(*run);
        if (!settled || !std::holds_alternative<DownloadedRelease>(*settled))
            remove_quietly(m_archive);
        return settled;
    }

private:
    enum class Record { unread, same, changed, too_large };

    static bool exists(const fs::path& path)
    {
        std::error_code ec;
        return fs::exists(path, ec);
    }

    void announce()
    {
        log_line(m_ctx.app, downloading_line(m_kept.release));
        m_downloaded.emplace(m_progress, ProgressStep::download, m_kept.release.size);
    }

    bool record_is_kept_one() const
    {
        auto text = read_download_text(m_record_file);
        if (!text)
            return false;
        auto read = read_record(m_service, *text);
        return read && *read == m_kept.release;
    }

    std::expected<ReleaseSignature, CommandError> check_signature() const
    {
        return check_release_signature(m_service, m_kept.address, m_kept.release.version,
            HM_TRY(read_download_text(m_signature_file)));
    }

    platform::ChildWait tick()
    {
        using platform::ChildWait;
        if (m_progress.cancel && m_progress.cancel->requested()) {
            m_end.cancelled = true;
            return ChildWait::stop_child;
        }
        if (m_record == Record::unread) {
            if (platform::size_while_written(m_record_file) > max_json_answer_bytes) {
                m_record = Record::too_large;
                return ChildWait::stop_child;
            }
            if (!exists(m_transfers[1].output))
                return ChildWait::go_on;
            m_record = record_is_kept_one() ? Record::same : Record::changed;
            if (m_record == Record::changed)
                return ChildWait::stop_child;
            if (!m_signed)
                announce();
        }
        if (m_signed && !m_signature) {
            if (platform::size_while_written(m_signature_file) > max_signature_file_size) {
                m_signature_too_large = true;
                return ChildWait::stop_child;
            }
            if (!exists(m_archive))
                return ChildWait::go_on;
            m_signature = check_signature();
            if (!*m_signature)
                return ChildWait::stop_child;
            announce();
        }
        const std::uint64_t written = platform::size_while_written(m_archive);
        if (written > m_kept.release.size) {
            m_end.grew_too_long = true;
            return ChildWait::stop_child;
        }
        m_downloaded->set(written);
        return ChildWait::go_on;
    }

    // What the run gave, in the order of its transfers, each failing as if
    // it had been fetched on its own.
    std::expected<RecordOrRelease, CommandError> settle(const CurlRun& run)
    {
        const CancelSwitch* cancel = m_progress.cancel;
        if (m_end.cancelled || (m_end.exit_code != 0 && cancel && cancel->requested()))
            return std::unexpected(CommandError::cancelled());

        const std::string record_at = record_address(m_service);
        if (m_record == Record::too_large)
            return std::unexpected(answer_too_large(m_service, record_at));
        const bool record_fetched = m_record != Record::unread || run.transfers_ended > 1
            || (run.transfers_ended == 1 && m_end.exit_code == 0);
        if (!record_fetched) {
            m_ctx.state.latest_mod_record->forget();
            return std::unexpected(document_not_fetched(m_service, record_at, run.process));
        }
        auto fresh = [&]() -> std::expected<LatestMod, CommandError> {
            return read_record(m_service, HM_TRY(read_download_text(m_record_file)));
        }();
        if (!fresh) {
            m_ctx.state.latest_mod_record->forget();
            return std::unexpected(fresh.error());
        }
        m_ctx.state.latest_mod_record->keep(fresh->to_json());
        if (*fresh != m_kept.release)
            return *fresh;

        std::optional<ReleaseSignature> signature;
        if (m_signed)
            signature = HM_TRY(settle_signature(run));
        if (!m_downloaded)
            announce();

        HM_TRY_VOID(settle_download(m_service, m_archive, m_kept.release.size, m_end, cancel));
        m_downloaded->finish_at(platform::size_while_written(m_archive));
        return DownloadedRelease { .release = std::move(*fresh), .signature = std::move(signature),
            .archive = m_archive };
    }

    std::expected<ReleaseSignature, CommandError> settle_signature(const CurlRun& run)
    {
        if (m_signature_too_large)
            return std::unexpected(signature_not_fetched(
                CommandError::bad_download("more than " + std::to_string(max_signature_file_size) + " bytes"),
                m_kept.address));
        if (!m_signature) {
            // The signature's transfer was the one that failed.
            if (m_end.exit_code != 0 && run.transfers_ended == 2 && !m_end.grew_too_long) {
                auto settled = settle_download(m_service, m_signature_file, max_signature_file_size,
                    DownloadEnd { .exit_code = m_end.exit_code, .err = m_end.err }, nullptr);
                return std::unexpected(signature_not_fetched(settled.error(), m_kept.address));
            }
            m_signature = check_signature();
        }
        return *m_signature;
    }

    Context& m_ctx;
    const ServiceConfig& m_service;
    const NamedArchive& m_kept;
    ProgressTarget m_progress;
    bool m_signed;
    fs::path m_archive;
    fs::path m_record_file;
    fs::path m_signature_file;
    ScratchFiles m_scratch;
    std::vector<CurlTransfer> m_transfers;

    Record m_record = Record::unread;
    std::optional<std::expected<ReleaseSignature, CommandError>> m_signature;
    bool m_signature_too_large = false;
    DownloadEnd m_end;
    std::optional<StepProgress> m_downloaded;
};

}

std::expected<DownloadedRelease, CommandError> download_release(Context& ctx, const fs::path& folder,
    ProgressTarget progress)
{
    if (auto kept = lately_read_record(ctx)) {
        if (progress.cancel)
            HM_TRY_VOID(progress.cancel->check());
        HM_TRY_VOID(create_folder(folder));
        auto together = HM_TRY(RecordWithArchive(ctx, folder, *kept, progress).run());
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
