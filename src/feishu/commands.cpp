/*
 * Answers the page's Feishu commands: each reads its arguments and the shared AppState as needed,
 * does the work and gives back JSON or a CommandError. lark-cli work goes to blocking jobs whose
 * futures are awaited through wait_for_job. The two fetch paths share one sequence: fetch
 * messages, collect senders missing from the name cache, look those up, then write the cached
 * names into the messages. AppState carries what outlives a call: the name cache, the last-seen
 * marks and the cached installer status. The name cache is locked in short stretches and not while
 * a look-up is awaited.
 */
#include "feishu/commands.hpp"

#include <exception>
#include <future>
#include <set>

#include "feishu/ai_reply.hpp"
#include "feishu/cli.hpp"
#include "feishu/fan_out.hpp"
#include "feishu/installer/installer.hpp"
#include "feishu/operations.hpp"
#include "feishu/watcher.hpp"
#include "framework/app.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace murmo::feishu::commands {

namespace {

using framework::CommandError;
using framework::Payload;

// Waits for a blocking-pool job; a job that ended abnormally gives its failure text.
template <class T>
std::expected<T, std::string> wait_for_job(std::future<T> job) {
    // get() rethrows whatever the job threw. For a job that returns a Result, callers therefore
    // check two layers: the outer one for a job that threw, the inner one for an operation that
    // reported failure.
    try {
        return job.get();
    } catch (const std::exception& failure) {
        return std::unexpected(std::string("task failed: ") + failure.what());
    } catch (...) {
        return std::unexpected(std::string("task failed"));
    }
}

// Runs an operation on the blocking pool and hands its result to the page.
template <class F, class Reply>
CommandOutcome on_blocking_pool(F operation, Reply reply) {
    auto result = wait_for_job(runtime::run_blocking(std::move(operation)));
    if (!result) return std::unexpected(CommandError(std::move(result.error())));
    // The inner layer: the job ran to its end, but the operation returned an error.
    if (!*result) return std::unexpected(CommandError(result->error()));
    return reply(std::move(**result));
}

// The senders of the messages whose names are neither cached nor already listed. Only
// well-formed open ids are looked up: the id becomes part of the request path.
void collect_unknown_senders(state::AppState& state, const std::vector<types::LarkMessage>& messages,
                             std::vector<std::string>& ids, std::set<std::string>& listed) {
    // The lock is held for the whole loop and released on return. Callers go on to resolve_names,
    // which takes it again, so it must not outlive this function.
    auto cache = state.feishu_name_cache->lock();
    for (const auto& message : messages) {
        const auto& id = message.sender_id;
        if (id.empty() || cache->contains(id) || !cli::is_well_formed_open_id(id)) continue;
        // The set drops repeats while the vector keeps first-seen order: senders a, b, a give a,
        // b. Passing the same pair for several chats removes repeats across them too.
        if (listed.insert(id).second) ids.push_back(id);
    }
}

// One name job after another; a failed one is passed over.
void resolve_names(state::AppState& state, const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        auto name = wait_for_job(cli::name_job(id));
        // Either layer may have failed. Nothing is cached for that id, so a later fetch tries it
        // again.
        if (!name || !*name) continue;
        // The lock lasts for this statement only; the slow wait above runs without it.
        state.feishu_name_cache->lock()->insert_or_assign(id, std::move(**name));
    }
}

// A cached name replaces the one the message came with; a sender missing from the cache keeps what
// it had. The caller must hold the cache's lock for the whole call.
void apply_names(const std::map<std::string, std::string>& cache, std::vector<types::LarkMessage>& messages) {
    for (auto& message : messages) {
        if (auto found = cache.find(message.sender_id); found != cache.end()) message.sender_name = found->second;
    }
}

std::expected<std::shared_ptr<state::AppState>, CommandError> app_state(CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    return *state;
}

// Prefers the configured window labelled "feishu" and builds the values below only when there is
// none.
framework::WindowConfig feishu_window_config(const framework::App& app) {
    for (const auto& config : app.context().windows) {
        if (config.label == "feishu") return config;
    }
    framework::WindowConfig config;
    config.label = "feishu";
    config.title = "murmo - 飞书";
    config.url = "/";
    config.width = 1000;
    config.height = 700;
    config.min_width = 860;
    config.min_height = 560;
    return config;
}

}  // namespace

