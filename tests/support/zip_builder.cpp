#include "support/zip_builder.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ranges>
#include <string_view>
#include <stdexcept>
#include <zip.h>
#include <zlib.h>

namespace hm::test {

namespace {

std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

constexpr std::uint16_t bzip2_method = 12;

void put_u16(std::string& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

struct Headers {
    std::size_t local;
    std::size_t central;
};

// Where the entry's local header and central record start: each is found
// by its signature followed, at the name's place, by the name.
Headers find_headers(const std::string& bytes, const std::string& name)
{
    auto find = [&](std::string_view signature, std::size_t name_at) {
        for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
            if (bytes.compare(at + name_at, name.size(), name) == 0)
                return at;
        }
        throw std::runtime_error("no entry named " + name);
    };
    return Headers { find(std::string_view("PK\3\4", 4), 30), find(std::string_view("PK\1\2", 4), 46) };
}

}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries)
{
    if (entries.empty()) {
        // libzip writes no file for an archive without entries; an empty
        // archive is just its end-of-directory record.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const char end_record[22] = { 'P', 'K', 5, 6 };
        out.write(end_record, sizeof end_record);
        return;
    }
    int error = 0;
    zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create " + path.string());
    for (const auto& entry : entries) {
        zip_int64_t index;
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0)
            throw std::runtime_error("cannot add " + entry.name + ": " + zip_strerror(archive));
        // A bzip2 entry is stored and relabelled afterwards: the companion's
        // libzip reads only stored and deflated data, and refuses the rest
        // by the method in the headers alone.
        zip_int32_t method = entry.method == ZipEntrySpec::Method::Deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
        if (!entry.name.ends_with('/') && zip_set_file_compression(archive, index, method, 0) != 0)
            throw std::runtime_error("cannot compress " + entry.name);
    }
    if (zip_close(archive) != 0) {
        std::string message = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.string() + ": " + message);
    }

    auto relabelled = [](const ZipEntrySpec& e) { return e.encrypted || e.method == ZipEntrySpec::Method::Bzip2; };
    if (std::ranges::none_of(entries, relabelled))
        return;
    std::string bytes = read_bytes(path);
    for (const auto& entry : entries | std::views::filter(relabelled)) {
        Headers at = find_headers(bytes, entry.name);
        if (entry.encrypted) {
            // The general-purpose flag's bit 0, as an archive encrypted with
            // a password has it; the data itself stays readable.
            bytes[at.local + 6] = static_cast<char>(bytes[at.local + 6] | 1);
            bytes[at.central + 8] = static_cast<char>(bytes[at.central + 8] | 1);
        }
        if (entry.method == ZipEntrySpec::Method::Bzip2) {
            put_u16(bytes, at.local + 8, bzip2_method);
            put_u16(bytes, at.central + 10, bzip2_method);
        }
    }
    write_bytes(path, bytes);
}

void rename_entry_in_place(const std::filesystem::path& zip, const std::string& name, const std::string& new_name)
{
    if (new_name.size() != name.size())
        throw std::runtime_error("a name changed in place keeps its length");
    std::string bytes = read_bytes(zip);
    Headers at = find_headers(bytes, name);
    bytes.replace(at.local + 30, name.size(), new_name);
    bytes.replace(at.central + 46, name.size(), new_name);
    write_bytes(zip, bytes);
}

void set_declared_size(const std::filesystem::path& zip, const std::string& name, std::uint32_t size)
{
    std::string bytes = read_bytes(zip);
    Headers at = find_headers(bytes, name);
    put_u32(bytes, at.local + 22, size);
    put_u32(bytes, at.central + 24, size);
    write_bytes(zip, bytes);
}

void damage_local_signature(const std::filesystem::path& zip, const std::string& name)
{
    std::string bytes = read_bytes(zip);
    Headers at = find_headers(bytes, name);
    bytes[at.local + 3] = 0x05;
    write_bytes(zip, bytes);
}

void add_unicode_path_field(const std::filesystem::path& zip, const std::string& name, const std::string& utf8_name,
    std::optional<std::uint32_t> crc)
{
    std::string bytes = read_bytes(zip);
    Headers at = find_headers(bytes, name);
    auto u16_at = [&](std::size_t offset) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset])
            | (static_cast<unsigned char>(bytes[offset + 1]) << 8));
    };
    const std::uint32_t name_crc = crc.value_or(static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()))));
    std::string field(9, '\0');
    put_u16(field, 0, 0x7075);
    put_u16(field, 2, static_cast<std::uint16_t>(5 + utf8_name.size()));
    field[4] = 1;
    put_u32(field, 5, name_crc);
    field += utf8_name;

    const std::uint16_t name_size = u16_at(at.central + 28);
    const std::uint16_t extra_size = u16_at(at.central + 30);
    bytes.insert(at.central + 46 + name_size + extra_size, field);
    put_u16(bytes, at.central + 30, static_cast<std::uint16_t>(extra_size + field.size()));
    // The end record says how long the central directory is.
    const std::size_t end = bytes.rfind(std::string_view("PK\5\6", 4));
    std::uint32_t directory_size = 0;
    for (int i = 3; i >= 0; --i)
        directory_size = (directory_size << 8) | static_cast<unsigned char>(bytes[end + 12 + i]);
    put_u32(bytes, end + 12, directory_size + static_cast<std::uint32_t>(field.size()));
    write_bytes(zip, bytes);
}

std::vector<ZipEntrySpec> minimal_release(const std::string& marker)
{
    return {
        { "BepInEx/plugins/Cryptlink/Cryptlink.dll", "cryptlink " + marker },
        { "BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll", "fixes " + marker },
    };
}

}
