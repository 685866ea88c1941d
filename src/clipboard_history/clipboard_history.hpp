#pragma once
// The last few texts the user copied, newest first, offered to the polish prompt because
// names and terms about to be dictated have often just been copied. Memory only.

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "runtime/locked.hpp"

namespace murmo::framework {
class App;
class ClipboardPlugin;
}  // namespace murmo::framework

namespace murmo::clipboard_history {

inline constexpr std::size_t kCapacity = 5;
inline constexpr std::size_t kMaxChars = 200;

// Newest at the front; distinct, trimmed, not empty, at most kMaxChars characters each.
using ClipboardHistory = runtime::Locked<std::deque<std::string>>;

std::shared_ptr<ClipboardHistory> new_history();

// What the watcher remembers between polls.
struct WatcherState {
    std::optional<std::string> last_seen;
};

// One poll: reads the clipboard and records a new copy. Contents the owner marks secret
// (a password manager's) are passed over.
void poll_once(framework::ClipboardPlugin& clipboard, ClipboardHistory& history, WatcherState& state);

// Polls every 2 s for the life of the process; returns at once.
void spawn_watcher(framework::App& app, std::shared_ptr<ClipboardHistory> history);

// The prompt section listing the entries, newest first; nullopt for an empty history.
std::optional<std::string> build_clipboard_hint(const std::deque<std::string>& entries);

}  // namespace murmo::clipboard_history
