/*
 * Runs inject_via_clipboard against a fake clipboard, key log and workspace, and checks the pasted
 * text, the key order, the pauses and what the clipboard holds afterwards. The fixture's
 * PasteEnvironment supplies a key source that plays the receiving application and a sleep that
 * merely notes durations, so the pauses cost no time except in the overlap test, which installs a
 * real sleep. Tests set up the clipboard and the failures first, call inject, and read keys,
 * sleeps and pasted once it has returned.
 */
#include <gtest/gtest.h>

#include <thread>

#include "injection/clipboard_injector.hpp"
#include "platform/key_events/fake_key_events.hpp"
#include "platform/workspace/fake_workspace.hpp"
#include "support/headless_app.hpp"

namespace murmo::injection::clipboard_injector {
namespace {

using namespace std::chrono_literals;
using platform::clipboard::FakeClipboard;
using platform::clipboard::Snapshot;
using platform::clipboard::TargetData;
using platform::clipboard::text_snapshot;
using platform::key_events::FakeKeySource;
using platform::key_events::Key;
using platform::key_events::KeyLog;
using platform::key_events::KeySource;

// The application in front: Control+V takes whatever text the clipboard holds at that
// moment.
class PastingSource : public KeySource {
public:
    PastingSource(std::shared_ptr<KeyLog> log, FakeClipboard& clipboard, std::vector<std::string>& pasted)
        : inner_(std::move(log)), clipboard_(clipboard), pasted_(pasted) {}
    std::expected<void, std::string> press(Key key) override {
        // The key goes to the logging source first and the Control state follows only a success,
        // so a failed press cannot turn a later V into a paste.
        auto done = inner_.press(key);
        if (done && key == Key::Control) control_ = true;
        return done;
    }
    std::expected<void, std::string> release(Key key) override {
        auto done = inner_.release(key);
        if (done && key == Key::Control) control_ = false;
        return done;
    }
    std::expected<void, std::string> click(Key key) override {
        auto done = inner_.click(key);
        // The clipboard is read at the moment of the click, so a text written too late or restored
        // too early shows up in pasted as the wrong string. A V without Control records nothing,
        // and a clipboard that yields no text leaves a fixed marker.
        if (done && key == Key::V && control_) pasted_.push_back(clipboard_.fetch_text().value_or("<none>"));
        return done;
    }
    std::expected<void, std::string> type_text(std::string_view text) override { return inner_.type_text(text); }

private:
    FakeKeySource inner_;
    // Both references point into the fixture, so a source must not outlive it.
    FakeClipboard& clipboard_;
    std::vector<std::string>& pasted_;
    bool control_ = false;
};

class ClipboardInjectorTest : public ::testing::Test {
protected:
    ClipboardInjectorTest() {
        // source_error is looked up at each call, not when the fixture is built, so a test can set
        // or clear it between two injections.
        environment.make_source = [this]() -> std::expected<std::unique_ptr<KeySource>, std::string> {
            if (source_error) return std::unexpected(*source_error);
            return std::make_unique<PastingSource>(keys, clipboard(), pasted);
        };
        environment.workspace = workspace;
        // Durations are kept in call order. Only this append takes the lock; slept and the tests
        // read the list without it, so they must wait until inject has returned.
        environment.sleep = [this](std::chrono::milliseconds duration) {
            std::lock_guard lock(sleeps_mutex);
            sleeps.push_back(duration);
        };
    }

    FakeClipboard& clipboard() { return app.backend().fake_clipboard()->layer(); }
    VoidResult inject(const std::string& text, std::int32_t pid = 0) {
        return inject_via_clipboard(text, app.app(), pid, environment);
    }
    std::chrono::milliseconds slept() {
        std::chrono::milliseconds total{0};
        for (auto duration : sleeps) total += duration;
        return total;
    }

    test::HeadlessApp app;
    std::shared_ptr<KeyLog> keys = std::make_shared<KeyLog>();
    std::shared_ptr<platform::workspace::FakeWorkspace> workspace = std::make_shared<platform::workspace::FakeWorkspace>();
    std::optional<std::string> source_error;
    std::vector<std::string> pasted;
    std::mutex sleeps_mutex;
    std::vector<std::chrono::milliseconds> sleeps;
    PasteEnvironment environment;
};

TEST_F(ClipboardInjectorTest, PastesTheTextAndPutsEveryFormBackAfterTheTargetTookIt) {
    // An image and a text were copied: both come back, byte for byte.
    Snapshot copied{{{"image/png", "image/png", 8, std::string("\x89PNG\r\n\x1a\n\0\x01", 10)},
                     {"UTF8_STRING", "UTF8_STRING", 8, "before"}}};
    // The explicit length of 10 in the image data keeps its zero byte; built from the bare
    // literal, the string would end after 8 bytes and the round trip would prove less.
    clipboard().set_content(copied);
    ASSERT_TRUE(inject("中文😀 inject").has_value());
    EXPECT_EQ(pasted, std::vector<std::string>{"中文😀 inject"});
    EXPECT_EQ(keys->entries(), (std::vector<std::string>{"press Control", "click V", "release Control", "drop"}));
    EXPECT_EQ(clipboard().content(), copied);
    // Confirmed at the first read (30 ms), no target, 100 ms after the keystroke.
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{30ms, 100ms}));
}

