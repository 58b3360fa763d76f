#include "text/single_line.hpp"

#include "text/text.hpp"

namespace hm::text {

namespace {

constexpr char32_t replacement = 0xFFFD;
constexpr std::string_view ellipsis = "\xE2\x80\xA6";

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The marks and embeddings that change the order of the text after them,
// and the separators that end a line as a line break does.
bool reorders_or_breaks(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)
        || c == 0x2028 || c == 0x2029;
}

}

std::string single_line(std::string_view bytes, std::size_t max_characters)
{
    std::string out;
    std::size_t characters = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (characters == max_characters)
            return out + std::string(ellipsis);
        char32_t c = replacement;
        if (auto decoded = decode_utf8(bytes, i))
            c = *decoded;
        else
            ++i;
        if (c == '\t')
            c = ' ';
        else if (is_control(c) || reorders_or_breaks(c))
            c = replacement;
        append_utf8(out, c);
        ++characters;
    }
    return out;
}

}
