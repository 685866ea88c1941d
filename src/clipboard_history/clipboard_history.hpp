#pragma once

#include <memory>

namespace murmo::clipboard_history {

// Recent clipboard texts; the clipboard watcher fills it when it lands.
struct ClipboardHistory {};

inline std::shared_ptr<ClipboardHistory> new_history() { return std::make_shared<ClipboardHistory>(); }

}  // namespace murmo::clipboard_history