// --- lark-cli for the page ---------------------------------------------------------------

CommandOutcome feishu_check_cli(CommandContext&) {
    // A job that threw also answers false, so the page gets a plain yes or no and never an error
    // from here.
    auto found = wait_for_job(runtime::run_blocking([] { return cli::find_lark_cli().has_value(); }));
    return Json(found && *found);
}

CommandOutcome feishu_list_chats(CommandContext&) {
    return on_blocking_pool(
        [] { return cli::list_chats(); },
        [](std::vector<types::ChatInfo> chats) -> CommandOutcome { return Payload(types::to_json_array(chats)); });
}

CommandOutcome feishu_search_contacts(CommandContext& context) {
    auto query = context.args().string("query");
    if (!query) return std::unexpected(query.error());
    // The query is moved into the closure, so the pool thread owns its text and does not reach
    // into this call's locals.
    return on_blocking_pool(
        [query = std::move(*query)] { return cli::search_contacts(query); },
        [](std::vector<types::ChatInfo> chats) -> CommandOutcome { return Payload(types::to_json_array(chats)); });
}

CommandOutcome feishu_send_reply(CommandContext& context) {
    auto chat_id = context.args().string("chatId");
    if (!chat_id) return std::unexpected(chat_id.error());
    auto text = context.args().string("text");
    if (!text) return std::unexpected(text.error());
    // Spelled out instead of using on_blocking_pool, which hands the operation's value to a reply
    // function: here only success or failure counts, and success is null.
    auto sent = wait_for_job(runtime::run_blocking(
        [chat_id = std::move(*chat_id), text = std::move(*text)] { return cli::send_message(chat_id, text); }));
    if (!sent) return std::unexpected(CommandError(std::move(sent.error())));
    if (!*sent) return std::unexpected(CommandError(sent->error()));
    return Json(nullptr);
}

// The status text is passed on as one JSON string; it is not parsed here.
CommandOutcome feishu_auth_status(CommandContext&) {
    return on_blocking_pool([] { return cli::auth_status(); },
                            [](std::string status) -> CommandOutcome { return Json(std::move(status)); });
}

// --- Chats and inbox ---------------------------------------------------------------------

std::expected<std::vector<types::LarkMessage>, std::string> fetch_chat_messages(
    state::AppState& state, const std::string& chat_id, std::uint32_t limit,
    const std::optional<std::string>& chat_name) {
    // The outer error is already text, while the operation's own error has to be turned into text
    // for the page.
    auto fetched = wait_for_job(cli::chat_fetch_job(chat_id, limit));
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    if (!*fetched) return std::unexpected(fetched->error().to_string());
    auto messages = std::move(**fetched);

    // Messages run newest first, so front() is the newest. An empty fetch leaves the earlier mark
    // in place.
    if (!messages.empty()) {
        state.feishu_last_seen->lock()->insert_or_assign(
            chat_id, std::pair(messages.front().message_id, messages.front().timestamp));
    }
    // A one-to-one chat opened by the partner's open id names the partner by the chat's name.
    if (types::is_open_id(chat_id) && chat_name) state.feishu_name_cache->lock()->insert_or_assign(chat_id, *chat_name);

    // Collected after the partner's name went into the cache, so a partner named by the chat needs
    // no look-up.
    std::vector<std::string> unknown;
    std::set<std::string> listed;
    collect_unknown_senders(state, messages, unknown, listed);
    resolve_names(state, unknown);
    // The temporary lock lives to the end of the full statement, so the cache stays locked while
    // the names are written.
    apply_names(*state.feishu_name_cache->lock(), messages);
    return messages;
}

