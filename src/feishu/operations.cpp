/*
 * Turns the program's Feishu requests into lark-cli calls and the tool's output into typed
 * results. A request builds an argument list, runs the tool and, where the reply matters, hands
 * the output to a reader. list_chats merges two such calls and tolerates the failure of one, while
 * auth_status starts the tool itself so that it can look at both output streams. The job functions
 * at the end run the blocking calls on a pool and return futures.
 */
#include "feishu/operations.hpp"

#include <fmt/format.h>

#include <exception>
#include <set>
#include <stdexcept>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "feishu/cli.hpp"
#include "framework/json.hpp"
#include "runtime/runtime.hpp"

namespace murmo::feishu::cli {

namespace {

constexpr const char* kTarget = "murmo_lib::feishu::cli";
constexpr std::size_t kLongestOpenIdTail = 128;

// One line without spaces between the parts. Invalid UTF-8 is replaced instead of making dump
// throw, so text from the user cannot raise that exception here.
std::string compact(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

const std::vector<std::string> kChatListArgs = {
    "api", "GET", "/open-apis/im/v1/chats", "--as", "user", "--page-all", "--format", "json"};
// The same arguments search_contacts_args gives for an empty query.
const std::vector<std::string> kChattedContactsArgs = {"contact", "+search-user", "--has-chatted", "--format", "json"};

// A failed call or an unreadable reply gives an empty list, not an error: list_chats still has the
// contacts and reports a failure only when those fail too.
std::vector<types::ChatInfo> chats_from_first_call() {
    auto output = run_lark_cli(kChatListArgs);
    if (!output) {
        log::warn(kTarget, "feishu: list_chats /im/v1/chats failed (permission?): {}", output.error().to_string());
        return {};
    }
    auto chats = read_chat_list(*output);
    return chats ? std::move(*chats) : std::vector<types::ChatInfo>{};
}

Result<std::vector<types::ChatInfo>> chatted_contacts() {
    auto output = run_lark_cli(kChattedContactsArgs);
    if (!output) return fail(std::move(output.error()));
    auto contacts = read_contacts(*output);
    if (!contacts) return fail(AppError::feishu("parse chatted contacts: " + contacts.error()));
    return std::move(*contacts);
}

// Runs a job on the blocking pool; a throwing job hands its exception to the waiter.
template <class F>
auto on_blocking_pool(F work) {
    return runtime::run_blocking(std::move(work));
}

}  // namespace

// Accepts "ou_" plus 1 to 128 ASCII letters, digits, "_" or "-": "ou_a-1" passes, "ou_" and
// "ou_a/b" do not. Comparing ranges by hand keeps the result independent of the locale.
bool is_well_formed_open_id(std::string_view id) {
    if (!id.starts_with("ou_")) return false;
    auto tail = id.substr(3);
    if (tail.empty() || tail.size() > kLongestOpenIdTail) return false;
    for (char c : tail) {
        const bool allowed =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

Result<std::vector<types::ChatInfo>> list_chats() {
    auto chats = chats_from_first_call();
    auto contacts = chatted_contacts();
    if (!contacts) {
        // With no chats either, there is nothing to show and the contacts' error is returned;
        // chats already found are worth more than an error and are returned without the contacts.
        if (chats.empty()) return fail(std::move(contacts.error()));
        log::warn(kTarget, "feishu: list_chatted_contacts failed: {}", contacts.error().to_string());
        return chats;
    }
    std::set<std::string> listed;
    for (const auto& chat : chats) listed.insert(chat.chat_id);
    for (auto& contact : *contacts) {
        // insert reports whether the id was new, so a contact already among the chats, or repeated
        // among the contacts, is dropped and the chat's own entry wins.
        if (listed.insert(contact.chat_id).second) chats.push_back(std::move(contact));
    }
    return chats;
}

std::vector<std::string> search_contacts_args(const std::string& query) {
    std::vector<std::string> args = {"contact", "+search-user", "--has-chatted"};
    if (!query.empty()) {
        args.emplace_back("--query");
        args.push_back(query);
    }
    args.emplace_back("--format");
    args.emplace_back("json");
    return args;
}

Result<std::vector<types::ChatInfo>> search_contacts(const std::string& query) {
    auto output = run_lark_cli(search_contacts_args(query));
    if (!output) return fail(std::move(output.error()));
    auto contacts = read_contacts(*output);
    if (!contacts) return fail(AppError::feishu("parse contacts: " + contacts.error()));
    return std::move(*contacts);
}

std::vector<std::string> fetch_messages_args(const std::string& id, std::uint32_t limit) {
    OrderedJson query = OrderedJson::object();
    query["container_id_type"] = types::is_open_id(id) ? "p2p" : "chat";
    query["container_id"] = id;
    // Newest first, so that a limit of 20 asks for the latest 20 messages and not the oldest.
    query["sort_type"] = "ByCreateTimeDesc";
    query["page_size"] = limit;
    return {"api", "GET", "/open-apis/im/v1/messages", "--as", "user", "--params", compact(query), "--format", "json"};
}

Result<std::vector<types::LarkMessage>> fetch_messages(const std::string& id, std::uint32_t limit) {
    auto output = run_lark_cli(fetch_messages_args(id, limit));
    if (!output) return fail(std::move(output.error()));
    auto messages = read_message_list(*output, id);
    if (!messages) return fail(AppError::feishu("parse messages: " + messages.error()));
    return std::move(*messages);
}

std::vector<std::string> send_message_args(const std::string& id, const std::string& text) {
    OrderedJson receiver = OrderedJson::object();
    // The receiver's kind goes into the query parameters, apart from the body that carries the id,
    // and the two must agree.
    receiver["receive_id_type"] = id.starts_with("ou_") ? "open_id" : "chat_id";
    OrderedJson content = OrderedJson::object();
    content["text"] = text;
    // The content is itself JSON text carried as a string: the message text is encoded
    // twice, so quotes, backslashes and line breaks reach Feishu unchanged.
    OrderedJson body = OrderedJson::object();
    body["receive_id"] = id;
    body["msg_type"] = "text";
    // A text of a"b becomes {"text":"a\"b"} here, and the outer compact escapes those quotes and
    // the backslash again.
    body["content"] = compact(content);
    return {"api",
            "POST",
            "/open-apis/im/v1/messages",
            "--as",
            "user",
            "--params",
            compact(receiver),
            "--data",
            compact(body),
            "--format",
            "json"};
}

VoidResult send_message(const std::string& id, const std::string& text) {
    auto output = run_lark_cli(send_message_args(id, text));
    if (!output) return fail(std::move(output.error()));
    return {};
}

Result<std::string> resolve_user_name(const std::string& open_id) {
    // The id becomes part of the request path, so anything with "/" or "?" has to be stopped
    // before it could change which resource is asked for.
    if (!is_well_formed_open_id(open_id)) return fail(AppError::feishu("not a user open id"));
    OrderedJson kind = OrderedJson::object();
    kind["user_id_type"] = "open_id";
    auto output = run_lark_cli({"api", "GET", fmt::format("/open-apis/contact/v3/users/{}", open_id), "--as", "user",
                                "--params", compact(kind), "--format", "json"});
    if (!output) return fail(std::move(output.error()));
    auto name = read_user_name(*output);
    if (!name) return fail(AppError::feishu("parse user name: " + name.error()));
    return std::move(*name);
}

Result<std::string> auth_status() {
    auto tool = find_lark_cli();
    if (!tool) return fail(AppError::feishu("lark-cli not found"));
    auto ran = start_tool(*tool, {"auth", "status"});
    if (!ran) return fail(std::move(ran.error()));
    const std::string out = base::to_valid_utf8(ran->out);
    // Standard output is preferred; only when it is blank is standard error taken, so the state
    // can be read from either.
    const std::string raw = base::trim_white_space(out).empty() ? base::to_valid_utf8(ran->err) : out;
    // The tool's own account details stay out of the log.
    log::debug(kTarget, "feishu: auth_status cli={} raw={} bytes", *tool, raw.size());

    auto state = read_sign_in_state(raw);
    OrderedJson status = OrderedJson::object();
    status["logged_in"] = state.logged_in;
    status["user_open_id"] = std::move(state.user_open_id);
    status["cli"] = *tool;
    status["raw"] = raw;
    return compact(status);
}

std::future<Result<std::vector<types::ChatInfo>>> chat_list_job() {
    return on_blocking_pool([] { return list_chats(); });
}

// The id is moved into the job, which may run after the caller's string is gone.
std::future<Result<std::vector<types::LarkMessage>>> chat_fetch_job(std::string chat_id, std::uint32_t limit) {
    return on_blocking_pool([chat_id = std::move(chat_id), limit] { return fetch_messages(chat_id, limit); });
}

std::future<Result<std::string>> name_job(std::string open_id) {
    return on_blocking_pool([open_id = std::move(open_id)] { return resolve_user_name(open_id); });
}

}  // namespace murmo::feishu::cli
