#include <gtest/gtest.h>

#include <algorithm>

#include "feishu/cli.hpp"
#include "feishu/operations.hpp"
#include "feishu_fixture.hpp"

namespace murmo::feishu::cli {
namespace {

using test::FakeLarkCli;

class LarkCliRunnerTest : public test::FeishuToolTest {};

TEST_F(LarkCliRunnerTest, ManagedCopyComesFirstAndAFailingOneIsPassedOver) {
    FakeLarkCli managed(managed_bin());
    managed.add_rule(FakeLarkCli::answer({"ping"}, "managed\n"));
    tool.add_rule(FakeLarkCli::answer({"ping"}, "on path\n"));
    EXPECT_EQ(find_lark_cli(), (managed_bin() / "lark-cli").string());
    EXPECT_EQ(run_lark_cli({"ping"}), "managed\n");

    // Exit 3 on the version probe rules the managed copy out although its file is still there. The
    // search then returns the bare name and leaves it to PATH to resolve.
    managed.set_rules(Json::array({FakeLarkCli::failure({"--version"}, 3, "")}));
    EXPECT_EQ(find_lark_cli(), "lark-cli");
    // This run and the find before it each probe the copy on PATH once, which makes the two probes
    // counted below. It was not probed while the managed copy still answered.
    EXPECT_EQ(run_lark_cli({"ping"}), "on path\n");
    // Nothing is cached: each run probes again, then runs.
    EXPECT_EQ(tool.calls_with("--version").size(), 2u);
}

TEST_F(LarkCliRunnerTest, LoginShellProfileAndHomeFoldersAreSearched) {
    test::ScopedEnv bare_path("PATH", "/usr/bin:/bin");
    FakeLarkCli shell_tool(scratch.path() / "shell-bin");
    // A login shell reads this from the redirected HOME, so the folder is on the shell's PATH but
    // not on the PATH of the test process.
    test::write_file(home() / ".profile", "PATH=\"" + shell_tool.dir().string() + ":$PATH\"\nexport PATH\n");
    EXPECT_EQ(find_lark_cli(), shell_tool.path().string()) << "the login shell's PATH, trimmed";

    // A path the shell prints that does not run moves the search on to the fixed places.
    shell_tool.set_rules(Json::array({FakeLarkCli::failure({"--version"}, 1, "")}));
    FakeLarkCli home_tool(home() / ".local" / "bin");
    EXPECT_EQ(find_lark_cli(), home().string() + "/.local/bin/lark-cli");

    // The copy named by the shell still fails its probe, so removing this one leaves no candidate.
    std::filesystem::remove(home_tool.path());
    EXPECT_EQ(find_lark_cli(), std::nullopt);
    EXPECT_EQ(run_lark_cli({"x"}).error().to_string(), "Feishu error: lark-cli not found");
}

TEST_F(LarkCliRunnerTest, ExitStatusAndOutputBecomeTheResult) {
    struct Case {
        const char* what;
        Json rule;
        Result<std::string> expected;
    };
    // A zero exit gives stdout as it stands. A nonzero exit or a signal gives an error that quotes
    // stderr, or stdout when stderr is only whitespace, and a signal is shown as exit -1. In the
    // last case the byte ff becomes U+FFFD, and the expected literal is split so that b is not
    // read as another hex digit.
    const std::vector<Case> cases = {
        {"exit 0 with nothing printed", {{"has", {"t"}}}, std::string()},
        {"whole output, untrimmed", {{"has", {"t"}}, {"stdout", " {\"a\":1}\n\n"}}, std::string(" {\"a\":1}\n\n")},
        {"stderr line with its newline",
         {{"has", {"t"}}, {"exit", 2}, {"stderr", "boom\n"}, {"stdout", "ignored"}},
         fail(AppError::feishu("lark-cli(lark-cli) exit 2: boom\n"))},
        {"blank stderr: stdout instead",
         {{"has", {"t"}}, {"exit", 1}, {"stderr", " \n\t"}, {"stdout", R"({"code":99991663,"msg":"no permission"})"}},
         fail(AppError::feishu(R"(lark-cli(lark-cli) exit 1: {"code":99991663,"msg":"no permission"})"))},
        {"ended by a signal",
         {{"has", {"t"}}, {"signal", 9}, {"stderr", "dying\n"}},
         fail(AppError::feishu("lark-cli(lark-cli) exit -1: dying\n"))},
        {"invalid UTF-8 replaced",
         {{"has", {"t"}}, {"stdout_hex", "61ff62"}},
         std::string("a\xEF\xBF\xBD"
                     "b")},
    };
    for (const auto& c : cases) {
        tool.set_rules(Json::array({c.rule}));
        EXPECT_EQ(run_lark_cli({"t"}), c.expected) << c.what;
    }
}

TEST_F(LarkCliRunnerTest, ArgumentsArePassedUnchangedWithoutAShell) {
    tool.add_rule({{"has", {"echo"}}});
    // Holds what a shell would expand, split or unquote, plus an empty string that careless
    // joining would lose. The recorded list is compared whole, so order and count matter too.
    const std::vector<std::string> args = {"echo", "$HOME", "a b", "'quoted'", "`id`", "-", "", "多字节"};
    ASSERT_TRUE(run_lark_cli(args));
    EXPECT_EQ(tool.calls_with("echo").front().argv, args);
}

TEST_F(LarkCliRunnerTest, AnArgumentHoldingANulStartsNothing) {
    tool.add_rule({{"has", {"contact"}}, {"stdout", R"({"data":{"users":[]}})"}});
    // Built by count, because a "\0" literal would convert to an empty string.
    const std::string nul(1, '\0');
    const auto refused = fail(AppError::feishu("Invalid lark-cli argument: contains a NUL character"));
    // A query or id from the page or from the tool's own earlier output, NUL inside, first, last.
    for (const auto& text : {"Li" + nul + "Lei", nul + "LiLei", "LiLei" + nul}) {
        EXPECT_EQ(run_lark_cli({"contact", "+search-user", "--query", text}), refused);
        // The same refusal has to come through the contact search unchanged, not wrapped in
        // another error.
        EXPECT_EQ(search_contacts(text), refused);
    }
    EXPECT_TRUE(tool.calls().empty()) << "not even a probe runs";

    // Message texts travel inside JSON, where a NUL is written as an escape, and pass.
    tool.add_rule({{"has", {"POST"}}, {"stdout", "{}"}});
    ASSERT_TRUE(send_message("oc_1", "a" + nul + "b"));
    auto sent = tool.calls_with("--data");
    ASSERT_EQ(sent.size(), 1u);
    const auto& argv = sent.front().argv;
    auto data = std::find(argv.begin(), argv.end(), "--data");
    // calls_with picked a call that holds --data, so the find succeeds; this makes sure that a
    // value follows it before it is read.
    ASSERT_NE(data + 1, argv.end());
    // The content field is JSON text stored as a string inside the outer JSON, so it takes two
    // parses to reach the message.
    EXPECT_EQ(Json::parse(Json::parse(*(data + 1))["content"].get<std::string>())["text"], "a" + nul + "b");
}

TEST_F(LarkCliRunnerTest, AHungToolIsKilledAfterTheLimit) {
    // The second limit is the one that ends this run, as the 2.5 s in the message shows. The
    // fixture's destructor puts the defaults back for the next test.
    set_time_limits({std::chrono::milliseconds(10'000), std::chrono::milliseconds(2'500)});
    tool.add_rule({{"has", {"slow"}}, {"delay_ms", 20'000}, {"stdout", "late"}});
    auto result = run_lark_cli({"slow"});
    EXPECT_EQ(result.error().to_string(), "Feishu error: lark-cli(lark-cli) exit -1: timed out after 2.5 s");
    auto calls = tool.calls_with("slow");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].end) << "killed before it could finish";
}

TEST_F(LarkCliRunnerTest, OutputPastTheLimitIsRefusedWhole) {
    // 65 pieces of 1 MiB: more than the 64 MiB kept.
    tool.add_rule({{"has", {"flood"}}, {"stdout", std::string(1 << 20, 'x')}, {"stdout_repeat", 65}});
    EXPECT_EQ(run_lark_cli({"flood"}).error().to_string(),
              "Feishu error: lark-cli(lark-cli) printed more than 64 MiB; output refused");
    // Exactly 64 MiB still passes, so the limit is inclusive: 64 pieces of 1 MiB come back as
    // 67108864 bytes.
    tool.set_rules(Json::array({{{"has", {"flood"}}, {"stdout", std::string(1 << 20, 'x')}, {"stdout_repeat", 64}}}));
    EXPECT_EQ(run_lark_cli({"flood"})->size(), 64u << 20);
}

TEST_F(LarkCliRunnerTest, LogsCarryNoMessageText) {
    capture_logs();
    // The three-byte character takes up bytes 498 to 500, counted from 0, so a cut after 500 bytes
    // would split it and the log keeps 498. The full length is 498 + 3 + 100 = 601.
    const std::string stderr_text = std::string(498, 'e') + "好" + std::string(100, 'f');
    tool.add_rule({{"has", {"--data"}}, {"stdout", "reply with 秘密 text"}, {"stderr", stderr_text}});
    ASSERT_TRUE(run_lark_cli({"api", "--data", "{\"text\":\"秘密消息\"}", "--format", "json"}));
    const auto log = log_text();
    EXPECT_EQ(log.find("秘密"), std::string::npos) << log;
    // The value after --data is logged by size alone: 11 ASCII bytes and four characters of three
    // bytes make 23. The other arguments are shown as they are.
    EXPECT_NE(log.find(R"(args=["api", "--data", <23 bytes>, "--format", "json"])"), std::string::npos) << log;
    // stderr cut at 500 bytes, short of the character that straddles the cut.
    EXPECT_NE(log.find("stdout=22 bytes stderr=601 bytes \"" + std::string(498, 'e') + "\""), std::string::npos) << log;
}

}  // namespace
}  // namespace murmo::feishu::cli
