#pragma once
// The message watcher: a background task that polls Feishu once a period through lark-cli
// and announces, with feishu:new-message, every chat whose newest message differs from the
// one last recorded for it. Listing failures go out as feishu:watcher-error; nothing in a
// poll stops the watcher.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "feishu/types.hpp"
#include "runtime/locked.hpp"

namespace murmo::framework {
class App;
}
namespace murmo::state {
struct AppState;
}

namespace murmo::feishu::watcher {

// chat id → (newest message id, its timestamp in milliseconds), shared with the fetch command.
using LastSeen = std::shared_ptr<runtime::Locked<std::map<std::string, std::pair<std::string, std::int64_t>>>>;

struct WatcherOptions {
    // The first poll comes one period after the start, then one every period; ticks missed
    // while a poll ran fire back to back until the schedule has caught up.
    std::chrono::milliseconds period{60'000};
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<Result<std::vector<types::ChatInfo>>()> list_chats;           // default: the lark-cli listing
    std::function<std::vector<types::LarkMessage>(const std::string&)> newest;  // default: fetch of 1, errors empty
};

inline constexpr std::size_t kFetchesAtOnce = 8;

// Starts the watcher task unless one is recorded in the state's slot.
void start_watcher(framework::App& app, state::AppState& state, WatcherOptions options = {});
// Aborts the recorded task, if any; a stopped watcher can be started again.
void stop_watcher(state::AppState& state);

// The task body; runs until the token is stopped.
void run_event_watcher(framework::App& app, LastSeen last_seen, WatcherOptions options, std::stop_token stop);

}  // namespace murmo::feishu::watcher
