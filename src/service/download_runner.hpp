#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "commands/command_error.hpp"
#include "commands/service_config.hpp"
#include "json/strict_json.hpp"

namespace hm {

// Downloads the address into the file with curl (300-second limit). The file
// is removed when curl reports a failure, untouched when curl cannot start.
std::expected<void, CommandError> download_to_file(const ServiceConfig& service, const std::string& address,
    const std::filesystem::path& file);

// A path starting with one "/" is joined to the base; the result must be a
// service link, else "bad_download" naming the text as received.
std::expected<std::string, CommandError> resolve_download_url(const ServiceConfig& service, std::string_view text);

// Exactly the base, or the base followed by "/"; no ".."; only ASCII letters,
// digits and ":/._-?=#".
bool is_service_link(const ServiceConfig& service, std::string_view text);

}
