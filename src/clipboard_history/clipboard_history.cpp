#include "clipboard_history/clipboard_history.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "framework/app.hpp"
#include "runtime/never_destroyed.hpp"
#include "runtime/timer.hpp"

namespace murmo::clipboard_history {

namespace {

constexpr std::chrono::seconds kPollPeriod{2};

std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::shared_ptr<ClipboardHistory> new_history() {
    std::deque<std::string> entries;
    return std::make_shared<ClipboardHistory>(std::move(entries));
}

void poll_once(framework::ClipboardPlugin& clipboard, ClipboardHistory& history, WatcherState& state) {
    if (clipboard.is_secret()) return;
    auto read = clipboard.read_text();
    if (!read || !*read) return;
    std::string text(base::trim_white_space(**read));
    if (text.empty() || char_count(text) > kMaxChars) return;
    if (state.last_seen == text) return;
    state.last_seen = text;
    auto entries = history.lock();
    if (std::ranges::find(*entries, text) != entries->end()) return;
    if (entries->size() >= kCapacity) entries->pop_back();
    entries->push_front(std::move(text));
}

void spawn_watcher(framework::App& app, std::shared_ptr<ClipboardHistory> history) {
    auto clipboard = app.plugins().clipboard;
    if (!clipboard) return;
    auto state = std::make_shared<WatcherState>();
    // Runs until the process ends; nothing stops it.
    static runtime::NeverDestroyed<std::vector<runtime::AbortHandle>> watchers;
    watchers->push_back(runtime::run_every(kPollPeriod, [clipboard, history, state] {
        poll_once(*clipboard, *history, *state);
    }));
}

std::optional<std::string> build_clipboard_hint(const std::deque<std::string>& entries) {
    if (entries.empty()) return std::nullopt;
    std::string hint = "## 剪贴板上下文（参考）\n以下是用户最近复制的内容，可能包含即将出现的专有名词或术语，优先参考：";
    for (const auto& entry : entries) hint += "\n- " + entry;
    return hint;
}

}  // namespace murmo::clipboard_history
