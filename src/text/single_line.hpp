#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hm::text {

// Outside text made safe to show as one line among others: invalid UTF-8,
// control characters (line breaks, carriage returns, NUL, ESC, BEL and the
// C1 range), line and paragraph separators and the bidirectional controls
// that reorder what follows them each become U+FFFD, a tab a space; at most
// `max_characters` characters are kept, a longer text ending in "…".
std::string single_line(std::string_view bytes, std::size_t max_characters);

}
