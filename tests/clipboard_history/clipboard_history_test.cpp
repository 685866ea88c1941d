/*
 * Checks how copies seen on the clipboard become a short history and how that history is worded as
 * a hint. Tests put content on a fake clipboard and call `poll_once`, which updates the shared
 * history and the `WatcherState` that remembers the last text seen. One poll follows each copy,
 * since a poll sees what the clipboard holds at that moment.
 */
#include <gtest/gtest.h>

#include "clipboard_history/clipboard_history.hpp"
#include "framework/headless/headless_plugins.hpp"

namespace murmo::clipboard_history {
namespace {

using platform::clipboard::Snapshot;
using platform::clipboard::text_snapshot;
using Entries = std::deque<std::string>;

std::string repeat(const std::string& piece, int times) {
    // Whole pieces are counted, so `repeat("中", 200)` is 200 characters but 600 bytes.
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

class HistoryTest : public ::testing::Test {
protected:
    // Each text is one copy the user made, seen by one poll.
    Entries copy_all(const std::vector<std::string>& copies) {
        for (const auto& text : copies) {
            plugin.layer().set_content(text_snapshot(text));
            poll_once(plugin, *history, state);
        }
        return history->copy();
    }

    framework::headless::FakeClipboard plugin;
    std::shared_ptr<ClipboardHistory> history = new_history();
    WatcherState state;
};

TEST_F(HistoryTest, KeepsTheLastFiveDistinctCopiesNewestFirst) {
    struct Case {
        const char* name;
        std::vector<std::string> copies;
        Entries expected;
    };
    const Case cases[] = {
        {"a repeat is neither added nor moved", {"A", "B", "A"}, {"B", "A"}},
        {"the same copy twice is seen once", {"A", "A"}, {"A"}},
        {"trimmed; white space alone ignored", {"  word  ", " \n\t "}, {"word"}},
        {"six copies push the first out", {"1", "2", "3", "4", "5", "6"}, {"6", "5", "4", "3", "2"}},
        {"200 characters kept, counted as characters", {repeat("x", 200), repeat("中", 200), repeat("x", 201)},
         {repeat("中", 200), repeat("x", 200)}},
    };
    for (const auto& c : cases) {
        // Each case gets a new history and state; a last-seen text left over could hide the first
        // copy of the next one.
        history = new_history();
        state = {};
        EXPECT_EQ(copy_all(c.copies), c.expected) << c.name;
    }
}

TEST_F(HistoryTest, PasswordManagerCopiesAreNeverKept) {
    Snapshot secret = text_snapshot("hunter2");
    // The snapshot still carries its plain text; the added hint target alone keeps it out.
    secret.targets.push_back({platform::clipboard::kSecretHintTarget, "UTF8_STRING", 8, "secret"});
    plugin.layer().set_content(secret);
    poll_once(plugin, *history, state);
    EXPECT_TRUE(history->copy().empty());
    // Nothing is remembered as seen either; otherwise the ordinary copy of the same text below
    // would look like a repeat and be skipped.
    EXPECT_FALSE(state.last_seen.has_value());
    // The same text copied from elsewhere is an ordinary copy.
    EXPECT_EQ(copy_all({"hunter2"}), Entries{"hunter2"});
}

TEST_F(HistoryTest, UnreadableOrEmptyClipboardChangesNothing) {
    plugin.layer().fail_reads(true);
    poll_once(plugin, *history, state);
    plugin.layer().fail_reads(false);
    plugin.layer().set_content({});
    poll_once(plugin, *history, state);
    EXPECT_TRUE(history->copy().empty());
}

TEST(ClipboardHintTest, ListsEntriesNewestFirst) {
    // No entries give no hint at all, not a heading with an empty list.
    EXPECT_FALSE(build_clipboard_hint({}).has_value());
    EXPECT_EQ(build_clipboard_hint({"新词", "line one\nline two"}).value(),
              "## 剪贴板上下文（参考）\n以下是用户最近复制的内容，可能包含即将出现的专有名词或术语，优先参考：\n"
              "- 新词\n- line one\nline two");
}

}  // namespace
}  // namespace murmo::clipboard_history
