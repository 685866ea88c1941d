#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include "framework/json.hpp"
#include "support/test_env.hpp"

namespace murmo {
namespace {

struct HarnessRun {
    std::vector<Json> lines;
    int exit_code = -1;
};

// Feeds the lines to the real harness binary and collects what it prints.
HarnessRun run_harness(const std::vector<std::string>& input) {
    test::TempDir dir;
    auto input_path = dir.path() / "input.jsonl";
    std::string text;
    for (const auto& line : input) text += line + "\n";
    test::write_file(input_path, text);
    auto command = (test::binary_dir() / "bin" / "murmo-harness").string() + " --data-dir " +
                   (dir.path() / "data").string() + " --home " + dir.path().string() + " < " +
                   input_path.string() + " 2>/dev/null";
    HarnessRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.lines.push_back(Json::parse(buffer));
    run.exit_code = WEXITSTATUS(::pclose(pipe));
    return run;
}

TEST(HarnessTest, AnswersEachLineInOrder) {
    auto run = run_harness({
        R"({"cmd":"app_is_ready","args":{},"label":"main"})",
        R"({"cmd":"App_exit","args":{}})",
        R"(not json)",
    });
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[0]["err"],
              "state not managed for field `state` on command `app_is_ready`. You must call `.manage()` before using "
              "this command");
    EXPECT_EQ(run.lines[1], (Json{{"err", "Command App_exit not found"}}));
    EXPECT_TRUE(run.lines[2].contains("err"));
}

TEST(HarnessTest, AppExitEndsTheRun) {
    auto run = run_harness({R"({"cmd":"app_exit","args":{}})", R"({"cmd":"app_is_ready","args":{}})"});
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_GE(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0], (Json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace murmo
