#pragma once
// The CLIPBOARD selection on X11. A thread of the layer owns its own connection and a hidden
// window: it answers other programs' requests for what we own (large data in INCR pieces),
// and runs our reads, writes and snapshots one at a time, each bounded.

#include <memory>

#include "platform/clipboard/clipboard.hpp"

namespace murmo::platform::clipboard {

struct X11Limits {
    std::chrono::milliseconds conversion{1000};
    std::chrono::milliseconds snapshot{2000};
    std::size_t snapshot_bytes = 32u << 20;
    std::chrono::milliseconds hand_over{2000};
};

// Fails with "no X display" when there is no server to talk to.
std::expected<std::shared_ptr<Clipboard>, std::string> open_x11_clipboard(X11Limits limits = {});

}  // namespace murmo::platform::clipboard
