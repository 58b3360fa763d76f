#include "service/verify_download.hpp"

#include <array>
#include <memory>
#include <string>
#include <system_error>

#include "commands/cancel_switch.hpp"
#include "errors/try.hpp"
#include "platform/input_file.hpp"
#include "platform/sha256.hpp"
#include "text/text.hpp"

namespace hm {

namespace {

constexpr std::size_t hash_chunk_size = 65536;

std::string to_hex(const platform::Sha256::Digest& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (std::uint8_t byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0f];
    }
    return out;
}

}

std::expected<void, CommandError> read_download(const std::filesystem::path& file,
    const std::function<void(std::span<const std::byte>)>& take, const CancelSwitch* cancel)
{
    // The download lies in the companion's own folder, where a link can only
    // have been put by someone else.
    auto input = platform::InputFile::open(file, platform::AtLink::refuse);
    if (!input)
        return std::unexpected(CommandError::io("opening " + file.string(), input.error()));
    // Static storage would be shared between threads; 64 KiB on the heap
    // keeps memory flat whatever the file's size.
    auto buffer = std::make_unique<std::array<std::byte, hash_chunk_size>>();
    for (;;) {
        auto got = input->read(*buffer);
        if (!got)
            return std::unexpected(CommandError::io("reading " + file.string(), got.error()));
        if (*got == 0)
            return {};
        take(std::span<const std::byte>(buffer->data(), *got));
        if (cancel)
            HM_TRY_VOID(cancel->check());
    }
}

std::expected<std::string, CommandError> read_download_text(const std::filesystem::path& file)
{
    std::string text;
    auto read = read_download(file, [&](std::span<const std::byte> chunk) {
        text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    });
    if (!read)
        return std::unexpected(read.error());
    return text;
}

std::expected<void, CommandError> verify_download(const std::filesystem::path& file, std::uint64_t expected_size,
    std::string_view expected_sha256, ProgressTarget progress)
{
    std::error_code ec;
    std::uintmax_t length = std::filesystem::file_size(file, ec);
    if (ec)
        return std::unexpected(CommandError::io("reading " + file.string(), SystemError::from_error_code(ec)));
    if (length != expected_size)
        return std::unexpected(CommandError::bad_download(
            std::to_string(length) + " bytes, expected " + std::to_string(expected_size)));

    StepProgress hashed(progress, ProgressStep::verify, expected_size);
    platform::Sha256 digest;
    auto read = read_download(file, [&](std::span<const std::byte> chunk) {
        digest.update(chunk);
        hashed.add(chunk.size());
    }, progress.cancel);
    if (!read)
        return std::unexpected(read.error());

    std::string computed = to_hex(digest.finish());
    if (text::iequals_ascii(computed, expected_sha256)) {
        hashed.finish();
        return {};
    }
    return std::unexpected(CommandError::bad_download(
        "SHA-256 " + computed + " does not match " + text::ascii_lower(expected_sha256)));
}

}
