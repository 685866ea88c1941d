// The reviewers' tool prints the file form of a readable settings file, or the reader's
// exact error text.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "config/types/document_io.hpp"
#include "support/test_env.hpp"

namespace murmo::config {
namespace {

// The exit code stays -1 when the tool could not be started or did not end by a normal exit, so it
// cannot be mistaken for the 0 and 1 the test expects.
struct ToolRun {
    int exit_code = -1;
    std::string output;
};

ToolRun run_tool(const std::string& arguments) {
    // The tool is built beside the test executables.
    const auto tool = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "murmo-config-check";
    const std::string command = tool.string() + " " + arguments;
    ToolRun run;
    // The command goes through the shell, and the pipe carries standard output only, so the error
    // texts compared below must be printed there.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    // The output is read to its end before this call waits for the child; waiting first could
    // block both sides on a full pipe.
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ConfigCheckTool, PrintsFileFormOrExactError) {
    test::TempDir dir;
    const auto valid = dir.path() / "config.json";
    test::write_file(valid, to_compact_text(AppConfig::defaults()));
    const ToolRun ok = run_tool(valid.string());
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.output, to_file_text(AppConfig::defaults()) + "\n");

    const auto broken = dir.path() / "broken.json";
    // Both sections are wrong on purpose, to show which one is met first. From text it is general,
    // whose 1 stands at column 12; with --value members go in name order, so ai fails first and
    // there is no position to give.
    test::write_file(broken, R"({"general":1,"ai":2})");
    const ToolRun from_text = run_tool(broken.string());
    EXPECT_EQ(from_text.exit_code, 1);
    EXPECT_EQ(from_text.output, "invalid type: integer `1`, expected struct GeneralConfig at line 1 column 12\n");
    const ToolRun from_value = run_tool("--value " + broken.string());
    EXPECT_EQ(from_value.output, "invalid type: integer `2`, expected struct AiProviderConfig\n");
}

}  // namespace
}  // namespace murmo::config
