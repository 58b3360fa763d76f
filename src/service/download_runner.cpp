/*
 * Runs curl as a child process to fetch service documents and download files, and turns how it
 * ended into CommandErrors. add_transfer builds one transfer's options for both run_curl and
 * run_curl_transfers. fetch_json_document fetches a body into memory and parses it.
 * download_to_file calls prepare_download, then runs curl while a tick reads the growing file,
 * then calls settle_download, which classifies the end and removes the file on failure. The tick
 * and settle_download share one DownloadEnd: the tick sets its flags while curl runs, and
 * settle_download reads them afterwards.
 */
#include "service/download_runner.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "errors/try.hpp"
#include "platform/curl_program.hpp"
#include "platform/fs.hpp"
#include "text/text.hpp"

namespace hm {

namespace {

// -f: an HTTP error status fails; -sS: no progress meter, but the error
// line; -L: follow redirects, which --proto keeps to https.
void add_transfer(std::vector<std::string>& args, const std::string& address,
    const std::optional<std::filesystem::path>& output, int limit_seconds, bool stall_limit,
    std::optional<std::uint64_t> max_file_size)
{
    for (std::string arg : { "-fsSL", "--proto", "=https", "--max-time" })
        args.push_back(std::move(arg));
    args.push_back(std::to_string(limit_seconds));
    args.push_back(address);
    if (output) {
        args.push_back("-o");
        args.push_back(output->string());
    }
    // Below 1024 bytes a second for 20 seconds, curl gives up with the same exit code as the time
    // limit.
    if (stall_limit) {
        args.push_back("--speed-limit");
        args.push_back(std::to_string(download_stall_bytes_per_second));
        args.push_back("--speed-time");
        args.push_back(std::to_string(download_stall_seconds));
    }
    if (max_file_size) {
        args.push_back("--max-filesize");
        args.push_back(std::to_string(*max_file_size));
    }
}

}

CurlOutcome run_curl(const std::string& address, const std::optional<std::filesystem::path>& output,
    int limit_seconds, const platform::WhileWaiting& while_waiting, std::optional<std::uint64_t> max_file_size,
    std::size_t max_output)
{
    std::vector<std::string> args;
    // The stall limit comes with an output file, so fetches into memory get only the time limit.
    add_transfer(args, address, output, limit_seconds, output.has_value(), max_file_size);
    return platform::run_captured(std::string(platform::curl_program), args, while_waiting, max_output);
}

std::expected<CurlRun, SystemError> run_curl_transfers(const std::vector<CurlTransfer>& transfers,
    const platform::WhileWaiting& while_waiting)
{
    // Without --fail-early curl would go on after a failure and report the
    // last transfer's outcome. Each transfer that ends writes one line to
    // the standard output (every body goes to its file), so the lines count
    // them, failed ones included.
    std::vector<std::string> args { "--fail-early" };
    // --next puts the options that follow onto a new transfer. -w has curl write each transfer's
    // HTTP code and a line break. With three transfers where the second fails, two lines are
    // written, transfers_ended is 2, and the third never starts.
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        const CurlTransfer& transfer = transfers[i];
        if (i > 0)
            args.push_back("--next");
        add_transfer(args, transfer.address, transfer.output, transfer.limit_seconds, transfer.stall_limit,
            transfer.max_file_size);
        args.push_back("-w");
        args.push_back("%{http_code}\\n");
    }
    constexpr std::size_t most_output = 4096;
    auto outcome = platform::run_captured(std::string(platform::curl_program), args, while_waiting, most_output);
    if (!outcome)
        return std::unexpected(outcome.error());
    // The count is capped at the number of transfers, so extra line breaks in the output cannot
    // claim more than were run.
    const auto ended = static_cast<std::size_t>(std::ranges::count(outcome->out, '\n'));
    return CurlRun { .process = std::move(*outcome), .transfers_ended = std::min(ended, transfers.size()) };
}

// "curl: (6) Could not resolve host: x\n" becomes "(6) Could not resolve host: x".
std::string curl_error_text(std::string_view stderr_bytes)
{
    std::string decoded = text::utf8_lossy(stderr_bytes);
    std::string_view rest = text::trim_unicode(decoded);
    constexpr std::string_view prefix = "curl: ";
    while (rest.starts_with(prefix))
        rest.remove_prefix(prefix.size());
    return std::string(rest);
}

CommandError curl_start_failure(const ServiceConfig& service, const SystemError& error)
{
    return CommandError::network(service.host(), "curl: " + error.text());
}

