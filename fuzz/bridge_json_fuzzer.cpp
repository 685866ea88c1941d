// Feeds arbitrary bytes to the reader of the pages' command messages and then, as a command
// handler would, reads their arguments: the typed accessors and the records the commands
// take. Nothing may crash; what the bounded reader accepts nests no deeper than its bound
// and writes back to the same value; a record a reader accepts writes back to a value that
// reads back equal; a refusal always says why.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/types/document_io.hpp"
#include "feishu/types.hpp"
#include "framework/command.hpp"
#include "framework/json.hpp"
#include "polish/wire.hpp"
#include "session/types.hpp"
#include "support.hpp"

namespace {

using namespace murmo;
using murmo::fuzz::expect;

int depth_of(const Json& value) {
    int deepest = 0;
    if (value.is_structured()) {
        for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
        ++deepest;
    }
    return deepest;
}

template <class Outcome>
void expect_reason(const Outcome& outcome) {
    if (!outcome) expect(!outcome.error().text().empty(), "a refusal without a reason");
}

template <class T>
void check_settings_record(const Json& value) {
    auto record = config::decode_value<T>(value);
    if (!record) {
        expect(!record.error().empty(), "a refused record without a reason");
        return;
    }
    auto again = config::decode_value<T>(config::to_value(*record));
    expect(again.has_value(), "a record's value form does not read back", again ? "" : again.error());
    expect(*again == *record, "a record's value form reads back different", config::to_compact_text(*record));
}

void check_messages(const Json& value) {
    auto messages = feishu::types::read_messages(value);
    if (!messages) {
        expect(!messages.error().empty(), "refused messages without a reason");
        return;
    }
    const Json written = Json::parse(feishu::types::to_json_array(*messages).dump());
    auto again = feishu::types::read_messages(written);
    expect(again.has_value() && *again == *messages, "messages do not read back as written", written.dump());
}

// What the commands read from one argument.
void read_argument(const framework::Args& args, std::string_view key) {
    expect_reason(args.string(key));
    expect_reason(args.boolean(key));
    expect_reason(args.u16(key));
    expect_reason(args.u32(key));
    expect_reason(args.string_list(key));
    expect_reason(args.byte_list(key));
    expect_reason(args.optional_string(key));
    auto value = args.value(key);
    expect_reason(value);
    if (!value) return;
    const Json& raw = value->get();
    (void)polish::decode_polish_config(raw);
    (void)session::decode_session_config(raw);
    check_settings_record<config::HotkeyConfig>(raw);
    check_settings_record<config::HistoryRecord>(raw);
    check_settings_record<config::AppConfig>(raw);
    check_messages(raw);
}

// The keys of the arguments (a few at most) and those the commands use.
std::vector<std::string> keys_to_read(const Json& args) {
    std::vector<std::string> keys = {"config", "record", "messages", "words", "data"};
    if (args.is_object()) {
        for (const auto& [key, item] : args.items()) {
            if (keys.size() >= 8) break;
            keys.push_back(key);
        }
    }
    return keys;
}

void read_arguments(Json args) {
    framework::InvokeRequest request;
    request.command = "fuzz";
    request.args = std::move(args);
    const framework::Args reader(request);
    for (const auto& key : keys_to_read(request.args)) read_argument(reader, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = framework::parse_bounded_json(text, framework::kMaxJsonTextBytes);
    if (!message) {
        expect(!message.error().empty(), "a refused message without a reason");
        return 0;
    }
    expect(depth_of(*message) <= kMaxJsonDepth, "a message nests past the bound");
    // What goes back to a page is written with invalid text replaced; the reader accepts
    // only valid text, so the written form is the same value.
    const std::string written = framework::Payload(*message).dump();
    auto reread = framework::parse_bounded_json(written, framework::kMaxJsonTextBytes);
    expect(reread.has_value() && *reread == *message, "the written message reads back different", written);

    // The bridge hands a command the message's "args" member (null meaning none).
    if (message->is_object()) {
        auto args = message->find("args");
        if (args != message->end() && !args->is_null()) read_arguments(*args);
    }
    read_arguments(std::move(*message));
    return 0;
}