std::expected<std::vector<types::InboxCard>, std::string> fetch_inbox(state::AppState& state,
                                                                      const std::string& user_open_id,
                                                                      std::int64_t now_ms) {
    auto listed_chats = wait_for_job(cli::chat_list_job());
    if (!listed_chats) return std::unexpected(std::move(listed_chats.error()));
    if (!*listed_chats) return std::unexpected(listed_chats->error().to_string());
    const auto& chats = **listed_chats;
    // A clock before the epoch counts as 0, which also keeps the subtraction from overflowing for
    // very low values. With now_ms at 1000000000 the cut-off is 827200000.
    const std::int64_t cut_off = now_ms < 0 ? -kInboxWindowMs : now_ms - kInboxWindowMs;

    using Fetched = Result<std::vector<types::LarkMessage>>;
    std::vector<std::pair<types::ChatInfo, std::vector<types::LarkMessage>>> kept;
    std::vector<std::string> unknown;
    std::set<std::string> listed;
    // The fetches run on pool threads, but the second callback runs on this thread, so kept,
    // unknown and listed need no lock. No stop token is passed, so run returns only after each
    // chat's result was taken.
    FanOut<types::ChatInfo, Fetched>::run(
        chats, kInboxFetchesAtOnce,
        [](const types::ChatInfo& chat) { return cli::fetch_messages(chat.chat_id, kInboxMessages); },
        [&](const types::ChatInfo& chat, std::optional<Fetched> fetched) {
            // A chat whose fetch threw, failed or came back empty is left out; the other chats
            // still make up the inbox.
            if (!fetched || !*fetched || (*fetched)->empty()) return;
            const auto& newest = (*fetched)->front();
            // Only the newest message decides. One exactly at the cut-off stays, and a chat the
            // user answered last is dropped whatever came before.
            if (newest.timestamp < cut_off || newest.sender_id == user_open_id) return;
            // Must come before the move below, which empties the fetched list. Dropped chats never
            // get here, so no look-ups are spent on their senders.
            collect_unknown_senders(state, **fetched, unknown, listed);
            kept.emplace_back(chat, std::move(**fetched));
        });
    // Waits until all chats are in, so a sender found in several chats is looked up once.
    resolve_names(state, unknown);

    std::vector<types::InboxCard> cards;
    {
        // One lock covers the naming of all cards; the block ends it before the sort.
        auto cache = state.feishu_name_cache->lock();
        for (auto& [chat, messages] : kept) {
            apply_names(*cache, messages);
            cards.push_back({chat.chat_id, chat.name, chat.chat_type, std::move(messages), ""});
        }
    }
    // Cards built above always hold a message; the 0 keeps front() from being called on an empty
    // list.
    auto newest_time = [](const types::InboxCard& card) {
        return card.messages.empty() ? 0 : card.messages.front().timestamp;
    };
    // Results arrive in the order the fetches finished, so the order shown comes from this sort.
    // Chats with equal times keep their finishing order.
    std::ranges::stable_sort(cards, [&](const auto& a, const auto& b) { return newest_time(a) > newest_time(b); });
    return cards;
}

// Goes through fetch_chat_messages, so reading a chat here also moves its last-seen mark.
CommandOutcome feishu_fetch_messages(CommandContext& context) {
    auto chat_id = context.args().string("chatId");
    if (!chat_id) return std::unexpected(chat_id.error());
    auto limit = context.args().u32("limit");
    if (!limit) return std::unexpected(limit.error());
    auto chat_name = context.args().optional_string("chatName");
    if (!chat_name) return std::unexpected(chat_name.error());
    auto state = app_state(context);
    if (!state) return std::unexpected(state.error());
    auto messages = fetch_chat_messages(**state, *chat_id, *limit, *chat_name);
    if (!messages) return std::unexpected(CommandError(std::move(messages.error())));
    return Payload(types::to_json_array(*messages));
}

// Leaves the last-seen marks alone, unlike feishu_fetch_messages. The clock is read here and
// passed in, so fetch_inbox itself works from a given time.
CommandOutcome feishu_fetch_inbox(CommandContext& context) {
    auto user_open_id = context.args().string("userOpenId");
    if (!user_open_id) return std::unexpected(user_open_id.error());
    auto state = app_state(context);
    if (!state) return std::unexpected(state.error());
    auto cards = fetch_inbox(**state, *user_open_id, ai_reply::now_unix_millis());
    if (!cards) return std::unexpected(CommandError(std::move(cards.error())));
    return Payload(types::to_json_array(*cards));
}

