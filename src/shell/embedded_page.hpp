#pragma once

#include <span>

#include "shell/page_assets.hpp"

namespace hm::shell {

// Generated at build time by tools/embed_assets.py into the executable: every
// file of the built page, and the window icon's PNG images (none when the
// build had no icon art).
std::span<const EmbeddedFile> embedded_page_files();
std::span<const std::span<const unsigned char>> embedded_icon_pngs();

}
