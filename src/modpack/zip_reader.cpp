#include "modpack/zip_reader.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <zip.h>

#include "errors/system_error.hpp"
#include "modpack/archive_file.hpp"

namespace hm {

// The archive file behind the ZIP library: its reads and seeks are served
// from the file's buffer rather than each going to the system.
struct ArchiveSource {
    explicit ArchiveSource(ArchiveFile opened) : file(std::move(opened)) { zip_error_init(&error); }
    ~ArchiveSource() { zip_error_fini(&error); }
    ArchiveSource(const ArchiveSource&) = delete;
    ArchiveSource& operator=(const ArchiveSource&) = delete;

    ArchiveFile file;
    std::uint64_t position = 0;
    zip_error_t error;
    // The system's words for a failed read, which the library's error
    // record cannot carry on every platform.
    std::optional<SystemError> read_error;
};

namespace {

zip_int64_t serve_library(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    ArchiveSource& source = *static_cast<ArchiveSource*>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source.position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        auto got = source.file.read_at(source.position, std::span(static_cast<std::byte*>(data), length));
        if (!got) {
            source.read_error = got.error();
            zip_error_set(&source.error, ZIP_ER_READ, 0);
            return -1;
        }
        source.position += *got;
        return static_cast<zip_int64_t>(*got);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = source.file.size();
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source.error, data, length);
    case ZIP_SOURCE_SEEK: {
        zip_int64_t to = zip_source_seek_compute_offset(source.position, source.file.size(), data, length, &source.error);
        if (to < 0)
            return -1;
        source.position = static_cast<std::uint64_t>(to);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(source.position);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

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

// The library's error in the reader's words; a failed read of the file in
// the system's own.
ArchiveError describe(zip_error_t* error, const ArchiveSource& source)
{
    if (zip_error_code_zip(error) == ZIP_ER_READ && zip_error_code_system(error) == 0 && source.read_error)
        return "i/o error: " + source.read_error->text();
    return archive_error_text(error);
}

}

ZipEntryReader::ZipEntryReader(ZipEntryReader&& other) noexcept
    : m_file(other.m_file), m_declared_size(other.m_declared_size), m_given(other.m_given), m_source(other.m_source)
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
        return std::unexpected(describe(zip_file_get_error(as_file(m_file)), *m_source));
    if (static_cast<std::uint64_t>(n) > room)
        return std::unexpected("invalid Zip archive: the data is longer than the " + std::to_string(m_declared_size)
            + " bytes the archive declares");
    m_given += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
}

std::expected<ZipArchive, ArchiveError> ZipArchive::open(const std::filesystem::path& path)
{
    auto file = ArchiveFile::open(path);
    if (!file)
        return std::unexpected("i/o error: " + file.error().text());
    ZipArchive result(std::make_unique<ArchiveSource>(std::move(*file)));
    ArchiveSource& source = *result.m_source;

    ZipErrorRecord error;
    zip_source_t* library_source = zip_source_function_create(serve_library, &source, error.get());
    if (!library_source)
        return std::unexpected(archive_error_text(error.get()));
    zip_t* archive = zip_open_from_source(library_source, ZIP_RDONLY, error.get());
    if (!archive) {
        zip_source_free(library_source);
        return std::unexpected(describe(error.get(), source));
    }
    result.m_archive = archive;

    auto records = read_central_directory(source.file.size(),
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

ZipArchive::ZipArchive(std::unique_ptr<ArchiveSource> source) : m_source(std::move(source)) {}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : m_source(std::move(other.m_source)), m_archive(other.m_archive), m_records(std::move(other.m_records))
{
    other.m_archive = nullptr;
}

ZipArchive::~ZipArchive()
{
    if (m_archive)
        zip_discard(as_archive(m_archive));
}

std::expected<void, ArchiveError> ZipArchive::read_raw(std::uint64_t offset, std::span<std::byte> bytes)
{
    auto got = m_source->file.read_at(offset, bytes);
    if (!got)
        return std::unexpected("i/o error: " + got.error().text());
    if (*got < bytes.size())
        return std::unexpected(archive_error_text(ZIP_ER_EOF));
    return {};
}

ArchiveError ZipArchive::error_text(void* error) const
{
    return describe(static_cast<zip_error_t*>(error), *m_source);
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
        return std::unexpected(error_text(zip_get_error(archive)));
    const CentralRecord& record = m_records[index];
    // The library shows a stored NUL as a space, and a Unicode Path field's
    // name in place of the stored one when the field belongs to it.
    std::string seen_by_library = record.raw_name;
    std::ranges::replace(seen_by_library, '\0', ' ');
    if (record.unicode_name)
        seen_by_library = *record.unicode_name;
    if (seen_by_library != library_raw_name)
        return std::unexpected(archive_error_text(ZIP_ER_INCONS));

    // Counting the local header's extra fields makes libzip read that
    // header now, so a damaged one is reported for this entry; its
    // signature the library does not look at.
    if (zip_file_extra_fields_count(archive, index, ZIP_FL_LOCAL) < 0)
        return std::unexpected(error_text(zip_get_error(archive)));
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
        return std::unexpected(error_text(zip_get_error(archive)));
    return ZipEntryHeader {
        // The library shows a NUL as a space; the name is then taken as stored.
        .name = record.unicode_name || record.raw_name.find('\0') == std::string::npos ? std::string(name)
                                                                                        : record.raw_name,
        .size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0,
    };
}

std::expected<ZipEntryReader, ArchiveError> ZipArchive::open_entry(std::uint64_t index)
{
    zip_t* archive = as_archive(m_archive);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        return std::unexpected(error_text(zip_get_error(archive)));
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        return std::unexpected(archive_error_text(ZIP_ER_NOPASSWD));
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)
        return std::unexpected(archive_error_text(ZIP_ER_COMPNOTSUPP));
    if (!(stat.valid & ZIP_STAT_SIZE))
        return std::unexpected(archive_error_text(ZIP_ER_INCONS));
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
        return std::unexpected(error_text(zip_get_error(archive)));
    return ZipEntryReader(file, stat.size, m_source.get());
}

}
