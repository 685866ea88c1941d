// A tool argument that the system would read only up to a NUL is refused before anything
// runs and before the user is asked: what the user approves is what a tool acts on.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "fake_program.hpp"
#include "runtime/runtime.hpp"
#include "support/test_env.hpp"
#include "tools/builtin/file_ops.hpp"
#include "tools/builtin/open.hpp"
#include "tools/builtin/shell.hpp"
#include "tools/child_process.hpp"
#include "tools/executor.hpp"

namespace murmo::tools {
namespace {

namespace fs = std::filesystem;

// Every file and folder below the root with the content of each file.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto name = fs::relative(entry.path(), root).string();
        seen[name] = entry.is_regular_file() ? test::read_file(entry.path()) : "<dir>";
    }
    return seen;
}

// Where the NUL sits in a text whose first part is what the system would act on.
enum class At { Inside, Start, End };

std::string with_nul(At at, const std::string& cut, const std::string& rest) {
    const std::string nul(1, '\0');
    switch (at) {
        case At::Inside: return cut + nul + rest;
        case At::Start: return nul + cut + rest;
        case At::End: return cut + nul;
    }
    return {};
}

class NulArgumentTest : public ::testing::Test {
protected:
    NulArgumentTest() {
        fs::create_directories(at("projects/old-build"));
        test::write_file(at("projects/keep.txt"), "keep");
        test::write_file(at("projects/old-build/artifact"), "built");
        test::write_file(at("victim"), "secret");
        // Any start of the opener or the launcher leaves a mark in the watched folder.
        fakes.add("xdg-open", "touch '" + at("opened") + "'");
        fakes.add("gtk-launch", "touch '" + at("launched") + "'");
        for (auto tool : std::initializer_list<std::shared_ptr<Tool>>{
                 std::make_shared<builtin::file_ops::ListDirectory>(), std::make_shared<builtin::file_ops::ReadFile>(),
                 std::make_shared<builtin::file_ops::WriteFile>(), std::make_shared<builtin::file_ops::MovePath>(),
                 std::make_shared<builtin::file_ops::DeletePath>(), std::make_shared<builtin::shell::RunCommand>(),
                 std::make_shared<builtin::open::OpenUrl>(), std::make_shared<builtin::open::OpenApp>()}) {
            registry->register_tool(tool);
        }
    }
    std::string at(const std::string& name) const { return (dir.path() / name).string(); }

    test::TempDir dir;
    test::FakePrograms fakes;
    std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
    ToolExecutor executor{registry, std::make_shared<runtime::Notify>()};
};

TEST_F(NulArgumentTest, RefusedBeforeConfirmationAndNothingTouched) {
    using Build = std::function<Json(const std::string&)>;
    struct Case {
        const char* tool;
        // The text the system would act on, and what follows the NUL when it sits inside.
        std::string cut, rest;
        Build arguments;
        std::string error;
    };
    const std::string path_error = "Invalid path: contains a NUL character";
    const std::vector<Case> cases = {
        {"delete_path", at("projects"), "/old-build", [](auto t) { return Json{{"path", t}}; }, path_error},
        {"write_file", at("newfile"), ".txt", [](auto t) { return Json{{"path", t}, {"content", "x"}}; }, path_error},
        {"move_path", at("victim"), "zzz",
         [this](auto t) { return Json{{"source", t}, {"destination", at("moved")}}; }, path_error},
        {"move_path", at("projects/keep.txt"), ".bak",
         [this](auto t) { return Json{{"source", at("victim")}, {"destination", t}}; }, path_error},
        {"read_file", at("victim"), "zzz", [](auto t) { return Json{{"path", t}}; }, path_error},
        {"list_directory", dir.path().string(), "/elsewhere", [](auto t) { return Json{{"path", t}}; }, path_error},
        {"run_command", "touch '" + at("ran") + "'", "; echo more", [](auto t) { return Json{{"command", t}}; },
         "Invalid command: contains a NUL character"},
        {"run_command", at("projects"), "/nonexistent",
         [](auto t) { return Json{{"command", "touch ran-here"}, {"working_dir", t}}; },
         "Invalid working directory: contains a NUL character"},
        {"open_url", "https://example.org", "/x", [](auto t) { return Json{{"url", t}}; },
         "Invalid URL: contains a NUL character"},
        {"open_app", "firefox", "x", [](auto t) { return Json{{"name", t}}; },
         "Invalid application name: contains a NUL character"},
    };

    const auto before = snapshot(dir.path());
    ASSERT_EQ(before.size(), 5u) << "projects, keep.txt, old-build, its artifact, victim";
    int asked = 0;
    // Approves whatever it is asked: a refusal must come before any question.
    ConfirmCallback approve = [&](const std::string&, const std::string&, const std::string&, const Json&) {
        ++asked;
        return true;
    };
    for (const auto& c : cases) {
        for (At position : {At::Inside, At::Start, At::End}) {
            const Json arguments = c.arguments(with_nul(position, c.cut, c.rest));
            const std::string where = std::string(c.tool) + " " + arguments.dump() + " at " +
                                      std::to_string(static_cast<int>(position));
            auto result = executor.execute_single({"call", "function", {c.tool, arguments.dump()}}, approve);
            EXPECT_FALSE(result.success) << where;
            EXPECT_EQ(result.output, c.error) << where;
            auto direct = registry->get(c.tool)->execute(arguments, {});
            EXPECT_EQ(direct ? "ran: " + *direct : direct.error(), c.error) << where;
            EXPECT_EQ(snapshot(dir.path()), before) << where;
        }
    }
    EXPECT_EQ(asked, 0);
}

