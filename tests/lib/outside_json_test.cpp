// Every reader of JSON that comes from outside the program, fed a text nesting 100,000
// levels deep: each answers its own clear error (or its documented fallback) and none
// overflows its stack. The record readers of the settings, the keychain item and the chat
// replies never go deeper than their records: they step over unknown members without
// recursing and refuse a list where a text belongs.
#include <gtest/gtest.h>

#include <functional>

#include "config/secure/secret_map.hpp"
#include "config/secure/secure_store.hpp"
#include "config/secure/testing.hpp"
#include "config/store/store.hpp"
#include "data_collector/uploader.hpp"
#include "feishu/types.hpp"
#include "framework/json.hpp"
#include "memory/store.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "polish/wire.hpp"
#include "stt/volc_asr_frames.hpp"
#include "support/fake_search_server.hpp"
#include "support/test_env.hpp"
#include "tools/builtin/web_search.hpp"
#include "tools/commands.hpp"
#include "tools/executor.hpp"

namespace murmo {
namespace {

constexpr int kDeep = 100000;
const std::string kDeepArrays = std::string(kDeep, '[') + std::string(kDeep, ']');

// Builds valid JSON of 600,001 characters: 100,000 openings of five characters each, the 1, and
// 100,000 closing braces. The settings row relies on that length for its error column.
std::string deep_objects() {
    std::string text;
    for (int i = 0; i < kDeep; ++i) text += "{\"a\":";
    return text + "1" + std::string(kDeep, '}');
}

// A tool that must never run: its arguments cannot be read.
class NeverRuns : public tools::Tool {
public:
    std::string name() const override { return "never"; }
    std::string description() const override { return "never runs"; }
    Json parameters_schema() const override { return {{"type", "object"}}; }
    tools::ToolPermission permission() const override { return tools::ToolPermission::Safe; }
    // Had the executor run the tool, its output would be "ran" and not the error text that the row
    // expects.
    tools::ToolOutcome execute(Json, std::stop_token) const override { return "ran"; }
};

// Wraps the JSON in a server frame and returns the decoder's error text, or "decoded" when it is
// accepted. After eight fixed bytes comes the payload length, highest byte first: 200,000 is sent
// as 00 03 0D 40. It has to match the payload, or the decoder might fail on the frame before
// reaching the JSON.
std::string volc_result_frame(const std::string& json) {
    stt::volc_asr::Bytes frame{0x11, 0x90, 0x10, 0x00, 0, 0, 0, 1};
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(json.size() >> shift));
    frame.insert(frame.end(), json.begin(), json.end());
    auto decoded = stt::volc_asr::decode_server_response(frame);
    return decoded ? "decoded" : decoded.error().detail();
}

// Gives the test a fake keychain under a fixed scope and a temporary data directory, and resets
// the process-wide store afterwards so that later tests do not inherit the token saved here.
class OutsideJsonTest : public ::testing::Test {
protected:
    OutsideJsonTest() {
        config::secure::testing::reset_process_state();
        config::secure::install_keychain(std::make_shared<platform::keychain::FakeKeychain>());
        config::secure::init_keychain_scope("com.murmo.app");
    }
    ~OutsideJsonTest() override { config::secure::testing::reset_process_state(); }