CommandError unexpected_reply(const ServiceConfig& service, const std::string& address, const json::ReadError& error)
{
    return CommandError::network(service.host(), "unexpected reply from " + address + ": " + error.describe());
}

CommandError answer_too_large(const ServiceConfig& service, const std::string& address)
{
    // With max_json_answer_bytes at 1024 * 1024, the message says "over 1024 KiB".
    return CommandError::network(service.host(),
        "the answer from " + address + " was too large (over " + std::to_string(max_json_answer_bytes / 1024)
            + " KiB)");
}

namespace {

// curl's exit codes for a body longer than --max-filesize allows, for a
// file it could not write, and for its time or stall limit.
constexpr int curl_file_too_large = 63;
constexpr int curl_write_failed = 23;
constexpr int curl_timed_out = 28;

}

CommandError document_not_fetched(const ServiceConfig& service, const std::string& address,
    const platform::ProcessOutcome& outcome)
{
    // A cut output and curl's own size refusal both mean the answer was too large. Any other
    // failure reports curl's error text.
    if (outcome.out_cut || outcome.exit_code == curl_file_too_large)
        return answer_too_large(service, address);
    return CommandError::network(service.host(), curl_error_text(outcome.err));
}

std::expected<json::Node, CommandError> read_document(const ServiceConfig& service, const std::string& address,
    std::string_view body)
{
    auto document = json::parse(body);
    if (!document)
        return std::unexpected(unexpected_reply(service, address, document.error()));
    return std::move(*document);
}

std::expected<json::Node, CommandError> fetch_json_document(const ServiceConfig& service,
    const std::string& address, int limit_seconds)
{
    // With no output path the body comes back on standard output, capped at max_json_answer_bytes.
    // The call passes an empty WhileWaiting, so nothing is looked at while it runs.
    auto outcome = run_curl(address, std::nullopt, limit_seconds, {}, std::nullopt, max_json_answer_bytes);
    if (!outcome)
        return std::unexpected(curl_start_failure(service, outcome.error()));
    // A cut body is refused even when curl's exit code is 0.
    if (outcome->out_cut || outcome->exit_code != 0)
        return std::unexpected(document_not_fetched(service, address, *outcome));
    return read_document(service, address, outcome->out);
}

