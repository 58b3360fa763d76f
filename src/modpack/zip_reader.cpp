#include "modpack/zip_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <zip.h>

#include "commands/system_error.hpp"
#include "platform/path_text.hpp"

namespace hm {

namespace {

// RAII for libzip's error record.
class ZipErrorRecord {
public:
    ZipErrorRecord() { zip_error_init(&m_error); }
    ~ZipErrorRecord() { zip_error_fini(&m_error); }
    ZipErrorRecord(const ZipErrorRecord&) = delete;
    ZipErrorRecord& operator=(const ZipErrorRecord&) = delete;
    zip_error_t* get() { return &m_error; }

private:
    zip_error_t m_error;
};

// Words libzip's error codes in the reader's own family of texts.
ArchiveError archive_error_text(zip_error_t* error)
{
    int code = zip_error_code_zip(error);
    switch (code) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
        return "Password required to decrypt file";
    case ZIP_ER_COMPNOTSUPP:
        return "Compression method not supported";
    case ZIP_ER_CRC:
        return "Invalid checksum";
    case ZIP_ER_NOENT:
    case ZIP_ER_DELETED:
        return "specified file not found in archive";
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_CLOSE:
        if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
            return "i/o error: " + SystemError::from_errno(zip_error_code_system(error)).text();
        return "i/o error: " + std::string(zip_error_strerror(error));
    case ZIP_ER_MEMORY:
        return "i/o error: out of memory";
    case ZIP_ER_MULTIDISK:
        return "unsupported Zip archive: multi-disk archives";
    case ZIP_ER_NOZIP:
        return "invalid Zip archive: not a Zip archive";
    case ZIP_ER_EOF:
        return "invalid Zip archive: unexpected end of the archive";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
        return "invalid Zip archive: damaged compressed data";
    case ZIP_ER_INCONS:
        return "invalid Zip archive: inconsistent headers";
    default:
        return "invalid Zip archive: " + std::string(zip_error_strerror(error));
    }
}

ArchiveError archive_error_text(int code)
{
    ZipErrorRecord error;
    zip_error_set(error.get(), code, 0);
    return archive_error_text(error.get());
}

zip_t* as_archive(void* p) { return static_cast<zip_t*>(p); }
zip_file_t* as_file(void* p) { return static_cast<zip_file_t*>(p); }
zip_source_t* as_source(void* p) { return static_cast<zip_source_t*>(p); }

}

ZipEntryReader::ZipEntryReader(ZipEntryReader&& other) noexcept
    : m_file(other.m_file), m_declared_size(other.m_declared_size), m_given(other.m_given)
{
    other.m_file = nullptr;
}

ZipEntryReader::~ZipEntryReader()
{
    if (m_file)
        zip_fclose(as_file(m_file));
}

std::expected<std::size_t, ArchiveError> ZipEntryReader::read(std::span<std::byte> buffer)
{
    // One byte more than may still come is asked for, so that data going on
    // past the declared size is noticed before any of it is written. The
    // library itself would go on inflating for as long as the data lasts.
    const std::uint64_t room = m_declared_size - m_given;
    const std::size_t wanted = room < buffer.size() ? static_cast<std::size_t>(room) + 1 : buffer.size();
    zip_int64_t n = zip_fread(as_file(m_file), buffer.data(), wanted);
    if (n < 0)
        return std::unexpected(archive_error_text(zip_file_get_error(as_file(m_file))));
    if (static_cast<std::uint64_t>(n) > room)
        return std::unexpected("invalid Zip archive: the data is longer than the " + std::to_string(m_declared_size)
            + " bytes the archive declares");
    m_given += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
}

