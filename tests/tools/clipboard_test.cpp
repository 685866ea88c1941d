#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "support/eventually.hpp"
#include "fake_program.hpp"
#include "tools/builtin/clipboard.hpp"

namespace murmo::tools::builtin::clipboard {
namespace {

class ClipboardTest : public ::testing::Test {
protected:
    // A fake xclip: records its arguments and standard input, prints the stored text for
    // -o, and exits with the status in the file "status" (0 when absent), complaining on
    // its standard error with the text of the file "complaint" (xclip's words for a
    // clipboard without text when absent).
    ClipboardTest() {
        auto dir = fakes.dir().string();
        fakes.add("xclip", "echo \"$@\" > '" + dir + "/args'\n"
                           "code=$(cat '" + dir + "/status' 2>/dev/null || echo 0)\n"
                           "case \"$*\" in *-o*) cat '" + dir + "/stored' 2>/dev/null;; *) cat > '" + dir + "/stdin';; esac\n"
                           "[ \"$code\" = 0 ] || cat '" + dir + "/complaint' >&2 2>/dev/null ||"
                           " echo 'Error: target STRING not available' >&2\n"
                           "exit $code");
    }
    void fail_with(int code, std::optional<std::string> complaint = std::nullopt) {
        test::write_file(fakes.dir() / "status", std::to_string(code));
        if (complaint) test::write_file(fakes.dir() / "complaint", *complaint);
    }
    std::string recorded(const char* name) { return test::read_file(fakes.dir() / name); }

    test::FakePrograms fakes;
};

TEST_F(ClipboardTest, SetPipesTheTextIntoXclip) {
    SetClipboard tool;
    EXPECT_EQ(tool.execute({{"text", "你好世界"}}, {}).value(), "Copied 4 characters to clipboard");
    EXPECT_EQ(recorded("stdin"), "你好世界");
    EXPECT_EQ(recorded("args"), "-selection clipboard -i\n");
    EXPECT_EQ(tool.execute({{"text", ""}}, {}).value(), "Copied 0 characters to clipboard");
    EXPECT_EQ(recorded("stdin"), "");
}

TEST_F(ClipboardTest, SetWithoutTextStartsNothing) {
    SetClipboard tool;
    EXPECT_EQ(tool.execute({{"text", 5}}, {}).error(), "missing 'text' parameter");
    EXPECT_EQ(tool.execute(Json::object(), {}).error(), "missing 'text' parameter");
    EXPECT_FALSE(std::filesystem::exists(fakes.dir() / "args"));
}

TEST_F(ClipboardTest, FailedCopyIsNotReportedAsCopied) {
    fail_with(1);
    EXPECT_EQ(SetClipboard().execute({{"text", "x"}}, {}).error(), "xclip failed: exit status 1");
}

TEST_F(ClipboardTest, GetReturnsTheTextUnchanged) {
    test::write_file(fakes.dir() / "stored", "line\n\n");
    EXPECT_EQ(GetClipboard().execute(Json::object(), {}).value(), "line\n\n");
    EXPECT_EQ(recorded("args"), "-selection clipboard -o\n");
}

TEST_F(ClipboardTest, GetReadsWhatXclipPrintedWhateverItsStatusUnlessItHadNoDisplay) {
    struct Case {
        std::optional<std::string> stored;
        int status;
        std::optional<std::string> complaint;
        ToolOutcome read;
    };
    const std::vector<Case> cases = {
        // Nothing copied, or nothing that is text: an empty clipboard.
        {std::nullopt, 1, std::nullopt, ""},
        {"kept", 1, std::nullopt, "kept"},
        {std::nullopt, 2, "Error: target UTF8_STRING not available\n", ""},
        // No display to ask: no clipboard at all.
        {std::nullopt, 1, "Error: Can't open display: :5\n",
         std::unexpected("failed to read clipboard: xclip exit status 1: Error: Can't open display: :5")},
    };
    for (const auto& [stored, status, complaint, read] : cases) {
        std::filesystem::remove(fakes.dir() / "stored");
        std::filesystem::remove(fakes.dir() / "complaint");
        if (stored) test::write_file(fakes.dir() / "stored", *stored);
        fail_with(status, complaint);
        auto outcome = GetClipboard().execute(Json::object(), {});
        EXPECT_EQ(outcome, read) << stored.value_or("(nothing)") << " read as "
                                 << (outcome ? "\"" + *outcome + "\"" : "the error " + outcome.error());
    }
}

TEST(ClipboardWithoutProgram, ReportsTheStartFailure) {
    test::TempDir empty;
    test::ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(SetClipboard().execute({{"text", "x"}}, {}).error(),
              "failed to write clipboard: No such file or directory (os error 2)");
    EXPECT_EQ(GetClipboard().execute(Json::object(), {}).error(),
              "failed to read clipboard: No such file or directory (os error 2)");
}

// The real xclip without any display: reading and writing both fail rather than pass for
// an empty clipboard or a copy.
TEST(ClipboardWithoutDisplay, NeitherToolPretendsToHaveWorked) {
    test::ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_EQ(GetClipboard().execute(Json::object(), {}).error(),
              "failed to read clipboard: xclip exit status 1: Error: Can't open display: (null)");
    EXPECT_EQ(SetClipboard().execute({{"text", "x"}}, {}).error(), "xclip failed: exit status 1");
}

// A display where nothing was ever copied (run by ctest on a fresh virtual display of its
// own).
TEST(RealEmptyClipboardTest, ReadsAsEmptyText) {
    // Any other display may hold whatever its user copied.
    if (!std::getenv("MURMO_FRESH_DISPLAY")) GTEST_SKIP() << "needs a fresh virtual display";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    auto read = GetClipboard().execute(Json::object(), {});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, "");
}

// With the real xclip on a virtual display (run by ctest on a virtual display).
TEST(RealClipboardTest, RoundTripThroughTheXServer) {
    if (!std::getenv("DISPLAY")) {
        if (std::getenv("MURMO_EXPECT_DISPLAY")) FAIL() << "no DISPLAY on the virtual display run";
        GTEST_SKIP() << "no X display";
    }
    auto copied = SetClipboard().execute({{"text", "剪贴板 text\n"}}, {});
    ASSERT_TRUE(copied.has_value()) << copied.error();
    EXPECT_EQ(*copied, "Copied 9 characters to clipboard");
    // xclip takes the selection from a process it leaves behind, which a loaded machine may
    // not run at once: the text is there a moment after the copy returns.
    ToolOutcome read;
    EXPECT_TRUE(test::eventually([&] {
        read = GetClipboard().execute(Json::object(), {});
        return read.has_value() && *read == "剪贴板 text\n";
    })) << (read ? *read : read.error());
}

}  // namespace
}  // namespace murmo::tools::builtin::clipboard
