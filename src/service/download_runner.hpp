#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/cancel_switch.hpp"
#include "commands/service_config.hpp"
#include "commands/step_progress.hpp"
#include "errors/command_error.hpp"
#include "errors/system_error.hpp"
#include "json/strict_json.hpp"
#include "platform/process.hpp"

namespace hm {

// curl's limit for the whole operation, in seconds.
inline constexpr int json_time_limit_seconds = 10;
inline constexpr int download_time_limit_seconds = 300;
// A download that moves less than this many bytes a second for this many
// seconds has stalled and is stopped; the whole limit stays besides.
inline constexpr int download_stall_bytes_per_second = 1024;
inline constexpr int download_stall_seconds = 20;
// The most a service document may be: far more than any record needs, and
// an answer that never ends stops here.
inline constexpr std::size_t max_json_answer_bytes = 1024 * 1024;

// One curl run: the process could not be created (the system error), or it
// ended with its exit code and everything it wrote to each output.
using CurlOutcome = std::expected<platform::ProcessOutcome, SystemError>;

// Runs curl once: "-fsSL", "--proto", "=https", "--max-time", limit, address,
// then, when an output path is given, "-o" path and the stall limit
// ("--speed-limit", "--speed-time"), and "--max-filesize" with the size when
// one is given (curl then refuses a body it knows to be longer). Waits for
// curl to end; curl's own limit bounds the wait. The waiting thread may be
// given work meanwhile, and may stop curl; curl is stopped too when what it
// writes to its output passes `max_output` bytes (`out_cut`).
CurlOutcome run_curl(const std::string& address, const std::optional<std::filesystem::path>& output,
    int limit_seconds, const platform::WhileWaiting& while_waiting = {},
    std::optional<std::uint64_t> max_file_size = std::nullopt, std::size_t max_output = platform::unlimited_output);

// One transfer of a curl run that makes several.
struct CurlTransfer {
    std::string address;
    std::filesystem::path output;
    int limit_seconds = download_time_limit_seconds;
    // curl refuses a body it knows to be longer.
    std::optional<std::uint64_t> max_file_size;
    // Stopped when it moves too little for too long, as downloads are.
    bool stall_limit = false;
};

// What a run of several transfers did: curl's outcome, and how many of the
// transfers ended. When the exit code is not 0, the last of them failed and
// curl started none after it.
struct CurlRun {
    platform::ProcessOutcome process;
    std::size_t transfers_ended = 0;
};

// Runs the transfers one after another in one curl process, each with the
// options run_curl gives its kind of transfer, stopping at the first that
// fails. curl keeps the connection the first one opened for the others (the
// service allowing), so they cost no process start and no handshake of
// their own. The waiting thread may be given work meanwhile, and may stop
// curl.
std::expected<CurlRun, SystemError> run_curl_transfers(const std::vector<CurlTransfer>& transfers,
    const platform::WhileWaiting& while_waiting = {});

// curl's standard error as message text: lossy UTF-8, trimmed, every leading
// "curl: " removed.
std::string curl_error_text(std::string_view stderr_bytes);

// Reads one record from a parsed JSON document.
template<class Record>
using RecordReader = std::function<std::expected<Record, json::ReadError>(const json::Node&)>;

// Fetches the address into memory and parses the body as one JSON value.
// Failures are "network": curl's start failure or error text, an answer
// longer than max_json_answer_bytes ("the answer from " + address + " was too
// large"), or "unexpected reply from " + address + ": " + the reader's
// description.
std::expected<json::Node, CommandError> fetch_json_document(const ServiceConfig& service,
    const std::string& address, int limit_seconds = json_time_limit_seconds);

CommandError unexpected_reply(const ServiceConfig& service, const std::string& address, const json::ReadError& error);

// The failures fetch_json reports: curl could not start, a document longer
// than max_json_answer_bytes, curl's error for a document it did not get,
// and a body that is not one JSON value.
CommandError curl_start_failure(const ServiceConfig& service, const SystemError& error);
CommandError answer_too_large(const ServiceConfig& service, const std::string& address);
CommandError document_not_fetched(const ServiceConfig& service, const std::string& address,
    const platform::ProcessOutcome& outcome);
std::expected<json::Node, CommandError> read_document(const ServiceConfig& service, const std::string& address,
    std::string_view body);

// Fetches a service document (10-second limit) and reads it as a record.
template<class Record>
std::expected<Record, CommandError> fetch_json(const ServiceConfig& service, const std::string& address,
    const RecordReader<Record>& read, int limit_seconds = json_time_limit_seconds)
{
    auto document = fetch_json_document(service, address, limit_seconds);
    if (!document)
        return std::unexpected(std::move(document).error());
    auto record = read(*document);
    if (!record)
        return std::unexpected(unexpected_reply(service, address, record.error()));
    return std::move(*record);
}

// Told how many bytes of the body curl has written so far, every few
// hundredths of a second, on the downloading thread; never more than the
// published size, when there is one.
using DownloadWatch = std::function<void(std::uint64_t written)>;

// How often a download's file is looked at: also how late a body longer
// than published is stopped.
inline constexpr std::chrono::milliseconds download_watch_interval { 25 };

// Downloads the address into the file with curl (300-second limit). The file
// is removed when curl reports a failure, untouched when curl cannot start
// (only a link at the path is removed first: curl would follow it). Given
// the size the service published, a longer body is not taken: curl refuses
// it when the reply announces its length, and is stopped as soon as the file
// grows past it otherwise; either way the file is removed and the failure is
// "bad_download". A published size the file's folder has no room for fails
// as "io" before anything is downloaded, and so does a file that cannot be
// written meanwhile, naming the folder and the space needed. A download that
// stalls fails as "network" with "the download stalled". A stop asked of the switch
// ends curl within one look and fails with "cancelled", the file removed.
std::expected<void, CommandError> download_to_file(const ServiceConfig& service, const std::string& address,
    const std::filesystem::path& file, std::optional<std::uint64_t> published_size = std::nullopt,
    const DownloadWatch& watch = {}, const CancelSwitch* cancel = nullptr);

// How a curl download into a file ended: curl's exit code and error output,
// whether it was stopped for growing past the published size, and whether
// for a stop the player asked.
struct DownloadEnd {
    int exit_code = 0;
    std::string err;
    bool grew_too_long = false;
    bool cancelled = false;
};

// The outcome download_to_file reports for a download that ended so: the
// file kept on success, removed with the matching failure otherwise.
std::expected<void, CommandError> settle_download(const ServiceConfig& service, const std::filesystem::path& file,
    std::optional<std::uint64_t> published_size, const DownloadEnd& end, const CancelSwitch* cancel);

// Before curl writes a download to the path: the published size fits in its
// folder, and a link there is gone (curl would follow it).
std::expected<void, CommandError> prepare_download(const std::filesystem::path& file,
    std::optional<std::uint64_t> published_size);

// download_to_file as the operation's "download" step: the file's growth
// against the size the service published, and its final size on success;
// the target's switch may stop it.
std::expected<void, CommandError> download_reporting(const ServiceConfig& service, const std::string& address,
    const std::filesystem::path& file, std::optional<std::uint64_t> published_size, ProgressTarget progress);

// A path starting with one "/" is joined to the base; the result must be a
// service link, else "bad_download" naming the text as received.
std::expected<std::string, CommandError> resolve_download_url(const ServiceConfig& service, std::string_view text);

// Exactly the base, or the base followed by "/"; no ".."; only ASCII letters,
// digits and ":/._-?=#".
bool is_service_link(const ServiceConfig& service, std::string_view text);

}