    test::TempDir data;
};

TEST_F(OutsideJsonTest, EveryReaderRefusesADeepText) {
    const std::string too_deep = "JSON nests deeper than 512 levels";
    const std::string objects = deep_objects();

    test::FakeSearchServer search_service;
    // The web search row goes to this local server, so the address override and the server have to
    // stay alive until the rows have run.
    test::ScopedEnv backend("MURMO_BACKEND_URL", search_service.base_url());
    ASSERT_TRUE(config::secure::set_api_key("oauth_access_token", "token"));
    search_service.reply("/v1/search", 200, R"({"results":)" + kDeepArrays + "}");

    auto registry = std::make_shared<tools::ToolRegistry>();
    registry->register_tool(std::make_shared<NeverRuns>());
    tools::ToolExecutor executor(registry, std::make_shared<runtime::Notify>());

    // Each reader is wrapped to return one text: its error, or a word such as "empty" for a
    // fallback. Readers with different result types can then share one comparison.
    struct Row {
        const char* reader;
        std::function<std::string()> read;
        std::string expected;
    };
    // Not every expected text is the depth error. The summary is cut to 100 characters. In the
    // chat rows the prefix takes 11 columns, columns 12 and 13 open the list and its first choice,
    // and the bracket at column 14 stands where a text belongs. The keychain reader stops at the
    // first nested object for the same reason.
    const Row rows[] = {
        {"bounded parse, arrays",
         [] { return framework::parse_bounded_json(kDeepArrays, framework::kMaxJsonTextBytes).error(); }, too_deep},
        {"bounded parse, objects",
         [&] { return framework::parse_bounded_json(objects, framework::kMaxJsonTextBytes).error(); }, too_deep},
        {"cloud recogniser result frame", [] { return volc_result_frame(kDeepArrays); },
         "Parse server response JSON: " + too_deep},
        {"tool call arguments from the model",
         [&] { return executor.execute_single({"c1", "function", {"never", objects}}, {}).output; },
         "Invalid arguments JSON: " + too_deep},
        {"confirmation summary of tool arguments", [] { return tools::commands::summarize_args(kDeepArrays); },
         std::string(100, '[')},
        {"web search reply",
         [] { return tools::builtin::web_search::WebSearch().execute({{"query", "q"}}, {}).error(); },
         "Failed to parse response: " + too_deep},
        {"memory file",
         [this] {
             // Equality with a default-made store shows that the unreadable file counts as no
             // memories, not as a failure.
             test::write_file(data.path() / "memory" / "core.json", R"({"entries":)" + kDeepArrays + "}");
             return memory::load(data.path()) == memory::MemoryStore{} ? "empty" : "loaded";
         },
         "empty"},
        {"sync state file",
         [this] {
             // The user_id is readable and comes first, so a result equal to the default state
             // shows that the file is dropped as a whole and not half loaded.
             test::write_file(data.path() / "sync_state.json", R"({"user_id":"u","history_ids":)" + kDeepArrays + "}");
             data_collector::uploader::DataUploader uploader(nullptr, data.path(), "", "");
             return uploader.load_sync_state() == data_collector::uploader::SyncState{} ? "empty" : "loaded";
         },
         "empty"},
        {"chat message content",
         [&] {
             // The content is a string that itself holds JSON, so the item stays shallow and only
             // the second parse meets the depth. The message is kept, with a placeholder as its
             // content.
             Json item = {{"message_id", "om_1"}, {"msg_type", "post"}, {"body", {{"content", objects}}}};
             return feishu::types::message_from_item(item, "oc_1")->content;
         },
         "[富文本]"},
        {"settings file",
         [&] {
             // The reader steps over the unknown member a and then misses language when general
             // closes. The prefix is 11 characters and the value 600,001, which puts that closing
             // brace at column 600,012.
             test::write_file(data.path() / "config.json", R"({"general":)" + objects + "}");
             auto loaded = config::store::load_config(data.path());
             return loaded ? "loaded" : loaded.error().to_string();
         },
         "Serialization error: missing field `language` at line 1 column 600012"},
        {"keychain item", [&] { return config::secure::parse_json(objects).error().to_string(); },
         "Config error: Keychain JSON parse error: invalid type: map, expected a string"},
        {"chat completion reply",
         [] { return polish::decode_chat_response(R"({"choices":)" + kDeepArrays + "}").error(); },
         "invalid type: sequence, expected a string at line 1 column 14"},
        {"chat stream chunk",
         [] { return polish::decode_stream_chunk(R"({"choices":)" + kDeepArrays + "}").error(); },
         "invalid type: sequence, expected a string at line 1 column 14"},
    };
    // The rows run here, while the objects captured by reference still exist. A mismatch is
    // reported with the reader's name and the remaining rows go on.
    for (const auto& row : rows) EXPECT_EQ(row.read(), row.expected) << row.reader;
}

}  // namespace
}  // namespace murmo
