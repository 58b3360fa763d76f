#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/service_config.hpp"
#include "errors/command_error.hpp"
#include "service/minisign.hpp"

namespace hm {

// A signature file is a few hundred bytes; anything longer is not one.
inline constexpr std::uint64_t max_signature_file_size = 4096;

inline constexpr std::string_view signature_suffix = ".minisig";

// The last segment of a download address's path (query and fragment left
// off), percent-decoded: the name a release's signature is bound to.
std::string release_file_name(std::string_view address);

// The trusted comment a release's signature must carry.
std::string release_trusted_comment(std::string_view file_name, std::string_view version);

// A signature that is by a release key and bound to the file and version
// being installed; only the file itself remains to be checked against it.
struct ReleaseSignature {
    std::string file_name;
    MinisignSignature signature;
    MinisignPublicKey key;
};

// Where a download's signature is published: the file's address with
// ".minisig" appended to its path, the query (if any) kept after it.
std::string signature_address(std::string_view file_address);

// Fetches and checks the signature of the file at the address for the
// version, before the file itself is downloaded. Nothing when the build
// carries no release keys. The signature is downloaded into `scratch`, which
// is removed again. Refusals are "bad_download".
std::expected<std::optional<ReleaseSignature>, CommandError> fetch_release_signature(const ServiceConfig& service,
    const std::string& file_address, std::string_view version, const std::filesystem::path& scratch);

// The refusal for a signature whose download failed so: none published
// (404), or one larger than a signature can be; other failures unchanged.
CommandError signature_not_fetched(const CommandError& error, std::string_view file_address);

// Checks a signature's text, before the file is trusted: minisign's format,
// by a release key, its trusted comment intact and naming the file at the
// address and the version. Refusals are "bad_download".
std::expected<ReleaseSignature, CommandError> check_release_signature(const ServiceConfig& service,
    std::string_view file_address, std::string_view version, std::string_view text);

// Checks a downloaded file against its signature, reading it once.
std::expected<void, CommandError> verify_release_file(const ReleaseSignature& signature,
    const std::filesystem::path& file);

}
