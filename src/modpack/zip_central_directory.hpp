#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hm {

// Fills the span with the archive's bytes at an offset, or fails with an
// archive error text.
using ReadArchiveAt = std::function<std::expected<void, std::string>(std::uint64_t offset, std::span<std::byte>)>;

// One record of the central directory, as stored.
struct CentralRecord {
    // The name's bytes untouched: the ZIP library turns a NUL into a space.
    std::string raw_name;
    // Where the entry's local header starts; the ZIP library keeps it to
    // itself.
    std::uint64_t local_header_offset = 0;
    // The name from the record's Info-ZIP Unicode Path field (0x7075), which
    // tools write beside a name stored in a legacy code page: taken only
    // when the field has version 1, the CRC-32 of this very stored name and
    // a UTF-8 name, as the ZIP library takes it. A field whose CRC does not
    // match was left behind by a tool that renamed the entry without
    // knowing the field, so the stored name holds (Info-ZIP's rule too).
    std::optional<std::string> unicode_name;
};

// Reads the central directory of an archive of the given size (ZIP64
// records included), in archive order. Errors are "invalid Zip archive: …"
// or "unsupported Zip archive: …" texts.
std::expected<std::vector<CentralRecord>, std::string> read_central_directory(std::uint64_t archive_size,
    const ReadArchiveAt& read_at);

// The four bytes every local header starts with, read little-endian.
inline constexpr std::uint32_t local_header_signature = 0x04034b50;

}
