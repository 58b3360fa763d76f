#include "shell/page_assets.hpp"

#include <array>
#include <zlib.h>

#include "text/text.hpp"

namespace hm::shell {

std::string mime_type_for(std::string_view path)
{
    struct Entry {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr std::array<Entry, 13> types { {
        { ".html", "text/html" },
        { ".js", "text/javascript" },
        { ".mjs", "text/javascript" },
        { ".css", "text/css" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".webp", "image/webp" },
        { ".jpg", "image/jpeg" },
        { ".ico", "image/x-icon" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
        { ".txt", "text/plain" },
    } };
    std::string lower = text::ascii_lower(path);
    for (const auto& entry : types) {
        if (lower.ends_with(entry.extension))
            return std::string(entry.type);
    }
    return "application/octet-stream";
}

std::optional<std::string> gunzip(std::span<const unsigned char> bytes)
{
    z_stream stream {};
    // 16 + MAX_WBITS: expect a gzip header and trailer, so the CRC is checked.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    std::array<char, 64 * 1024> chunk;
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        out.append(chunk.data(), chunk.size() - stream.avail_out);
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            // Input ended before the gzip trailer: truncated data.
            status = Z_DATA_ERROR;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

static std::string_view normalise(std::string_view request_path)
{
    // The query and fragment never name a different file.
    if (auto cut = request_path.find_first_of("?#"); cut != std::string_view::npos)
        request_path = request_path.substr(0, cut);
    while (request_path.starts_with('/'))
        request_path.remove_prefix(1);
    if (request_path.empty())
        return "index.html";
    return request_path;
}

std::optional<ServedFile> PageAssets::serve(std::string_view request_path) const
{
    std::string_view wanted = normalise(request_path);
    for (const auto& file : m_files) {
        if (file.path != wanted)
            continue;
        auto bytes = gunzip(file.gzip_bytes);
        if (!bytes)
            return std::nullopt;
        return ServedFile { mime_type_for(file.path), std::move(*bytes) };
    }
    return std::nullopt;
}

}
