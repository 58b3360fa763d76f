#include "service/release_signature.hpp"

#include <charconv>
#include <system_error>

#include "errors/try.hpp"
#include "service/download_runner.hpp"
#include "service/verify_download.hpp"

namespace hm {

namespace {

// "%" + two hexadecimal digits becomes that byte; any other "%" stays.
std::string percent_decoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const char* digits = text.data() + i + 1;
            unsigned value = 0;
            auto [end, error] = std::from_chars(digits, digits + 2, value, 16);
            if (error == std::errc() && end == digits + 2) {
                out += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string_view without_query(std::string_view address)
{
    return address.substr(0, address.find_first_of("?#"));
}

void remove_quietly(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

CommandError refused(std::string detail)
{
    return CommandError::bad_download(std::move(detail));
}

}

std::string release_file_name(std::string_view address)
{
    std::string_view path = without_query(address);
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    return percent_decoded(path);
}

std::string release_trusted_comment(std::string_view file_name, std::string_view version)
{
    return "hollowmere-release file:" + std::string(file_name) + " version:" + std::string(version);
}

std::string signature_address(std::string_view file_address)
{
    const std::string_view path = without_query(file_address);
    return std::string(path) + std::string(signature_suffix) + std::string(file_address.substr(path.size()));
}

CommandError signature_not_fetched(const CommandError& error, std::string_view file_address)
{
    const std::string name = release_file_name(file_address);
    if (error.kind() == ErrorKind::BadDownload)
        return refused("the signature published for " + name + " is larger than "
            + std::to_string(max_signature_file_size) + " bytes");
    // curl's line for an HTTP error status ends with the status.
    if (error.kind() == ErrorKind::Network && error.detail().ends_with(" 404"))
        return refused("no signature was published for " + name);
    return error;
}

std::expected<ReleaseSignature, CommandError> check_release_signature(const ServiceConfig& service,
    std::string_view file_address, std::string_view version, std::string_view text)
{
    const std::string name = release_file_name(file_address);
    auto signature = read_minisign_signature(text);
    if (!signature)
        return std::unexpected(refused("the signature published for " + name + " is not a minisign signature: "
            + signature.error()));

    std::optional<MinisignPublicKey> signer;
    for (const std::string& line : service.release_keys) {
        auto key = read_minisign_public_key(line);
        if (key && key->key_id == signature->key_id) {
            signer = *key;
            break;
        }
    }
    if (!signer)
        return std::unexpected(refused("the signature is not by a HOLLOWMERE release key"));
    if (!trusted_comment_verifies(*signature, *signer))
        return std::unexpected(refused("the signature's trusted comment was altered after signing"));
    if (signature->trusted_comment != release_trusted_comment(name, version))
        return std::unexpected(refused("the signature is for another file or version (\""
            + signature->trusted_comment + "\", expected \"" + release_trusted_comment(name, version) + "\")"));
    return ReleaseSignature { name, std::move(*signature), *signer };
}

std::expected<std::optional<ReleaseSignature>, CommandError> fetch_release_signature(const ServiceConfig& service,
    const std::string& file_address, std::string_view version, const std::filesystem::path& scratch)
{
    if (!service.requires_signatures())
        return std::nullopt;
    // Through the same runner as every download, capped, without progress.
    auto fetched = download_to_file(service, signature_address(file_address), scratch, max_signature_file_size);
    if (!fetched) {
        remove_quietly(scratch);
        return std::unexpected(signature_not_fetched(fetched.error(), file_address));
    }
    auto text = read_download_text(scratch);
    remove_quietly(scratch);
    if (!text)
        return std::unexpected(text.error());
    return HM_TRY(check_release_signature(service, file_address, version, *text));
}

std::expected<void, CommandError> verify_release_file(const ReleaseSignature& release,
    const std::filesystem::path& file)
{
    MinisignFileCheck check(release.signature.algorithm);
    auto read = read_download(file, [&](std::span<const std::byte> chunk) {
        check.update(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
    });
    if (!read)
        return std::unexpected(read.error());
    if (!check.verifies(release.signature, release.key))
        return std::unexpected(refused("the signature does not match the file " + release.file_name));
    return {};
}

}