namespace {

// "a.zip" has no parent, so "." is used in place of an empty folder name.
std::string folder_of(const std::filesystem::path& file)
{
    return file.has_parent_path() ? file.parent_path().string() : std::string(".");
}

std::string space_needed(std::optional<std::uint64_t> size)
{
    return size ? std::to_string(*size) + " bytes are needed there" : std::string("the folder may be full");
}

// Room for the published size in the file's folder; a folder whose free
// space cannot be told is tried.
std::expected<void, CommandError> check_free_space(const std::filesystem::path& file, std::uint64_t size)
{
    std::error_code ec;
    // When the space query fails, the download is tried anyway. With size 500 and 400 bytes
    // available, it fails with "500 bytes are needed there, 400 are free".
    const auto space = std::filesystem::space(folder_of(file), ec);
    if (ec || space.available >= size)
        return {};
    return std::unexpected(CommandError::io("downloading to " + folder_of(file),
        SystemError::custom("not enough free space: " + space_needed(size) + ", "
            + std::to_string(space.available) + " are free")));
}

// Whatever curl left is a partial, error or unwanted body; removing it is
// best effort.
void discard(const std::filesystem::path& file)
{
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}

std::expected<void, CommandError> prepare_download(const std::filesystem::path& file,
    std::optional<std::uint64_t> published_size)
{
    // A link is removed before the space check, so the check and curl both see the real folder.
    platform::remove_link(file);
    if (published_size)
        HM_TRY_VOID(check_free_space(file, *published_size));
    return {};
}

std::expected<void, CommandError> settle_download(const ServiceConfig& service, const std::filesystem::path& file,
    std::optional<std::uint64_t> published_size, const DownloadEnd& end, const CancelSwitch* cancel)
{
    // A stop asked as curl failed anyway is the player's, not the network's.
    if (end.cancelled || (end.exit_code != 0 && cancel && cancel->requested())) {
        discard(file);
        return std::unexpected(CommandError::cancelled());
    }
    // With a published size of 1000: a body stopped by the tick, or refused by curl, reports "more
    // than 1000 bytes". A body that ended normally at 1200 bytes reports "1200 bytes, expected
    // 1000".
    if (published_size) {
        // A body that grew past the size between two looks ends here too,
        // with its exact length.
        const std::uint64_t written = platform::size_while_written(file);
        const bool refused = end.grew_too_long || end.exit_code == curl_file_too_large;
        if (refused || (end.exit_code == 0 && written > *published_size)) {
            discard(file);
            const std::string length = refused ? "more than " + std::to_string(*published_size)
                                               : std::to_string(written);
            return std::unexpected(CommandError::bad_download(
                length + " bytes, expected " + std::to_string(*published_size)));
        }
    }
    // Every failed exit removes the file before the error is chosen.
    if (end.exit_code != 0) {
        discard(file);
        if (end.exit_code == curl_write_failed)
            return std::unexpected(CommandError::io("downloading to " + folder_of(file),
                SystemError::custom("the file could not be written; " + space_needed(published_size))));
        // The stall limit and the whole limit share an exit code; curl
        // names the stall as a transfer that was too slow.
        if (end.exit_code == curl_timed_out && end.err.find("too slow") != std::string::npos)
            return std::unexpected(CommandError::network(service.host(), "the download stalled"));
        return std::unexpected(CommandError::network(service.host(), curl_error_text(end.err)));
    }
    return {};
}

std::expected<void, CommandError> download_to_file(const ServiceConfig& service, const std::string& address,
    const std::filesystem::path& file, std::optional<std::uint64_t> published_size, const DownloadWatch& watch,
    const CancelSwitch* cancel)
{
    // A stop asked before the start fails before the path is touched.
    if (cancel)
        HM_TRY_VOID(cancel->check());
    HM_TRY_VOID(prepare_download(file, published_size));
    // How far curl got is read from the file it writes; past the published
    // size it is stopped there and then, and so is a download the player
    // cancelled.
    DownloadEnd end;
    platform::WhileWaiting watching { .interval = download_watch_interval };
    // The tick is set only when something uses it. Otherwise curl is waited on without looks at
    // the file.
    if (watch || published_size || cancel) {
        watching.tick = [&] {
            // Cancelling is checked first, so a stop asked during a look wins over a size overrun
            // found in the same look. The watcher is told only sizes within the published size.
            if (cancel && cancel->requested()) {
                end.cancelled = true;
                return platform::ChildWait::stop_child;
            }
            const std::uint64_t written = platform::size_while_written(file);
            if (published_size && written > *published_size) {
                end.grew_too_long = true;
                return platform::ChildWait::stop_child;
            }
            if (watch)
                watch(written);
            return platform::ChildWait::go_on;
        };
    }
    // The published size also becomes curl's --max-filesize, and the stall limit is on because an
    // output file is given.
    auto outcome = run_curl(address, file, download_time_limit_seconds, watching, published_size);
    if (!outcome)
        return std::unexpected(curl_start_failure(service, outcome.error()));
    end.exit_code = outcome->exit_code;
    end.err = std::move(outcome->err);
    return settle_download(service, file, published_size, end, cancel);
}

std::expected<void, CommandError> download_reporting(const ServiceConfig& service, const std::string& address,
    const std::filesystem::path& file, std::optional<std::uint64_t> published_size, ProgressTarget progress)
{
    StepProgress downloaded(progress, ProgressStep::download, published_size);
    HM_TRY_VOID(download_to_file(service, address, file, published_size,
        [&](std::uint64_t written) { downloaded.set(written); }, progress.cancel));
    // The step finishes at the file's real size, which can differ from the published size.
    downloaded.finish_at(platform::size_while_written(file));
    return {};
}

std::expected<std::string, CommandError> resolve_download_url(const ServiceConfig& service, std::string_view text)
{
    std::string candidate;
    if (text.starts_with('/') && !text.starts_with("//"))
        candidate = service.base + std::string(text);
    else
        candidate = std::string(text);
    if (!is_service_link(service, candidate))
        return std::unexpected(CommandError::bad_download("refusing to download from " + std::string(text)));
    return candidate;
}

bool is_service_link(const ServiceConfig& service, std::string_view text)
{
    if (service.base.empty())
        return false;
    if (text != service.base && !(text.starts_with(service.base) && text.substr(service.base.size()).starts_with('/')))
        return false;
    if (text.find("..") != std::string_view::npos)
        return false;
    // Any other byte, such as "%", a space or a non-ASCII byte, rejects the link.
    constexpr std::string_view allowed_marks = ":/._-?=#";
    for (char c : text) {
        bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit && allowed_marks.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

}
