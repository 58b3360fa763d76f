#include "platform/name_case.hpp"

#include <locale.h>
#include <wctype.h>

#include "text/text.hpp"

namespace hm::platform {

namespace {

// The C library's Unicode case table, whatever locale the process runs in
// (the toolkit may change it). Without it only ASCII letters are folded.
locale_t unicode_ctype()
{
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return locale;
}

char32_t upper_case(char32_t c)
{
    if (locale_t locale = unicode_ctype())
        return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), locale));
    return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c;
}

}

std::string windows_name_fold(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t next = i;
        if (auto c = text::decode_utf8(utf8, next)) {
            text::append_utf8(out, upper_case(*c));
            i = next;
        } else {
            out += utf8[i++];
        }
    }
    return out;
}

}
