/*
 * Turns the text lark-cli prints into chats, messages, a user name or a sign-in state. The list
 * readers share one path: parse_output makes bounded JSON, data_array finds the array under
 * "data", and the conversions in types build one record per item, dropping the items they reject
 * and keeping the order of the rest. A parse failure goes back to the caller as error text, except
 * in read_sign_in_state, which turns it into a signed-out state.
 */
#include "feishu/tool_output.hpp"

#include "framework/json.hpp"

namespace murmo::feishu::cli {

namespace {

// The tool's output as JSON; nesting deeper than any real reply is refused, not walked.
std::expected<Json, std::string> parse_output(std::string_view text) {
    return framework::parse_bounded_json(text, framework::kMaxJsonTextBytes);
}

// data → <key>, when it is an array.
const Json* data_array(const Json& output, const char* key) {
    // The returned pointer points into output, so the caller must keep the parsed JSON alive while
    // looping over it. Null covers a missing key and a wrong type alike.
    if (!output.is_object()) return nullptr;
    auto data = output.find("data");
    if (data == output.end() || !data->is_object()) return nullptr;
    auto items = data->find(key);
    if (items == data->end() || !items->is_array()) return nullptr;
    return &*items;
}

std::vector<types::ChatInfo> contacts_of(const Json& output) {
    std::vector<types::ChatInfo> contacts;
    if (const auto* users = data_array(output, "users")) {
        for (const auto& item : *users) {
            if (auto contact = types::contact_from_item(item)) contacts.push_back(std::move(*contact));
        }
    }
    return contacts;
}

}  // namespace

std::expected<std::vector<types::ChatInfo>, std::string> read_chat_list(std::string_view output) {
    auto parsed = parse_output(output);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    std::vector<types::ChatInfo> chats;
    // A reply that is valid JSON but has no such array, for example {"code":0}, gives an empty
    // list and not an error.
    if (const auto* items = data_array(*parsed, "items")) {
        for (const auto& item : *items) {
            if (auto chat = types::chat_from_item(item)) chats.push_back(std::move(*chat));
        }
    }
    return chats;
}

std::expected<std::vector<types::ChatInfo>, std::string> read_contacts(std::string_view output) {
    auto parsed = parse_output(output);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return contacts_of(*parsed);
}

std::expected<std::vector<types::LarkMessage>, std::string> read_message_list(std::string_view output,
                                                                             std::string_view container_id) {
    auto parsed = parse_output(output);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    std::vector<types::LarkMessage> messages;
    if (const auto* items = data_array(*parsed, "items")) {
        for (const auto& item : *items) {
            if (auto message = types::message_from_item(item, container_id)) messages.push_back(std::move(*message));
        }
    }
    return messages;
}

std::expected<std::string, std::string> read_user_name(std::string_view output) {
    auto parsed = parse_output(output);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const Json* name = &*parsed;
    // Goes down one key per round: {"data":{"user":{"name":"A"}}} ends at "A". The contains check
    // must come first, since operator[] on a const object needs the key to exist.
    for (const char* key : {"data", "user", "name"}) {
        if (!name->is_object() || !name->contains(key)) return std::string("未知");
        name = &(*name)[key];
    }
    return name->is_string() ? name->get<std::string>() : std::string("未知");
}

SignInState read_sign_in_state(std::string_view output) {
    SignInState state;
    if (auto parsed = parse_output(output); parsed && parsed->is_object()) {
        auto identity = parsed->find("identity");
        state.logged_in =
            identity != parsed->end() && identity->is_string() && identity->get_ref<const std::string&>() == "user";
        // Read independently of identity, so an open id can be present while logged_in is false.
        auto id = parsed->find("userOpenId");
        if (id != parsed->end() && id->is_string()) state.user_open_id = id->get<std::string>();
    }
    return state;
}

}  // namespace murmo::feishu::cli
