#include "commands/write_atomic.hpp"

#include <span>

#include "platform/fs.hpp"

namespace hm {

std::expected<void, CommandError> write_atomic(const std::filesystem::path& target, std::string_view bytes)
{
    std::filesystem::path temporary = target.parent_path() / (target.filename() += ".tmp");

    auto file = platform::OutputFile::create(temporary);
    if (!file)
        return std::unexpected(CommandError::io("creating " + temporary.string(), file.error()));
    if (auto written = file->write_all(std::as_bytes(std::span(bytes.data(), bytes.size()))); !written)
        return std::unexpected(CommandError::io("writing " + temporary.string(), written.error()));
    if (auto flushed = file->flush_to_disk(); !flushed)
        return std::unexpected(CommandError::io("flushing " + temporary.string(), flushed.error()));
    file->close();
    if (auto renamed = platform::rename_replace(temporary, target); !renamed)
        return std::unexpected(CommandError::io("replacing " + target.string(), renamed.error()));
    return {};
}

}
