#include "commands/write_atomic.hpp"

#include <span>

#include "platform/access_rights.hpp"
#include "platform/fs.hpp"

namespace hm {

namespace {

std::expected<void, CommandError> write_pieces(const std::filesystem::path& target,
    std::initializer_list<std::string_view> pieces, const std::filesystem::path* rights_of)
{
    std::filesystem::path temporary = target.parent_path() / (target.filename() += ".tmp");

    auto file = platform::OutputFile::create(temporary);
    if (!file)
        return std::unexpected(CommandError::io("creating " + temporary.string(), file.error()));
    if (rights_of) {
        if (auto copied = platform::copy_access_rights(*rights_of, temporary); !copied)
            return std::unexpected(
                CommandError::io("setting the access rights of " + temporary.string(), copied.error()));
    }
    for (std::string_view bytes : pieces) {
        if (auto written = file->write_all(std::as_bytes(std::span(bytes.data(), bytes.size()))); !written)
            return std::unexpected(CommandError::io("writing " + temporary.string(), written.error()));
    }
    if (auto flushed = file->flush_to_disk(); !flushed)
        return std::unexpected(CommandError::io("flushing " + temporary.string(), flushed.error()));
    file->close();
    if (auto renamed = platform::rename_replace(temporary, target); !renamed)
        return std::unexpected(CommandError::io("replacing " + target.string(), renamed.error()));
    return {};
}

}

std::expected<void, CommandError> write_atomic(const std::filesystem::path& target, std::string_view bytes)
{
    return write_pieces(target, { bytes }, nullptr);
}

std::expected<void, CommandError> write_atomic(const std::filesystem::path& target,
    std::initializer_list<std::string_view> pieces, const std::filesystem::path& rights_of)
{
    return write_pieces(target, pieces, &rights_of);
}

}