CommandOutcome feishu_open_window(CommandContext& context) {
    auto& app = context.app();
    // An existing window is brought back and focused, so a second call does not create another
    // under the same label.
    if (auto window = app.get_window("feishu")) {
        if (auto shown = window->show(); !shown) return std::unexpected(CommandError(shown.error()));
        if (auto focused = window->set_focus(); !focused) return std::unexpected(CommandError(focused.error()));
        return Json(nullptr);
    }
    auto created = app.create_window(feishu_window_config(app));
    if (!created) return std::unexpected(CommandError(created.error()));
    // The window table keeps every window hidden until asked for; this is the asking.
    if (auto shown = (*created)->show(); !shown) return std::unexpected(CommandError(shown.error()));
    if (auto focused = (*created)->set_focus(); !focused) return std::unexpected(CommandError(focused.error()));
    return Json(nullptr);
}

// --- Watcher and reply drafts -------------------------------------------------------------

CommandOutcome feishu_start_watcher(CommandContext& context) {
    auto state = app_state(context);
    if (!state) return std::unexpected(state.error());
    // Nothing about the start is reported back: the page gets null once the call returns.
    watcher::start_watcher(context.app(), **state);
    return Json(nullptr);
}

CommandOutcome feishu_stop_watcher(CommandContext& context) {
    auto state = app_state(context);
    if (!state) return std::unexpected(state.error());
    watcher::stop_watcher(**state);
    return Json(nullptr);
}

// Works on the messages the page sends along and fetches none itself. The draft goes back to the
// page as the command's answer.
CommandOutcome feishu_generate_reply(CommandContext& context) {
    auto messages = context.args().record<std::vector<types::LarkMessage>>("messages", types::read_messages);
    if (!messages) return std::unexpected(messages.error());
    auto user_open_id = context.args().string("userOpenId");
    if (!user_open_id) return std::unexpected(user_open_id.error());
    auto state = app_state(context);
    if (!state) return std::unexpected(state.error());
    auto draft = ai_reply::draft_for(**state, *messages, *user_open_id);
    if (!draft) return std::unexpected(CommandError(std::move(draft.error())));
    return Payload(ai_reply::to_json(*draft));
}

// --- The managed copy ---------------------------------------------------------------------

CommandOutcome feishu_lark_cli_status(CommandContext& context) {
    auto state = app_state(context);
    if (!state) return std::unexpected(state.error());
    // A cached status is answered at once, without a pool job. It stays until an install or
    // uninstall succeeds.
    if (auto cached = (*state)->lark_cli_status->copy()) return Payload(installer::to_json(*cached));
    // The directory is copied into the closure, so the job does not depend on the state object.
    auto computed =
        wait_for_job(runtime::run_blocking([dir = (*state)->app_data_dir] { return installer::status(dir); }));
    // There is one layer to check here, since the job returns a plain status. A job that threw
    // caches nothing, and the next call computes again.
    if (!computed) return std::unexpected(CommandError(std::move(computed.error())));
    (*state)->lark_cli_status->set(*computed);
    return Payload(installer::to_json(*computed));
}

CommandOutcome feishu_install_lark_cli(CommandContext& context) {
    auto state = app_state(context);
    if (!state) return std::unexpected(state.error());
    // The cached status is cleared after the install has ended. Cleared before it, a status call
    // made during the install could store the old answer again.
    if (auto installed = installer::install(context.app(), (*state)->app_data_dir); !installed) {
        return std::unexpected(CommandError(installed.error()));
    }
    (*state)->lark_cli_status->set(std::nullopt);
    return Json(nullptr);
}

CommandOutcome feishu_uninstall_lark_cli(CommandContext& context) {
    auto state = app_state(context);
    if (!state) return std::unexpected(state.error());
    // Same order as for the install: remove first, then clear the cached status so the next status
    // call looks at the directory anew.
    if (auto removed = installer::uninstall((*state)->app_data_dir); !removed) {
        return std::unexpected(CommandError(removed.error()));
    }
    (*state)->lark_cli_status->set(std::nullopt);
    return Json(nullptr);
}

}  // namespace murmo::feishu::commands
