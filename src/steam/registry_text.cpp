#include "steam/registry_text.hpp"

#include "text/text.hpp"

namespace hm {

namespace {

// UTF-16LE to UTF-8. An unpaired surrogate becomes U+FFFD; a dangling odd
// byte at the end is not a code unit and is dropped.
std::string utf16le_to_utf8(std::span<const std::byte> data)
{
    std::string out;
    out.reserve(data.size() / 2);
    const std::size_t units = data.size() / 2;
    auto unit = [&](std::size_t i) {
        return static_cast<char16_t>(std::to_integer<unsigned>(data[2 * i])
            | (std::to_integer<unsigned>(data[2 * i + 1]) << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            char16_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                text::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF)
            text::append_utf8(out, 0xFFFD);
        else
            text::append_utf8(out, u);
    }
    return out;
}

}

std::optional<std::string> registry_value_text(std::span<const std::byte> data, std::uint32_t type)
{
    if (type != reg_sz && type != reg_expand_sz && type != reg_multi_sz)
        return std::nullopt;
    std::string text = utf16le_to_utf8(data);
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    for (char& c : text) {
        if (c == '\0' && type == reg_multi_sz)
            c = '\n';
        else if (c == '/')
            c = '\\';
    }
    return text;
}

}
