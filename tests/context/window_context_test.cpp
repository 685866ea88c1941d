/*
 * Checks the text a window context gives for a chat hint, and how capture fills such a context
 * from a fake workspace and a fake accessibility service. The hint cases build contexts directly,
 * while the capture test changes the fakes between calls.
 */
#include <gtest/gtest.h>

#include "context/window_context.hpp"
#include "platform/accessibility/fake_accessibility.hpp"
#include "platform/workspace/fake_workspace.hpp"

namespace murmo::context {
namespace {

std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(ChatHintTest, DescribesWhatIsKnown) {
    struct Case {
        WindowContext context;
        std::optional<std::string> hint;
    };
    // The limit counts characters, not bytes: 500 of these three-byte characters (1500 bytes) pass
    // whole, and the 501st is dropped for an ellipsis.
    const Case cases[] = {
        {{"", "", std::nullopt}, std::nullopt},
        {{"Editor", "", std::nullopt}, "## 当前上下文\n- 应用：Editor"},
        {{"Editor", "notes.txt", std::nullopt}, "## 当前上下文\n- 应用：Editor（notes.txt）"},
        {{"", "notes.txt", std::nullopt}, "## 当前上下文\n- 窗口：notes.txt"},
        {{"", "", ""}, std::nullopt},
        {{"Editor", "", "a\nb"}, "## 当前上下文\n- 应用：Editor\n- 选中文本：a\nb"},
        {{"", "", repeat("中", 500)}, "## 当前上下文\n- 选中文本：" + repeat("中", 500)},
        {{"", "", repeat("中", 500) + "x"}, "## 当前上下文\n- 选中文本：" + repeat("中", 500) + "…"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.context.chat_hint(), c.hint) << c.context.app_name << c.context.window_title;
}

TEST(CaptureTest, ReadsTheFrontApplicationAndTheTargetsWindow) {
    platform::workspace::FakeWorkspace workspace;
    platform::accessibility::FakeAccessibility accessibility;
    workspace.add_window(10, "notes.txt");
    workspace.set_frontmost(20, "Terminal");  // the front changed since the target was chosen
    accessibility.set_selection(10, "picked");

    // Target 0 gives an empty context although a front application is set.
    EXPECT_EQ(capture(0, true, &workspace, &accessibility), WindowContext{});
    // The name comes from front process 20, the title from target 10.
    EXPECT_EQ(capture(10, false, &workspace, &accessibility), (WindowContext{"Terminal", "notes.txt", std::nullopt}));
    EXPECT_EQ(capture(10, true, &workspace, &accessibility), (WindowContext{"Terminal", "notes.txt", "picked"}));
    // An empty selection is reported as none, not as an empty string.
    accessibility.set_selection(10, "");
    EXPECT_EQ(capture(10, true, &workspace, &accessibility).selected_text, std::nullopt);
    // No desktop to ask: the context stays empty.
    EXPECT_EQ(capture(10, true, nullptr, nullptr), WindowContext{});
}

}  // namespace
}  // namespace murmo::context