std::expected<ZipArchive, ArchiveError> ZipArchive::open(const std::filesystem::path& path)
{
    const std::string name = platform::path_utf8(path);
    ZipErrorRecord error;
    zip_source_t* source = zip_source_file_create(name.c_str(), 0, -1, error.get());
    if (!source)
        return std::unexpected(archive_error_text(error.get()));
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, error.get());
    if (!archive) {
        zip_source_free(source);
        return std::unexpected(archive_error_text(error.get()));
    }
    ZipArchive result(archive);

    zip_source_t* raw = zip_source_file_create(name.c_str(), 0, -1, error.get());
    if (!raw)
        return std::unexpected(archive_error_text(error.get()));
    if (zip_source_open(raw) < 0) {
        ArchiveError text = archive_error_text(zip_source_error(raw));
        zip_source_free(raw);
        return std::unexpected(text);
    }
    result.m_raw_source = raw;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(raw, &stat) < 0)
        return std::unexpected(archive_error_text(zip_source_error(raw)));
    if (!(stat.valid & ZIP_STAT_SIZE))
        return std::unexpected(archive_error_text(ZIP_ER_INCONS));
    auto records = read_central_directory(stat.size,
        [&result](std::uint64_t offset, std::span<std::byte> bytes) { return result.read_raw(offset, bytes); });
    if (!records)
        return std::unexpected(records.error());
    // Both readers must see the same entries, or names and data could come
    // from different places.
    if (records->size() != result.entry_count())
        return std::unexpected(archive_error_text(ZIP_ER_INCONS));
    result.m_records = std::move(*records);
    return result;
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : m_archive(other.m_archive), m_raw_source(other.m_raw_source), m_records(std::move(other.m_records))
{
    other.m_archive = nullptr;
    other.m_raw_source = nullptr;
}

ZipArchive::~ZipArchive()
{
    if (m_archive)
        zip_discard(as_archive(m_archive));
    if (m_raw_source) {
        zip_source_close(as_source(m_raw_source));
        zip_source_free(as_source(m_raw_source));
    }
}

std::expected<void, ArchiveError> ZipArchive::read_raw(std::uint64_t offset, std::span<std::byte> bytes)
{
    zip_source_t* source = as_source(m_raw_source);
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<zip_int64_t>::max())
        || zip_source_seek(source, static_cast<zip_int64_t>(offset), SEEK_SET) < 0)
        return std::unexpected(archive_error_text(zip_source_error(source)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        zip_int64_t n = zip_source_read(source, bytes.data() + done, bytes.size() - done);
        if (n < 0)
            return std::unexpected(archive_error_text(zip_source_error(source)));
        if (n == 0)
            return std::unexpected(archive_error_text(ZIP_ER_EOF));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::uint64_t ZipArchive::entry_count() const
{
    zip_int64_t n = zip_get_num_entries(as_archive(m_archive), 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::expected<ZipEntryHeader, ArchiveError> ZipArchive::entry(std::uint64_t index)
{
    zip_t* archive = as_archive(m_archive);
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    const char* library_raw_name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!name || !library_raw_name || index >= m_records.size())
        return std::unexpected(archive_error_text(zip_get_error(archive)));
    const CentralRecord& record = m_records[index];
    std::string seen_by_library = record.raw_name;
    std::ranges::replace(seen_by_library, '\0', ' ');
    if (seen_by_library != library_raw_name)
        return std::unexpected(archive_error_text(ZIP_ER_INCONS));

    // Counting the local header's extra fields makes libzip read that
    // header now, so a damaged one is reported for this entry; its
    // signature the library does not look at.
    if (zip_file_extra_fields_count(archive, index, ZIP_FL_LOCAL) < 0)
        return std::unexpected(archive_error_text(zip_get_error(archive)));
    std::array<std::byte, 4> signature;
    if (auto read = read_raw(record.local_header_offset, signature); !read)
        return std::unexpected(read.error());
    std::uint32_t found = 0;
    for (auto it = signature.rbegin(); it != signature.rend(); ++it)
        found = (found << 8) | std::to_integer<std::uint32_t>(*it);
    if (found != local_header_signature)
        return std::unexpected(ArchiveError("invalid Zip archive: damaged local header"));

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        return std::unexpected(archive_error_text(zip_get_error(archive)));
    return ZipEntryHeader {
        // The library shows a NUL as a space; the name is then taken as stored.
        .name = record.raw_name.find('\0') == std::string::npos ? std::string(name) : record.raw_name,
        .size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0,
    };
}

std::expected<ZipEntryReader, ArchiveError> ZipArchive::open_entry(std::uint64_t index)
{
    zip_t* archive = as_archive(m_archive);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        return std::unexpected(archive_error_text(zip_get_error(archive)));
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        return std::unexpected(archive_error_text(ZIP_ER_NOPASSWD));
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)
        return std::unexpected(archive_error_text(ZIP_ER_COMPNOTSUPP));
    if (!(stat.valid & ZIP_STAT_SIZE))
        return std::unexpected(archive_error_text(ZIP_ER_INCONS));
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
        return std::unexpected(archive_error_text(zip_get_error(archive)));
    return ZipEntryReader(file, stat.size);
}

}
