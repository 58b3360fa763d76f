#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hm::test {

// One entry of a test archive. A name ending in "/" is a folder entry. A
// bzip2 or encrypted entry is only labelled so in its headers, with its data
// stored or deflated as usual: enough for a reader that refuses them.
struct ZipEntrySpec {
    std::string name;
    std::string content;
    enum class Method { Deflate, Store, Bzip2 } method = Method::Deflate;
    bool encrypted = false;
};

// Writes a real ZIP archive with libzip; names are stored exactly as given.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries);

// Changes an archive after it was written, to make entries no ZIP writer
// would make. The entry is found by its name in both its local header and
// its central directory record; each throws std::runtime_error when the
// name is not there.
// Puts other bytes of the same length in the entry's name (a NUL, say).
void rename_entry_in_place(const std::filesystem::path& zip, const std::string& name, const std::string& new_name);
// Declares another size for the entry's data once decompressed.
void set_declared_size(const std::filesystem::path& zip, const std::string& name, std::uint32_t size);
// Damages the signature of the entry's local header.
void damage_local_signature(const std::filesystem::path& zip, const std::string& name);
// Adds an Info-ZIP Unicode Path field (0x7075, version 1) to the entry's
// central directory record, as tools do for a name they store in a legacy
// code page: the CRC-32 of the stored name (or the one given) and the UTF-8
// name.
void add_unicode_path_field(const std::filesystem::path& zip, const std::string& name, const std::string& utf8_name,
    std::optional<std::uint32_t> crc = std::nullopt);

// The smallest release archive: the main plug-in and the fixes plug-in.
std::vector<ZipEntrySpec> minimal_release(const std::string& marker = "v1");

}
