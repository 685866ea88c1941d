// Feeds arbitrary bytes, as if lark-cli had printed them, to each reader of its output, and
// the parsed value to the flattening of rich-text posts. Nothing may crash; every text the
// records carry is valid UTF-8 (they go to the pages as JSON); the messages read back equal
// when the pages send them back; a refusal always says why.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "feishu/tool_output.hpp"
#include "feishu/types.hpp"
#include "framework/json.hpp"
#include "support.hpp"

namespace {

using namespace murmo;
using namespace murmo::feishu;
using murmo::fuzz::expect;

void expect_text(std::string_view text, std::string_view what) {
    expect(base::is_valid_utf8(text), what, text);
}

// The records as the pages receive them: strict writing fails on invalid text.
template <class T>
void check_written(const std::vector<T>& records) {
    std::string written;
    try {
        written = types::to_json_array(records).dump();
    } catch (const std::exception& error) {
        fuzz::broken("a record cannot be written", error.what());
    }
    expect(framework::parse_bounded_json(written, framework::kMaxJsonTextBytes).has_value(),
           "a written record does not parse", written);
}

void check_chats(const std::expected<std::vector<types::ChatInfo>, std::string>& chats) {
    if (!chats) {
        expect(!chats.error().empty(), "a refusal without a reason");
        return;
    }
    for (const auto& chat : *chats) {
        expect_text(chat.chat_id, "a chat id that is not UTF-8");
        expect_text(chat.name, "a chat name that is not UTF-8");
    }
    check_written(*chats);
}

void check_messages(std::string_view output, std::string_view container_id) {
    auto messages = cli::read_message_list(output, container_id);
    if (!messages) {
        expect(!messages.error().empty(), "a refusal without a reason");
        return;
    }
    for (const auto& message : *messages) {
        expect(message.chat_id == container_id, "a message carries another container's id", message.chat_id);
        for (const std::string* text : {&message.message_id, &message.sender_id, &message.sender_name,
                                        &message.content, &message.chat_type}) {
            expect_text(*text, "a message text that is not UTF-8");
        }
    }
    check_written(*messages);
    const Json sent_back = Json::parse(types::to_json_array(*messages).dump());
    auto again = types::read_messages(sent_back);
    expect(again.has_value() && *again == *messages, "messages do not read back as the pages send them",
           sent_back.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    check_chats(cli::read_chat_list(output));
    check_chats(cli::read_contacts(output));
    check_messages(output, "oc_fuzz");
    check_messages(output, "ou_fuzz");

    if (auto name = cli::read_user_name(output)) {
        expect_text(*name, "a user name that is not UTF-8");
    } else {
        expect(!name.error().empty(), "a refusal without a reason");
    }
    const auto sign_in = cli::read_sign_in_state(output);
    expect_text(sign_in.user_open_id, "an open id that is not UTF-8");

    if (auto parsed = framework::parse_bounded_json(output, framework::kMaxJsonTextBytes)) {
        const std::string text = types::extract_post_text(*parsed);
        expect(!text.empty(), "a post flattened to nothing");
        expect_text(text, "a flattened post that is not UTF-8");
    }
    return 0;
}
