#pragma once

namespace hm::platform {

// Whether opening a path may go on through a link at its last component.
// Files the companion made itself in its own folders are opened refusing
// links: one found there was put by someone else.
enum class AtLink { follow, refuse };

}
