#include "steam/text_file.hpp"

#include <fstream>
#include <iterator>

#include "text/text.hpp"

namespace hm {

std::optional<std::string> read_utf8_file(const std::filesystem::path& path)
{
    // A folder may open as a stream and read as empty; it is not a file.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    if (!text::is_valid_utf8(content))
        return std::nullopt;
    return content;
}

}
