/*
 * Runs the real harness binary as a child process, feeds it one JSON request per line and checks
 * the JSON lines it prints. run_harness writes the requests to a file, starts the binary through
 * the shell with that file as its input, and sorts the output into replies and events by whether a
 * line has an "event" member. Replies are matched to requests by position. Each test has its own
 * data directory, which outlives the run so that saved files can be examined afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include "config/types/document_io.hpp"
#include "framework/json.hpp"
#include "support/test_env.hpp"

namespace murmo {
namespace {

// What one run printed. reply_lines[i] is the exact text of replies[i], kept because member order
// matters to one test. Replies and events are stored apart, so their order relative to each other
// is lost. The exit code stays -1 when the process could not be started.
struct HarnessRun {
    std::vector<std::string> reply_lines;
    std::vector<Json> replies;
    std::vector<Json> events;
    int exit_code = -1;
};

// Feeds the lines to the real harness binary and collects what it prints.
HarnessRun run_harness(const std::filesystem::path& data_dir, const std::vector<std::string>& input) {
    // The directory must outlive the child, which reads its input from here and uses it as its
    // home; it is a local of the function, so it lasts past pclose.
    test::TempDir scratch;
    auto input_path = scratch.path() / "input.jsonl";
    std::string text;
    for (const auto& line : input) text += line + "\n";
    test::write_file(input_path, text);
    // The child's error output is discarded, so that log text cannot mix with the JSON lines. The
    // paths go into the shell command unquoted and must therefore hold no spaces or shell
    // characters.
    auto command = (test::binary_dir() / "bin" / "murmo-harness").string() + " --data-dir " + data_dir.string() +
                   " --home " + scratch.path().string() + " < " + input_path.string() + " 2>/dev/null";
    HarnessRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[1 << 16];
    std::string line;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        line += buffer;
        // fgets returns at most 65,535 characters at a time, so a longer line arrives in pieces.
        // They are gathered until the newline comes, and only then is the text parsed.
        if (line.empty() || line.back() != '\n') continue;
        auto parsed = Json::parse(line);
        (parsed.contains("event") ? run.events : run.replies).push_back(parsed);
        if (!parsed.contains("event")) run.reply_lines.push_back(line.substr(0, line.size() - 1));
        line.clear();
    }
    // pclose waits for the child and returns a wait status, from which the exit code has to be
    // extracted.
    run.exit_code = WEXITSTATUS(::pclose(pipe));
    return run;
}

// Command names are matched with their case, so App_exit is unknown and does not end the run. A
// line that is not JSON also gets its own reply, which keeps replies and requests in step.
TEST(HarnessTest, AnswersEachLineInOrder) {
    test::TempDir data;
    auto run = run_harness(data.path(), {
                                            R"({"cmd":"app_is_ready","args":{},"label":"main"})",
                                            R"({"cmd":"App_exit","args":{}})",
                                            R"(not json)",
                                        });
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.replies.size(), 3u);
    EXPECT_EQ(run.replies[0], (Json{{"ok", true}}));
    EXPECT_EQ(run.replies[1], (Json{{"err", "Command App_exit not found"}}));
    EXPECT_TRUE(run.replies[2].contains("err"));
    ASSERT_GE(run.events.size(), 2u);
    // The start-up events come in a fixed order. At least two are required, so further events do
    // not break the test.
    EXPECT_EQ(run.events[0], (Json{{"event", "app:ready"}, {"payload", nullptr}}));
    EXPECT_EQ(run.events[1]["event"], "app:status");
}

TEST(HarnessTest, SettingsReplyKeepsTheDocumentsDeclaredOrder) {
    test::TempDir data;
    auto run = run_harness(data.path(), {R"({"cmd":"get_config","args":{},"label":"main"})",
                                         R"({"cmd":"update_config","args":{"partial":{}}})"});
    ASSERT_EQ(run.reply_lines.size(), 2u);
    // The expected text comes from the same serializer and defaults, so a change of default needs
    // no edit here. An empty partial update must answer the very same text.
    auto expected = "{\"ok\":" + config::to_compact_text(config::AppConfig::defaults()) + "}";
    EXPECT_EQ(run.reply_lines[0], expected);
    EXPECT_EQ(run.reply_lines[1], expected);

    std::vector<std::string> sections;
    auto text = run.reply_lines[0];
    // The top-level members, in the order the text lists them.
    int depth = 0;
    // Walks the raw text by bracket depth: depth 1 is the reply object and depth 2 is the settings
    // document inside "ok". In {"ok":{"general":{ the quote of ok is at depth 1 and is passed
    // over, while the quote of general, at index 7, is at depth 2 and starts a section name.
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // At depth 2 a quote after '{' or ',' opens a member name; one after ':' would open a
        // value. Looking one character back is in range, since depth 2 needs two brackets before
        // it.
        if (c == '"' && depth == 2 && (text[i - 1] == '{' || text[i - 1] == ',')) {
            auto end = text.find('"', i + 1);
            sections.push_back(text.substr(i + 1, end - i - 1));
            // Moves to the closing quote, so the loop continues after the name and does not take
            // that quote for the start of another string.
            i = end;
        } else if (c == '"') {
            // Skips any other string whole, so that brackets inside it do not change the depth. A
            // backslash advances one extra character, which keeps an escaped quote from ending the
            // string early.
            for (++i; text[i] != '"'; ++i) i += text[i] == '\\';
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    EXPECT_EQ(sections, (std::vector<std::string>{"general", "hotkey", "audio", "stt", "polish", "ai", "volcAsr",
                                                  "dictionary", "history", "translation", "stats", "profile",
                                                  "feishu", "auth"}));
}

// A request nesting 100,000 levels, a line over the size bound and members of the wrong
// type each answer an error line, and the harness goes on answering.
TEST(HarnessTest, OversizedOrMalformedLinesAnswerErrorsAndTheNextStillAnswers) {
    test::TempDir data;
    // The brackets are balanced, so the text is valid JSON and depth alone is the reason to refuse
    // it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The padding by itself is as long as the bound, so the members around it push the line over.
    const std::string huge = R"({"cmd":"app_is_ready","args":{"pad":")" +
                             std::string(framework::kMaxJsonTextBytes, 'x') + R"("}})";
    // The line itself counts: request, args and partial take three levels, so the value of
    // general nests exactly as deep as allowed; it is merged into the settings and read back.
    std::string at_bound = "1";
    // The innermost 1 adds no level, so 3 outer levels plus 509 objects make exactly 512, the
    // deepest that passes. One more turn of this loop would make the first request fail.
    for (int level = 0; level < 509; ++level) at_bound = "{\"x\":" + at_bound + "}";
    auto run = run_harness(data.path(), {
                                            R"({"cmd":"update_config","args":{"partial":{"general":)" + at_bound + "}}}",
                                            R"({"cmd":"update_config","args":{"partial":)" + deep + "}}",
                                            R"({"cmd":"update_config","args":{"partial":{"general":)" + deep + "}}}",
                                            huge,
                                            R"({"cmd":"app_is_ready","label":5})",
                                            R"({"cmd":"app_is_ready","bytes":"yes"})",
                                            R"({"cmd":"get_config","args":{},"label":"main"})",
                                        });
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.replies.size(), 7u);
    // Accepting the text at the bound shows that the limit is inclusive.
    EXPECT_TRUE(run.replies[0].contains("ok")) << run.replies[0].dump();
    const Json too_deep = {{"err", "bad request line: JSON nests deeper than 512 levels"}};
    // The depth error is the same whether the deep value is the whole partial or sits one level
    // lower, and it names the request line and not a settings field.
    EXPECT_EQ(run.replies[1], too_deep);
    EXPECT_EQ(run.replies[2], too_deep);
    EXPECT_EQ(run.replies[3], (Json{{"err", "bad request line: longer than 67108864 bytes"}}));
    EXPECT_EQ(run.replies[4], (Json{{"err", "bad request line: expected {\"cmd\": ..., \"args\": {...}}"}}));
    // A label that is not text and a bytes member of the wrong type get the same answer, which
    // describes the expected shape without naming the member.
    EXPECT_EQ(run.replies[5], run.replies[4]);
    // The defaults come back unchanged: the refused updates left nothing behind, and the unknown
    // member x that was accepted under general is not part of the document.
    EXPECT_EQ(run.reply_lines[6], "{\"ok\":" + config::to_compact_text(config::AppConfig::defaults()) + "}");
}

TEST(HarnessTest, AppExitEndsTheRun) {
    test::TempDir data;
    auto run = run_harness(data.path(), {R"({"cmd":"app_exit","args":{}})", R"({"cmd":"app_is_ready","args":{}})"});
    EXPECT_EQ(run.exit_code, 0);
    // Only the first reply is pinned; the test leaves open whether the request queued behind
    // app_exit is still answered.
    ASSERT_GE(run.replies.size(), 1u);
    EXPECT_EQ(run.replies[0], (Json{{"ok", nullptr}}));
}

TEST(HarnessTest, SettingsRoundTripThroughTheCommandSurface) {
    test::TempDir data;
    auto run = run_harness(
        data.path(),
        {
            R"({"cmd":"get_config","args":{}})",
            R"({"cmd":"update_config","args":{"partial":{"ai":{"apiKey":"sk-1"},"volcAsr":{"accessToken":"vt"},"general":{"language":"en-US"}}}})",
            R"({"cmd":"update_config","args":{"partial":{"general":"text"}}})",
            R"({"cmd":"get_api_key","args":{"provider":"oauth_refresh_token"}})",
        });
    ASSERT_EQ(run.replies.size(), 4u);
    // The first reply shows the default language, so en-US in the second one can only come from
    // the update.
    EXPECT_EQ(run.replies[0]["ok"]["general"]["language"], "zh-CN");
    EXPECT_EQ(run.replies[1]["ok"]["general"]["language"], "en-US");
    EXPECT_EQ(run.replies[1]["ok"]["ai"]["apiKey"], "sk-1");
    // A section must be an object. The text given for general is refused.
    EXPECT_EQ(run.replies[2], (Json{{"err", "invalid type: string \"text\", expected struct GeneralConfig"}}));
    EXPECT_TRUE(run.replies[3]["err"].get<std::string>().starts_with("Config error: "));

    // After app:ready and app:status at start, the update sends config:updated then app:status.
    ASSERT_EQ(run.events.size(), 4u);
    EXPECT_EQ(run.events[2], (Json{{"event", "config:updated"}, {"payload", nullptr}}));
    EXPECT_EQ(run.events[3]["event"], "app:status");

    auto saved = Json::parse(test::read_file(data.path() / "config.json"));
    // The reply carried sk-1, yet the saved file holds an empty text: the two credentials are
    // blanked on disk while an ordinary setting such as the language is written as given.
    EXPECT_EQ(saved["ai"]["apiKey"], "");
    EXPECT_EQ(saved["volcAsr"]["accessToken"], "");
    EXPECT_EQ(saved["general"]["language"], "en-US");
}

// The requests share one process, so their order counts: autostart reads false, is switched on,
// and then reads true.
TEST(HarnessTest, ShellCommandsAnswerWithTheirShapesAndTexts) {
    test::TempDir data;
    auto run = run_harness(data.path(),
                           {
                               R"({"cmd":"get_autostart","args":{}})",
                               R"({"cmd":"set_autostart","args":{"enabled":true}})",
                               R"({"cmd":"get_autostart","args":{}})",
                               R"({"cmd":"set_autostart","args":{"enabled":"yes"}})",
                               R"({"cmd":"open_privacy_settings","args":{"panel":"Microphone"}})",
                               R"({"cmd":"terminal_write","args":{"data":[104,105]}})",
                               R"({"cmd":"terminal_resize","args":{"cols":70000,"rows":24}})",
                               R"({"cmd":"terminal_kill","args":{}})",
                               R"({"cmd":"get_app_status","args":{}})",
                               R"({"cmd":"set_api_key","args":{"provider":"openai"}})",
                           });
    ASSERT_EQ(run.replies.size(), 10u);
    EXPECT_EQ(run.replies[0], (Json{{"ok", false}}));
    EXPECT_EQ(run.replies[1], (Json{{"ok", nullptr}}));
    EXPECT_EQ(run.replies[2], (Json{{"ok", true}}));
    EXPECT_EQ(run.replies[3]["err"],
              "invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(run.replies[4], (Json{{"err", "unknown privacy panel: Microphone"}}));
    EXPECT_EQ(run.replies[5], (Json{{"ok", nullptr}}));  // no terminal yet: nothing to do
    // The column count must fit 16 bits, whose largest value is 65,535; 70000 is refused by name
    // instead of being cut down.
    EXPECT_EQ(run.replies[6]["err"],
              "invalid args `cols` for command `terminal_resize`: invalid value: integer `70000`, expected u16");
    EXPECT_EQ(run.replies[7], (Json{{"ok", nullptr}}));
    EXPECT_EQ(run.replies[8]["ok"]["checks"].size(), 2u);
    EXPECT_EQ(run.replies[9]["err"],
              "invalid args `key` for command `set_api_key`: command set_api_key missing required key key");
}

TEST(HarnessTest, ATruncatedSettingsFileIsKeptAsideAndStartUpGoesOn) {
    test::TempDir data;
    // The text stops inside a string, as after an interrupted write, so it cannot be parsed at
    // all.
    test::write_file(data.path() / "config.json", R"({"general": {"language": "en-)");
    auto run = run_harness(data.path(), {R"({"cmd":"get_config","args":{}})"});
    ASSERT_EQ(run.replies.size(), 1u);
    EXPECT_EQ(run.replies[0]["ok"]["general"]["language"], "zh-CN");
    bool kept = false;
    // The copy's name ends in a part the test does not know in advance, so it is found by its
    // prefix. Its content must equal the broken text byte for byte, so that nothing the user had
    // is lost.
    for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
        if (entry.path().filename().string().starts_with("config.json.corrupt-")) {
            kept = test::read_file(entry.path()) == R"({"general": {"language": "en-)";
        }
    }
    EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace murmo
