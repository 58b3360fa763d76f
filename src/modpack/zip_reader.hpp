#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "modpack/zip_central_directory.hpp"

namespace hm {

// Errors of the archive reader are texts in a fixed family: "i/o error: …",
// "invalid Zip archive: …", "unsupported Zip archive: …", "Password
// required to decrypt file", "Compression method not supported", "Invalid
// checksum" and "specified file not found in archive".
using ArchiveError = std::string;

struct ZipEntryHeader {
    // The name as stored, decoded as the format defines (UTF-8 when the entry
    // is marked so, else the legacy code page), or the UTF-8 name of an
    // Info-ZIP Unicode Path field that belongs to it. A NUL byte in the
    // stored name stays in it.
    std::string name;
    // The size of the entry's data once decompressed, as the archive
    // declares it.
    std::uint64_t size = 0;
};

// The archive file as the ZIP library reads it.
struct ArchiveSource;

// One entry opened for reading its data, decompressed; the CRC-32 is
// compared once the last byte has been read.
class ZipEntryReader {
public:
    ZipEntryReader(ZipEntryReader&& other) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) = delete;
    ~ZipEntryReader();

    // Up to the buffer's size; 0 at the end of the entry's data. Data that
    // goes on past the declared size is an error, and none of it is given.
    std::expected<std::size_t, ArchiveError> read(std::span<std::byte> buffer);

private:
    friend class ZipArchive;
    ZipEntryReader(void* file, std::uint64_t declared_size, const ArchiveSource* source)
        : m_file(file), m_declared_size(declared_size), m_source(source)
    {
    }
    void* m_file;
    std::uint64_t m_declared_size;
    std::uint64_t m_given = 0;
    const ArchiveSource* m_source;
};

// A ZIP archive opened for reading. Closed when destroyed.
class ZipArchive {
public:
    static std::expected<ZipArchive, ArchiveError> open(const std::filesystem::path& path);
    ZipArchive(ZipArchive&& other) noexcept;
    ZipArchive& operator=(ZipArchive&&) = delete;
    ~ZipArchive();

    std::uint64_t entry_count() const;
    // Reads the entry's central directory record and its local header.
    std::expected<ZipEntryHeader, ArchiveError> entry(std::uint64_t index);
    // Refuses encrypted entries and methods other than stored and deflate.
    std::expected<ZipEntryReader, ArchiveError> open_entry(std::uint64_t index);

private:
    explicit ZipArchive(std::unique_ptr<ArchiveSource> source);
    std::expected<void, ArchiveError> read_raw(std::uint64_t offset, std::span<std::byte> bytes);
    ArchiveError error_text(void* error) const;

    // One reading of the file serves both the ZIP library and, without the
    // library's interpretation, the names exactly as stored and the local
    // headers' places. It outlives the library's handle.
    std::unique_ptr<ArchiveSource> m_source;
    void* m_archive = nullptr;
    std::vector<CentralRecord> m_records;
};

}
