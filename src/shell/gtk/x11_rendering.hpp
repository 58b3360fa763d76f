#pragma once

namespace hm::shell::gtk {

// WebKitGTK's DMA-BUF renderer may paint nothing at all on an X server
// without DRI3 (Xvfb, some remote desktops) instead of falling back by
// itself. On such a display this selects WebKit's shared-memory renderer,
// unless the user already chose. Call after GTK opened the display and
// before the first web view exists. Remove once WebKit falls back on its own.
void avoid_blank_rendering_without_dri3();

}