// The JSON reader takes a raw NUL after the value as the end of the text; the call must not
// run on the part before it while the rest is dropped unseen.
TEST_F(NulArgumentTest, ArgumentsTextHoldingANulAfterItsValueIsRefused) {
    const std::string nul(1, '\0');
    const std::string first = Json{{"path", at("projects/old-build")}}.dump();
    const std::vector<std::string> texts = {
        first + nul + Json{{"path", at("projects")}}.dump(),
        first + nul,
        first + " " + nul + " ",
    };
    int asked = 0;
    ConfirmCallback approve = [&](const std::string&, const std::string&, const std::string&, const Json&) {
        ++asked;
        return true;
    };
    const auto before = snapshot(dir.path());
    for (const auto& text : texts) {
        auto result = executor.execute_single({"call", "function", {"delete_path", text}}, approve);
        EXPECT_FALSE(result.success) << text.size();
        EXPECT_EQ(result.output, "Invalid arguments JSON: contains a NUL character") << text.size();
    }
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(snapshot(dir.path()), before);
    // The same call with white space where the NUL was is malformed too, as it always was.
    auto spaced = executor.execute_single({"call", "function", {"delete_path", first + " {}"}}, approve);
    EXPECT_TRUE(spaced.output.starts_with("Invalid arguments JSON: ")) << spaced.output;
}

TEST_F(NulArgumentTest, TheSameCallsWithoutTheNulStillRunAfterApproval) {
    int asked = 0;
    ConfirmCallback approve = [&](const std::string&, const std::string&, const std::string&, const Json&) {
        ++asked;
        return true;
    };
    const Json write = {{"path", at("newfile.txt")}, {"content", "x"}};
    EXPECT_TRUE(executor.execute_single({"1", "function", {"write_file", write.dump()}}, approve).success);
    const Json remove = {{"path", at("projects/old-build")}};
    EXPECT_TRUE(executor.execute_single({"2", "function", {"delete_path", remove.dump()}}, approve).success);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(test::read_file(at("newfile.txt")), "x");
    EXPECT_FALSE(fs::exists(at("projects/old-build")));
    EXPECT_EQ(test::read_file(at("projects/keep.txt")), "keep");
}

TEST_F(NulArgumentTest, AMissingArgumentIsStillReportedFirst) {
    const std::string nul_path = at("x") + std::string(1, '\0');
    builtin::file_ops::MovePath move;
    EXPECT_EQ(move.execute({{"destination", nul_path}}, {}).error(), "missing 'source' parameter");
    builtin::file_ops::WriteFile write;
    EXPECT_EQ(write.execute({{"content", "x"}}, {}).error(), "missing 'path' parameter");
    // A working folder that is no string is ignored, as before.
    builtin::shell::RunCommand run;
    EXPECT_EQ(run.check_arguments({{"command", "true"}, {"working_dir", 3}}), std::nullopt);
}

// The child-process layer refuses on its own, whoever calls it.
TEST_F(NulArgumentTest, ChildProcessLayerRefusesCutArgumentsAndFolders) {
    struct Case {
        process::ChildSpec spec;
        std::string error;
    };
    const std::string nul(1, '\0');
    std::vector<Case> cases;
    for (const auto& argument : {at("made") + nul + "x", nul + at("made"), at("made") + nul}) {
        process::ChildSpec spec;
        spec.argv = {"touch", argument};
        cases.push_back({spec, "Invalid argument: contains a NUL character"});
    }
    for (const auto& folder : {at("projects") + nul + "/none", nul + at("projects"), at("projects") + nul}) {
        process::ChildSpec spec;
        spec.argv = {"touch", "made-here"};
        spec.working_dir = fs::path(folder);
        cases.push_back({spec, "Invalid working directory: contains a NUL character"});
    }
    const auto before = snapshot(dir.path());
    for (const auto& c : cases) {
        process::ChildOutput output;
        auto failure = process::run(c.spec, output);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->stage, process::Stage::Start);
        EXPECT_EQ(failure->text, c.error);
        auto detached = process::start_detached(c.spec);
        ASSERT_TRUE(detached);
        EXPECT_EQ(detached->text, c.error);
    }
    EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
}  // namespace murmo::tools
