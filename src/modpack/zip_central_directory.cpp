#include "modpack/zip_central_directory.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace hm {

namespace {

constexpr std::uint32_t end_record_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_record_signature = 0x06064b50;
constexpr std::uint32_t central_record_signature = 0x02014b50;
constexpr std::uint16_t zip64_extra_field_id = 0x0001;
constexpr std::uint16_t unicode_path_field_id = 0x7075;
constexpr std::uint8_t unicode_path_version = 1;

constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_record_size = 56;
constexpr std::size_t central_record_size = 46;
constexpr std::size_t max_comment_size = 0xffff;

const std::string invalid = "invalid Zip archive: ";

// Little-endian fields of a byte buffer; reads past its end give nothing.
class Fields {
public:
    explicit Fields(std::span<const std::byte> bytes) : m_bytes(bytes) {}

    std::optional<std::uint64_t> at(std::size_t offset, std::size_t width) const
    {
        if (offset > m_bytes.size() || width > m_bytes.size() - offset)
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;)
            value = (value << 8) | std::to_integer<std::uint64_t>(m_bytes[offset + i]);
        return value;
    }
    std::uint16_t u16(std::size_t offset) const { return static_cast<std::uint16_t>(at(offset, 2).value_or(0)); }
    std::uint32_t u32(std::size_t offset) const { return static_cast<std::uint32_t>(at(offset, 4).value_or(0)); }
    std::uint64_t u64(std::size_t offset) const { return at(offset, 8).value_or(0); }

private:
    std::span<const std::byte> m_bytes;
};

struct DirectoryPlace {
    std::uint64_t entries = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

std::expected<std::vector<std::byte>, std::string> read_bytes(const ReadArchiveAt& read_at, std::uint64_t offset,
    std::uint64_t size)
{
    std::vector<std::byte> bytes(size);
    if (auto read = read_at(offset, bytes); !read)
        return std::unexpected(read.error());
    return bytes;
}

// The end record closest to the end whose comment reaches exactly to the
// end of the archive; failing that, the last one (the ZIP library accepts
// trailing bytes).
std::optional<std::size_t> find_end_record(std::span<const std::byte> tail)
{
    if (tail.size() < end_record_size)
        return std::nullopt;
    Fields fields(tail);
    std::optional<std::size_t> last;
    for (std::size_t at = tail.size() - end_record_size + 1; at-- > 0;) {
        if (fields.u32(at) != end_record_signature)
            continue;
        if (at + end_record_size + fields.u16(at + 20) == tail.size())
            return at;
        if (!last)
            last = at;
    }
    return last;
}

std::expected<DirectoryPlace, std::string> locate_directory(std::uint64_t archive_size, const ReadArchiveAt& read_at)
{
    const std::uint64_t tail_size = std::min<std::uint64_t>(archive_size, end_record_size + max_comment_size);
    const std::uint64_t tail_start = archive_size - tail_size;
    auto tail = read_bytes(read_at, tail_start, tail_size);
    if (!tail)
        return std::unexpected(tail.error());
    auto end_at = find_end_record(*tail);
    if (!end_at)
        return std::unexpected(invalid + "not a Zip archive");
    const Fields end { std::span<const std::byte>(*tail).subspan(*end_at) };
    if (end.u16(4) != 0 || end.u16(6) != 0)
        return std::unexpected("unsupported Zip archive: multi-disk archives");
    DirectoryPlace place { .entries = end.u16(10), .offset = end.u32(16), .size = end.u32(12) };
    const std::uint64_t end_position = tail_start + *end_at;

    // A ZIP64 locator right before the end record points at the record
    // that holds the 64-bit figures.
    if (end_position >= zip64_locator_size) {
        auto locator_bytes = read_bytes(read_at, end_position - zip64_locator_size, zip64_locator_size);
        if (!locator_bytes)
            return std::unexpected(locator_bytes.error());
        Fields locator(*locator_bytes);
        if (locator.u32(0) == zip64_locator_signature) {
            const std::uint64_t record_at = locator.u64(8);
            if (record_at > end_position - zip64_locator_size
                || end_position - zip64_locator_size - record_at < zip64_end_record_size)
                return std::unexpected(invalid + "damaged ZIP64 end record");
            auto record_bytes = read_bytes(read_at, record_at, zip64_end_record_size);
            if (!record_bytes)
                return std::unexpected(record_bytes.error());
            Fields record(*record_bytes);
            if (record.u32(0) != zip64_end_record_signature)
                return std::unexpected(invalid + "damaged ZIP64 end record");
            place = DirectoryPlace { .entries = record.u64(32), .offset = record.u64(48), .size = record.u64(40) };
        }
    }
    if (place.offset > end_position || place.size > end_position - place.offset)
        return std::unexpected(invalid + "central directory outside the archive");
    return place;
}

// The local header's offset, from the ZIP64 extra field when the record's
// own field holds its maximum.
std::optional<std::uint64_t> local_header_offset(const Fields& record, std::span<const std::byte> extra)
{
    std::uint64_t offset = record.u32(42);
    if (offset != 0xffffffff)
        return offset;
    Fields fields(extra);
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = fields.u16(at);
        const std::uint16_t size = fields.u16(at + 2);
        if (id == zip64_extra_field_id) {
            // The 64-bit values present come in this order, each only when
            // its 32-bit field holds the maximum.
            std::size_t value_at = at + 4;
            if (record.u32(24) == 0xffffffff)
                value_at += 8;
            if (record.u32(20) == 0xffffffff)
                value_at += 8;
            if (value_at + 8 > at + 4 + size)
                return std::nullopt;
            return fields.at(value_at, 8);
        }
        at += 4 + std::size_t(size);
    }
    return std::nullopt;
}

