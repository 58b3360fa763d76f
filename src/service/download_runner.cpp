#include "service/download_runner.hpp"

#include <system_error>
#include <vector>

#include "errors/try.hpp"
#include "platform/curl_program.hpp"
#include "platform/fs.hpp"
#include "text/text.hpp"

namespace hm {

CurlOutcome run_curl(const std::string& address, const std::optional<std::filesystem::path>& output,
    int limit_seconds, const platform::WhileWaiting& while_waiting)
{
    // -f: an HTTP error status fails; -sS: no progress meter, but the error
    // line; -L: follow redirects, which --proto keeps to https.
    std::vector<std::string> args { "-fsSL", "--proto", "=https", "--max-time", std::to_string(limit_seconds),
        address };
    if (output) {
        args.push_back("-o");
        args.push_back(output->string());
    }
    return platform::run_captured(std::string(platform::curl_program), args, while_waiting);
}

std::string curl_error_text(std::string_view stderr_bytes)
{
    std::string decoded = text::utf8_lossy(stderr_bytes);
    std::string_view rest = text::trim_unicode(decoded);
    constexpr std::string_view prefix = "curl: ";
    while (rest.starts_with(prefix))
        rest.remove_prefix(prefix.size());
    return std::string(rest);
}

namespace {

CommandError start_failure(const ServiceConfig& service, const SystemError& error)
{
    return CommandError::network(service.host(), "curl: " + error.text());
}

}

CommandError unexpected_reply(const ServiceConfig& service, const std::string& address, const json::ReadError& error)
{
    return CommandError::network(service.host(), "unexpected reply from " + address + ": " + error.describe());
}

std::expected<json::Node, CommandError> fetch_json_document(const ServiceConfig& service,
    const std::string& address, int limit_seconds)
{
    auto outcome = run_curl(address, std::nullopt, limit_seconds);
    if (!outcome)
        return std::unexpected(start_failure(service, outcome.error()));
    if (outcome->exit_code != 0)
        return std::unexpected(CommandError::network(service.host(), curl_error_text(outcome->err)));
    auto document = json::parse(outcome->out);
    if (!document)
        return std::unexpected(unexpected_reply(service, address, document.error()));
    return std::move(*document);
}

std::expected<void, CommandError> download_to_file(const ServiceConfig& service, const std::string& address,
    const std::filesystem::path& file, const DownloadWatch& watch)
{
    // curl is run as always; how far it got is read from the file it writes.
    platform::WhileWaiting watching;
    if (watch)
        watching.tick = [&] { watch(platform::size_while_written(file)); };
    auto outcome = run_curl(address, file, download_time_limit_seconds, watching);
    if (!outcome)
        return std::unexpected(start_failure(service, outcome.error()));
    if (outcome->exit_code != 0) {
        // Whatever curl left is a partial or error body; removing it is best effort.
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return std::unexpected(CommandError::network(service.host(), curl_error_text(outcome->err)));
    }
    return {};
}

std::expected<void, CommandError> download_reporting(const ServiceConfig& service, const std::string& address,
    const std::filesystem::path& file, std::optional<std::uint64_t> announced_size, ProgressTarget progress)
{
    StepProgress downloaded(progress, ProgressStep::download, announced_size);
    HM_TRY_VOID(download_to_file(service, address, file, [&](std::uint64_t written) { downloaded.set(written); }));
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
    constexpr std::string_view allowed_marks = ":/._-?=#";
    for (char c : text) {
        bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit && allowed_marks.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

}
