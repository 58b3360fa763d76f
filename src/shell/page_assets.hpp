#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hm::shell {

// One file of the page as the build stored it: gzip-compressed bytes under
// the path the page asks for ("index.html", "assets/app.js").
struct EmbeddedFile {
    std::string_view path;
    std::span<const unsigned char> gzip_bytes;
};

// A file ready to hand to the webview.
struct ServedFile {
    std::string mime_type;
    std::string bytes;
};

// The page's files, kept compressed in memory and inflated per request.
class PageAssets {
public:
    PageAssets() = default;
    explicit PageAssets(std::span<const EmbeddedFile> files) : m_files(files) {}

    // Looks up a request path ("/index.html", "assets/x.js", "/" for the
    // entry). Empty when no such file exists or its bytes do not inflate.
    std::optional<ServedFile> serve(std::string_view request_path) const;

    std::size_t size() const { return m_files.size(); }

private:
    std::span<const EmbeddedFile> m_files;
};

// The MIME type for a file name, from its extension; unknown types are
// served as opaque bytes.
std::string mime_type_for(std::string_view path);

// Inflates a gzip member; empty when the bytes are not valid gzip.
std::optional<std::string> gunzip(std::span<const unsigned char> bytes);

}