// The extra field's data with that id, the first one if several; nothing
// when there is none or the fields run past their space.
std::optional<std::span<const std::byte>> extra_field(std::span<const std::byte> extra, std::uint16_t id)
{
    Fields fields(extra);
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::size_t size = fields.u16(at + 2);
        if (size > extra.size() - at - 4)
            return std::nullopt;
        if (fields.u16(at) == id)
            return extra.subspan(at + 4, size);
        at += 4 + size;
    }
    return std::nullopt;
}

std::uint32_t crc32_of(std::string_view bytes)
{
    static constexpr auto table = [] {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes)
        crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

// Whether the ZIP library takes the bytes for UTF-8: printable ASCII, tab,
// CR and LF, and sequences of a lead byte with its continuation bytes. It
// takes nothing else, so names it takes hold no NUL and no control byte.
bool library_takes_as_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte >= 0x20 && byte < 0x80) || byte == '\t' || byte == '\r' || byte == '\n')
            continue;
        std::size_t continuation;
        if ((byte & 0xe0) == 0xc0)
            continuation = 1;
        else if ((byte & 0xf0) == 0xe0)
            continuation = 2;
        else if ((byte & 0xf8) == 0xf0)
            continuation = 3;
        else
            return false;
        if (continuation >= text.size() - i)
            return false;
        for (std::size_t j = 1; j <= continuation; ++j)
            if ((static_cast<unsigned char>(text[i + j]) & 0xc0) != 0x80)
                return false;
        i += continuation;
    }
    return true;
}

// The Unicode Path field's name when it belongs to the stored name. The
// library computes the CRC over the name as it shows it, a NUL as a space,
// so the same is done here: both readers must pick the same name.
std::optional<std::string> unicode_path_name(std::string_view stored_name, std::span<const std::byte> extra)
{
    auto field = extra_field(extra, unicode_path_field_id);
    if (!field || field->size() <= 5 || std::to_integer<std::uint8_t>((*field)[0]) != unicode_path_version)
        return std::nullopt;
    std::string shown(stored_name);
    std::ranges::replace(shown, '\0', ' ');
    if (Fields(*field).u32(1) != crc32_of(shown))
        return std::nullopt;
    std::string name(reinterpret_cast<const char*>(field->data() + 5), field->size() - 5);
    if (!library_takes_as_utf8(name))
        return std::nullopt;
    return name;
}

}

std::expected<std::vector<CentralRecord>, std::string> read_central_directory(std::uint64_t archive_size,
    const ReadArchiveAt& read_at)
{
    auto place = locate_directory(archive_size, read_at);
    if (!place)
        return std::unexpected(place.error());
    auto directory = read_bytes(read_at, place->offset, place->size);
    if (!directory)
        return std::unexpected(directory.error());

    std::vector<CentralRecord> records;
    const std::span<const std::byte> bytes(*directory);
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < place->entries; ++i) {
        if (bytes.size() - at < central_record_size)
            return std::unexpected(invalid + "central directory shorter than its entry count");
        Fields record(bytes.subspan(at, central_record_size));
        if (record.u32(0) != central_record_signature)
            return std::unexpected(invalid + "damaged central directory record");
        const std::size_t name_size = record.u16(28);
        const std::size_t extra_size = record.u16(30);
        const std::size_t comment_size = record.u16(32);
        const std::size_t record_size = central_record_size + name_size + extra_size + comment_size;
        if (bytes.size() - at < record_size)
            return std::unexpected(invalid + "central directory shorter than its entry count");
        auto name = bytes.subspan(at + central_record_size, name_size);
        auto extra = bytes.subspan(at + central_record_size + name_size, extra_size);
        auto offset = local_header_offset(record, extra);
        if (!offset)
            return std::unexpected(invalid + "damaged ZIP64 extra field");
        std::string raw_name(reinterpret_cast<const char*>(name.data()), name.size());
        auto unicode_name = unicode_path_name(raw_name, extra);
        records.push_back(CentralRecord {
            .raw_name = std::move(raw_name),
            .local_header_offset = *offset,
            .unicode_name = std::move(unicode_name),
        });
        at += record_size;
    }
    return records;
}

}
