/*
 * Turns a tool call's raw argument text into one short line for the approval prompt, and carries
 * the user's answer or abort back to the waiting side. An answer finds its promise by call id in
 * the shared pending map, and fulfilling it wakes the thread blocked in confirm_with_user. An
 * abort goes through shared application state instead, as a notification and a flag.
 */
#include "tools/commands.hpp"

#include <fmt/format.h>

#include <future>

#include "framework/json.hpp"
#include "state/app_state.hpp"
#include "tools/text.hpp"
#include "tools/types.hpp"

namespace murmo::tools::commands {

std::string truncate(std::string_view text, std::size_t n) { return text::first_chars(text, n); }

std::string summarize_args(std::string_view raw_arguments) {
    auto parsed = framework::parse_bounded_json(raw_arguments, framework::kMaxJsonTextBytes);
    // Text that does not parse is still shown, cut to 100 characters, so the prompt has something
    // to display.
    if (!parsed) return truncate(raw_arguments, 100);
    const Json& args = *parsed;
    auto str = [&](const char* key) { return string_arg(args, key); };

    // The first key holding a string decides, so the order of these checks is their priority:
    // {"path":"a.txt","content":"hello"} gives "a.txt (5B)" and never reaches the content case
    // below.
    if (auto command = str("command")) return "$ " + truncate(*command, 80);
    if (auto path = str("path")) {
        if (args.contains("content")) {
            const auto& content = args["content"];
            // The size is in bytes while truncate counts characters, so "é" as content shows 2B;
            // content that is not a string shows 0B.
            auto bytes = content.is_string() ? content.get_ref<const std::string&>().size() : 0;
            return fmt::format("{} ({}B)", truncate(*path, 60), bytes);
        }
        return truncate(*path, 100);
    }
    if (auto destination = str("destination")) {
        auto source = str("source");
        return fmt::format("{} → {}", source ? truncate(*source, 40) : std::string("?"), truncate(*destination, 40));
    }
    if (auto url = str("url")) return truncate(*url, 100);
    if (auto name = str("name")) return truncate(*name, 100);
    if (auto value = str("text")) return "\"" + truncate(*value, 80) + "\"";
    if (auto query = str("query")) return "搜索: " + truncate(*query, 80);
    if (auto content = str("content")) return "\"" + truncate(*content, 80) + "\"";
    return truncate(raw_arguments, 100);
}

framework::CommandOutcome tool_confirm_response(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    auto call_id = context.args().string("callId");
    if (!call_id) return std::unexpected(call_id.error());
    auto approved = context.args().boolean("approved");
    if (!approved) return std::unexpected(approved.error());

    auto pending = (*state)->pending_confirmations->lock();
    auto entry = pending->find(*call_id);
    // An id with no entry, already answered or timed out, is no error: the command still returns
    // null.
    if (entry != pending->end()) {
        // The promise is taken out before the erase destroys its map entry, and stays alive here
        // until it is fulfilled.
        auto sender = std::move(entry->second);
        pending->erase(entry);
        try {
            sender->set_value(*approved);
        } catch (const std::future_error&) {
            // The waiting side already has its answer; a late answer goes nowhere.
        }
    }
    return Json(nullptr);
}

framework::CommandOutcome abort_tool_execution(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    (*state)->tool_abort->notify_waiters();
    (*state)->chat_abort_flag->store(true, std::memory_order_relaxed);
    return Json(nullptr);
}

}  // namespace murmo::tools::commands
