#pragma once

#include <memory>

namespace murmo::clipboard_history {

// Recent clipboard texts; the clipboard watcher fills it when it lands.
struct ClipboardHistory {};

inline std::shared_ptr<ClipboardHistory> new_history() { return std::make_shared<ClipboardHistory>(); }

}  // namespace murmo::clipboard_history

namespace murmo::framework {
class App;
}

namespace murmo::clipboard_history {

// Starts watching the clipboard into the history; returns at once. The clipboard module
// gives it its body; until then nothing is watched.
void spawn_watcher(framework::App& app, std::shared_ptr<ClipboardHistory> history);

}  // namespace murmo::clipboard_history
