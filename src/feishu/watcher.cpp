/*
 * Polls the user's chats on a fixed period and emits "feishu:new-message" when a chat's newest
 * message differs from the one recorded for it. start_watcher puts one task in the feishu_watcher
 * slot of AppState, and run_event_watcher times the polls until its stop token is set. Each poll
 * lists the chats, fetches their newest messages with bounded concurrency, and compares them with
 * the last_seen map.
 */
#include "feishu/watcher.hpp"

#include <exception>

#include "base/logging.hpp"
#include "feishu/fan_out.hpp"
#include "feishu/operations.hpp"
#include "framework/app.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace murmo::feishu::watcher {

namespace {

constexpr const char* kTarget = "murmo_lib::feishu::watcher";

WatcherOptions with_defaults(WatcherOptions options) {
    if (!options.list_chats) options.list_chats = [] { return cli::list_chats(); };
    if (!options.newest) {
        options.newest = [](const std::string& chat_id) {
            // A failed fetch becomes an empty list, which poll treats as nothing new, so one
            // chat's error does not end the poll.
            auto messages = cli::fetch_messages(chat_id, 1);
            return messages ? std::move(*messages) : std::vector<types::LarkMessage>{};
        };
    }
    return options;
}

// True when the message is not the one recorded for its chat (and records it).
bool record_if_new(const LastSeen& last_seen, const std::string& chat_id, const types::LarkMessage& message) {
    // The lock is held across lookup and write, so they form one step. Only the ids are compared,
    // and a chat with no record counts as new.
    auto seen = last_seen->lock();
    auto found = seen->find(chat_id);
    if (found != seen->end() && found->second.first == message.message_id) return false;
    (*seen)[chat_id] = {message.message_id, message.timestamp};
    return true;
}

void poll(framework::App& app, const LastSeen& last_seen, const WatcherOptions& options, std::stop_token stop) {
    auto listing = runtime::run_blocking(options.list_chats);
    // Three outcomes follow: an exception from the job, no value when a stop came first, or the
    // operation's own Result. A failure ends this poll alone; the next tick tries again.
    std::optional<Result<std::vector<types::ChatInfo>>> chats;
    try {
        chats = await_unless_stopped(listing, stop);
    } catch (const std::exception& failure) {
        log::warn(kTarget, "feishu: watcher list_chats panicked: {}", failure.what());
        return;
    }
    if (!chats) return;
    if (!*chats) {
        const auto text = chats->error().to_string();
        log::warn(kTarget, "feishu: watcher list_chats error: {}", text);
        app.emit("feishu:watcher-error", Json(text));
        return;
    }

    std::vector<std::string> ids;
    ids.reserve((*chats)->size());
    for (const auto& chat : **chats) ids.push_back(chat.chat_id);
    FanOut<std::string, std::vector<types::LarkMessage>>::run(
        ids, kFetchesAtOnce, options.newest,
        [&](const std::string& chat_id, std::optional<std::vector<types::LarkMessage>> messages) {
            if (!messages || messages->empty()) return;
            const auto& newest = messages->front();
            if (!record_if_new(last_seen, chat_id, newest)) return;
            app.emit("feishu:new-message", framework::Payload(types::to_json(newest)));
        },
        stop);
}

}  // namespace

void run_event_watcher(framework::App& app, LastSeen last_seen, WatcherOptions options, std::stop_token stop) {
    options = with_defaults(std::move(options));
    log::info(kTarget, "feishu: starting lark-event watcher");
    auto next_tick = options.now() + options.period;
    while (!stop.stop_requested()) {
        // Rounded up: a wait cut to whole milliseconds would tick early.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_tick - options.now());
        if (wait.count() > 0 && !runtime::sleep_for(stop, wait)) return;
        if (stop.stop_requested()) return;
        // Advances from the planned time, not from now, so ticks do not drift. With a 10 s period,
        // a poll running from 10 to 35 leaves ticks 20 and 30 overdue, and they follow without a
        // wait.
        next_tick += options.period;
        poll(app, last_seen, options, stop);
    }
}

// The slot stays locked from the check to the store, so two calls cannot both spawn. The task
// holds app by reference, so app must outlive it.
void start_watcher(framework::App& app, state::AppState& state, WatcherOptions options) {
    auto slot = state.feishu_watcher->lock();
    if (*slot) return;
    *slot = runtime::spawn_task([&app, last_seen = state.feishu_last_seen, options = std::move(options)](
                                    std::stop_token stop) { run_event_watcher(app, last_seen, options, stop); });
}

void stop_watcher(state::AppState& state) {
    auto slot = state.feishu_watcher->lock();
    // Emptying the slot lets a later start_watcher spawn again and makes a second stop do nothing.
    if (auto handle = std::exchange(*slot, std::nullopt)) handle->abort();
}

}  // namespace murmo::feishu::watcher