TEST_F(ClipboardInjectorTest, EmptyClipboardKeepsTheTextAndSavedTextIsWrittenBackEvenWhenEqual) {
    ASSERT_TRUE(inject("x").has_value());
    EXPECT_EQ(clipboard().content(), text_snapshot("x"));

    // With equal saved and pasted texts the final content cannot show whether a restore took
    // place, so the last two entries of the write history are compared instead.
    clipboard().set_content(text_snapshot("same"));
    ASSERT_TRUE(inject("same").has_value());
    auto history = clipboard().history();
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history.back(), text_snapshot("same"));
    EXPECT_EQ(history[history.size() - 2], text_snapshot("same"));
}

TEST_F(ClipboardInjectorTest, FailedWriteLeavesTheClipboardAndSendsNoKey) {
    clipboard().set_content(text_snapshot("mine"));
    clipboard().fail_writes("another program kept the clipboard");
    auto result = inject("x");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "Injection error: Failed to write to clipboard: another program kept the clipboard");
    // Not even a drop entry is present, so the clipboard write comes before a key source is made.
    EXPECT_TRUE(keys->entries().empty());
    EXPECT_EQ(clipboard().content(), text_snapshot("mine"));
}

TEST_F(ClipboardInjectorTest, KeyFailuresAreReportedAfterTheClipboardIsRestored) {
    clipboard().set_content(text_snapshot("mine"));
    source_error = "the X server has no XTest extension";
    auto result = inject("x");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(),
              "Injection error: Failed to create key event source: the X server has no XTest extension");
    EXPECT_EQ(clipboard().content(), text_snapshot("mine"));

    source_error.reset();
    // Operations count from 0: pressing Control is 0 and clicking V is 1, so the V fails. The
    // failed click leaves no entry in the log.
    keys->fail_at(1, "key event for key code 55 failed");
    result = inject("x");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "Injection error: key event for key code 55 failed");
    // Control was pressed and goes up when the source is dropped.
    EXPECT_EQ(keys->entries(), (std::vector<std::string>{"press Control", "release Control", "drop"}));
    EXPECT_EQ(clipboard().content(), text_snapshot("mine"));
}

TEST_F(ClipboardInjectorTest, UnconfirmedWritePastesAfterTwentyFiveReads) {
    clipboard().fail_reads(true);
    ASSERT_TRUE(inject("x").has_value());
    // 25 pauses of 20 ms make 500 ms of waiting for a confirmation; after that the paste goes
    // ahead and the call still succeeds.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 20ms), 25);
    // Only the number of pastes is compared, because the fake application reads the same clipboard
    // whose reads are set to fail.
    EXPECT_EQ(pasted.size(), 1u);
}

TEST_F(ClipboardInjectorTest, TargetIsBroughtBackOnlyWhenThereIsOne) {
    workspace->add_window(4242, "Editor");
    struct Case {
        std::int32_t pid;
        std::vector<std::int32_t> activations;
        std::chrono::milliseconds slept;
    };
    const Case cases[] = {
        {0, {}, 130ms},           // no target: no activation, no pause
        {-1, {}, 130ms},
        {4242, {4242}, 330ms},    // activated, 200 ms to settle
        {999999, {999999}, 330ms},  // the process is gone: warned, same pause
    };
    for (const auto& c : cases) {
        sleeps.clear();
        // The workspace keeps the activations of earlier cases, so only those added after this
        // point belong to the current one.
        auto before = workspace->activations().size();
        ASSERT_TRUE(inject("x", c.pid).has_value());
        auto activations = workspace->activations();
        EXPECT_EQ(std::vector<std::int32_t>(activations.begin() + static_cast<long>(before), activations.end()),
                  c.activations);
        EXPECT_EQ(slept(), c.slept) << c.pid;
    }
    // Without a display nothing can be activated; the pause stays.
    environment.workspace = nullptr;
    // slept sums the whole list, so the pauses of the last case have to go first: 30 + 200 + 100
    // gives 330 ms.
    sleeps.clear();
    ASSERT_TRUE(inject("x", 4242).has_value());
    EXPECT_EQ(slept(), 330ms);
}

TEST_F(ClipboardInjectorTest, OverlappingPastesBothRestoreTheUsersContent) {
    clipboard().set_content(text_snapshot("user"));
    // Real pauses, shortened, so the two calls overlap.
    environment.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration / 10); };
    VoidResult first, second;
    // Each thread writes its own result, and both are joined before anything is read.
    std::thread a([&] { first = inject("first"); });
    std::thread b([&] { second = inject("second"); });
    a.join();
    b.join();
    EXPECT_TRUE(first.has_value());
    EXPECT_TRUE(second.has_value());
    // If the later call saved the earlier call's text as the content to restore, "first" or
    // "second" would remain here instead of "user".
    EXPECT_EQ(clipboard().content(), text_snapshot("user"));
}

}  // namespace
}  // namespace murmo::injection::clipboard_injector
