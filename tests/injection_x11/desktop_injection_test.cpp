// Text injection on a real X display: the window manager, the accessibility bus and the
// test entry program (a GTK window) run as they would on a desktop.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <thread>

#include "clipboard_history/clipboard_history.hpp"
#include "context/window_context.hpp"
#include "framework/plugins/layer_clipboard.hpp"
#include "injection/clipboard_injector.hpp"
#include "injection/commands.hpp"
#include "injection/focus_check.hpp"
#include "injection/keyboard_injector.hpp"
#include "support/line_child.hpp"
#include "platform/accessibility/atspi_accessibility.hpp"
#include "platform/clipboard/x11_clipboard.hpp"
#include "platform/key_events/xtest_key_events.hpp"
#include "platform/workspace/x11_workspace.hpp"
#include "state/app_state.hpp"
#include "support/eventually.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"

namespace murmo::test::injection_x11 {
namespace {

using namespace std::chrono_literals;

// A program started by the test (the test entry window, the harness) is up within this even
// on a loaded two-core machine.
constexpr auto kStartLimit = 60s;
using platform::clipboard::Snapshot;
using platform::clipboard::text_snapshot;
namespace focus_check = injection::focus_check;

// What another program reads from the clipboard, through xclip.
std::string xclip_output(const std::string& target = "") {
    // The contents of an X selection are served by the program that owns it, so the timeout keeps
    // an owner that does not answer from hanging the test.
    std::string command = "timeout 5 xclip -selection clipboard -o";
    if (!target.empty()) command += " -t " + target;
    std::string output;
    // Error output is dropped, and a failed xclip gives an empty string just as an empty clipboard
    // does. Compare with an expected text to tell them apart.
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return output;
    // Data is appended by the count read, not as a C string, so the zero bytes of an image
    // survive.
    char buffer[1 << 16];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    ::pclose(pipe);
    return output;
}

// One window of the test entry program, active once made.
class Entry {
public:
    // Records whether the window came up instead of asserting, which a constructor cannot do;
    // open_entry reports it.
    explicit Entry(const std::string& title) : child_({MURMO_TEST_ENTRY, title}) {
        ready_ = child_.read_line(kStartLimit) == "READY";
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return child_.pid(); }
    std::string ask(const std::string& line) { return child_.ask(line); }

private:
    LineChild child_;
    bool ready_ = false;
};

// The platform services and the clipboard plugin are shared by the whole run, while each test gets
// its own HeadlessApp. Entries are opened by the tests themselves, and the newest one becomes the
// front window.
class DesktopInjectionTest : public ::testing::Test {
protected:
    // The workspace goes in before the accessibility layer, whose active_pid callback asks it for
    // the front window. Key events are registered as a factory, so no XTest source is opened here.
    static void SetUpTestSuite() {
        auto workspace = platform::workspace::open_x11_workspace();
        ASSERT_TRUE(workspace.has_value()) << workspace.error();
        platform::workspace::install(*workspace);
        platform::key_events::install_factory([] { return platform::key_events::open_xtest_source(); });
        platform::accessibility::AtspiOptions options;
        options.active_pid = [] { return platform::workspace::frontmost_pid(); };
        auto accessibility = platform::accessibility::open_atspi(options);
        ASSERT_TRUE(accessibility.has_value()) << accessibility.error();
        platform::accessibility::install(*accessibility);
    }

    // The program's own clipboard, one for the whole run as in the application.
    static std::shared_ptr<framework::ClipboardPlugin> clipboard() {
        // The function-local static is built on the first call and then handed to each test's app,
        // so the tests use one plugin between them.
        static std::shared_ptr<framework::ClipboardPlugin> plugin = std::make_shared<framework::LayerClipboardPlugin>(
            [] { return platform::clipboard::open_x11_clipboard(); });
        return plugin;
    }

    DesktopInjectionTest() { app.app().register_plugin(clipboard()); }

    // Opens a window and waits until it is active and its text field is known to the
    // accessibility tree.
    std::unique_ptr<Entry> open_entry(const std::string& title) {
        // The order matters: a window must be shown before it can become active, and its field is
        // looked for once it is active. EXPECT is used because the function returns a value.
        auto entry = std::make_unique<Entry>(title);
        EXPECT_TRUE(entry->ready()) << "the test entry program did not show its window";
        EXPECT_TRUE(eventually([&] { return platform::workspace::frontmost_pid() == entry->pid(); }))
            << "the window manager did not activate the test entry window";
        EXPECT_TRUE(eventually([] {
            auto focused = platform::accessibility::current()->focused_element();
            return focused && focused->text_role;
        })) << "the accessibility tree never showed the entry focused";
        return entry;
    }

    // The paste returns once the entry has fetched the text; the entry inserts it when that
    // answer reaches its main loop, which can come after it answers the next question.
    static bool entry_shows(Entry& entry, const std::string& text) {
        // Asks again until the whole text matches, so a paste that has not been inserted yet is no
        // failure.
        return eventually([&] { return entry.ask("get entry") == "TEXT:" + text; });
    }

    // With target_pid left at 0 no window is named, and the text goes to the one in front.
    VoidResult paste(const std::string& text, std::int32_t target_pid = 0) {
        return injection::clipboard_injector::inject_via_clipboard(text, app.app(), target_pid);
    }

    HeadlessApp app;
};

TEST_F(DesktopInjectionTest, PastesChineseAndEmojiIntoTheFocusedEntry) {
    auto entry = open_entry("Paste");
    // The emoji lies outside the 16-bit range and takes four bytes in UTF-8, so a conversion that
    // handles only shorter characters would show up here.
    ASSERT_TRUE(paste("中文😀 paste").has_value());
    EXPECT_TRUE(entry_shows(*entry, "中文😀 paste")) << entry->ask("get entry");
}

TEST_F(DesktopInjectionTest, ImageAndTextOnTheClipboardComeBackByteForByte) {
    auto entry = open_entry("Image");
    // Another program copied an image (large enough to travel in pieces) with a text.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The fixed seed gives the same bytes on each run. Only the signature is real PNG; the rest is
    // noise up to 600 * 1024 = 614400 bytes, which is enough because the bytes are compared and
    // not decoded.
    std::mt19937 random(7);
    while (png.size() < 600 * 1024) png += static_cast<char>(random() & 0xFF);
    // A second clipboard object plays the other program. It has to stay alive during the paste,
    // since an X selection is served by its owner.
    auto other = platform::clipboard::open_x11_clipboard();
    ASSERT_TRUE(other.has_value());
    // The same copy is offered as an image and as text, so a restore that saved the text alone
    // would lose the image.
    Snapshot copied{{{"image/png", "image/png", 8, png}, {"UTF8_STRING", "UTF8_STRING", 8, "before"}}};
    ASSERT_TRUE((*other)->restore(copied).has_value());

    ASSERT_TRUE(paste("x").has_value());
    EXPECT_TRUE(entry_shows(*entry, "x")) << entry->ask("get entry");
    EXPECT_EQ(xclip_output(), "before");
    // A plain comparison inside EXPECT_TRUE keeps 600 KiB of binary data out of a failure message.
    EXPECT_TRUE(xclip_output("image/png") == png) << "the image did not come back whole";
}

TEST_F(DesktopInjectionTest, TypesLinesIntoTheTextView) {
    auto entry = open_entry("Typing");
    ASSERT_EQ(entry->ask("focus area"), "OK");
    ASSERT_TRUE(eventually([] { return focus_check::at_spi::get_text_length() == 0; }));
    ASSERT_TRUE(injection::keyboard_injector::inject_via_keyboard("中文😀\nx").has_value());
    // The typed line break comes back as a backslash and an n, because the test program answers
    // each question on a single line.
    EXPECT_TRUE(eventually([&] { return entry->ask("get area") == "TEXT:中文😀\\nx"; }, 2s)) << entry->ask("get area");
}

TEST_F(DesktopInjectionTest, FocusChecksFollowTheFocusedWidget) {
    auto entry = open_entry("Focus");
    ASSERT_EQ(entry->ask("set abc"), "OK");
    // An absent length or text means that nothing could be read, which is not the same as a length
    // of 0 for an empty field.
    struct Case {
        std::string widget;
        bool text_focused;
        std::optional<std::int64_t> length;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"entry", true, 3, "abc"},
        // A password field takes text but is never read.
        {"password", true, std::nullopt, std::nullopt},
        {"button", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.widget);
        ASSERT_EQ(entry->ask("focus " + c.widget), "OK");
        // The focus change reaches the accessibility tree some time after the program answers OK,
        // so focus and length are polled together. The text is read once they agree.
        EXPECT_TRUE(eventually([&] {
            return focus_check::at_spi::is_text_focused() == c.text_focused &&
                   focus_check::get_focused_text_length() == c.length;
        }));
        EXPECT_EQ(focus_check::get_focused_text(), c.text);
    }
    // Without a session bus there is no tree to ask: the text counts as focused, nothing is read.
    {
        // Removes the variable until the end of the block; the later tests need the bus address
        // again.
        ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        auto opened = platform::accessibility::open_atspi({});
        EXPECT_EQ(opened.error(), "no session bus");
    }
    // The accessibility layer is shared by the suite, so it is kept here and put back after the
    // checks without one.
    auto installed = platform::accessibility::current();
    platform::accessibility::install(nullptr);
    EXPECT_TRUE(focus_check::at_spi::is_text_focused());
    EXPECT_FALSE(focus_check::get_focused_text_length().has_value());
    platform::accessibility::install(installed);
}

TEST_F(DesktopInjectionTest, BringsTheTargetBackFromBehindAnotherWindow) {
    auto target = open_entry("Target");
    auto other = open_entry("In Front");
    // The target must really be behind the other window, or the paste would prove nothing about
    // bringing it back.
    ASSERT_EQ(platform::workspace::frontmost_pid(), other->pid());
    ASSERT_TRUE(paste("back to target", target->pid()).has_value());
    EXPECT_TRUE(entry_shows(*target, "back to target")) << target->ask("get entry");
    // The window that was in front must stay empty, which shows that the target was activated
    // before the paste was sent.
    EXPECT_EQ(other->ask("get entry"), "TEXT:");
    EXPECT_EQ(platform::workspace::frontmost_pid(), target->pid());
}

TEST_F(DesktopInjectionTest, GoneTargetPastesIntoTheFrontWindow) {
    // A child that has exited and been reaped by waitpid leaves a pid that belonged to a real
    // process but no longer has a window.
    pid_t gone = ::fork();
    // Leaves the child without running exit handlers or flushing buffers copied from the test
    // process.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    auto entry = open_entry("Front");
    ASSERT_TRUE(paste("to the front", gone).has_value());
    EXPECT_TRUE(entry_shows(*entry, "to the front")) << entry->ask("get entry");
}

TEST_F(DesktopInjectionTest, AFocusedButtonIsNeverTypedInto) {
    auto entry = open_entry("Button");
    ASSERT_EQ(entry->ask("focus button"), "OK");
    ASSERT_TRUE(eventually([] { return !focus_check::at_spi::is_text_focused(); }));
    // The paste fails (the clipboard refuses the text): typing would press the button.
    HeadlessApp failing;
    // This app does not get the shared plugin, so it uses the fake clipboard, whose refused write
    // makes the paste fail and leaves typing as the other path. The window and its focus are still
    // the real ones.
    failing.backend().fake_clipboard()->layer().fail_writes("another program kept the clipboard");
    TempDir data;
    failing.app().states().manage(state::AppState::create(config::AppConfig::defaults(), data.path()));
    // The handler below captures these steps by reference, so they must live until the call has
    // returned.
    auto steps = injection::commands::desktop_steps(nullptr, nullptr);
    failing.app().router().add("inject_text", framework::CommandMode::Async,
                               [&](framework::CommandContext& context) { return injection::commands::inject_text(context, steps); });
    // The line break is the dangerous part: typed as Enter, it would activate the focused button.
    auto reply = failing.call_text("inject_text", {{"text", "a\nb"}}, "floating");
    EXPECT_EQ(reply.value_or(reply.error()), R"({"success":false,"method":"clipboard","error":"no_text_input_focused"})");
    // The reply says that nothing was typed; the click count from the program itself confirms it.
    EXPECT_EQ(entry->ask("clicks"), "CLICKS:0");
}

TEST_F(DesktopInjectionTest, CapturesTheWindowAndItsSelection) {
    // Points the data directories at a path that is not there, so installed desktop entries cannot
    // change the application name expected below.
    ScopedEnv no_entries("XDG_DATA_DIRS", "/nonexistent");
    auto entry = open_entry("Context Window");
    ASSERT_EQ(entry->ask("set hello world"), "OK");
    // Offsets 0 to 5, with the end left out, cover hello in hello world.
    ASSERT_EQ(entry->ask("select 0 5"), "OK");
    context::WindowContext captured;
    // The selection can reach the accessibility tree late, so the capture is repeated. The last
    // one is kept in captured for the comparisons below.
    EXPECT_TRUE(eventually([&] {
        captured = context::capture(entry->pid(), true);
        return captured.selected_text == "hello";
    }));
    EXPECT_EQ(captured, (context::WindowContext{"Murmo-test-entry", "Context Window", "hello"}));
    EXPECT_EQ(captured.chat_hint(), "## 当前上下文\n- 应用：Murmo-test-entry（Context Window）\n- 选中文本：hello");
    // The text is still selected here, so the empty result comes from the false flag.
    EXPECT_EQ(context::capture(entry->pid(), false).selected_text, std::nullopt);
}

TEST_F(DesktopInjectionTest, WatcherPassesOverSecretMarkedCopies) {
    auto other = platform::clipboard::open_x11_clipboard();
    ASSERT_TRUE(other.has_value());
    Snapshot secret = text_snapshot("s3cret-pw");
    // The marker is a further target beside the text, so the text itself stays readable and the
    // watcher has to notice the marker.
    secret.targets.push_back({platform::clipboard::kSecretHintTarget, "UTF8_STRING", 8, "secret"});
    ASSERT_TRUE((*other)->restore(secret).has_value());
    auto history = clipboard_history::new_history();
    clipboard_history::WatcherState state;
    // Polling by hand, with state carried from one poll to the next, makes the test independent of
    // the watcher's timing.
    clipboard_history::poll_once(*clipboard(), *history, state);
    EXPECT_TRUE(history->copy().empty());
    // An ordinary copy must be recorded by the same watcher. Without this step, one that records
    // nothing would pass as well.
    ASSERT_TRUE((*other)->write_text("public words").has_value());
    clipboard_history::poll_once(*clipboard(), *history, state);
    EXPECT_EQ(history->copy(), std::deque<std::string>{"public words"});
}

TEST_F(DesktopInjectionTest, HarnessInsertsIntoTheFocusedWindow) {
    auto entry = open_entry("Harness");
    auto other = platform::clipboard::open_x11_clipboard();
    ASSERT_TRUE(other.has_value());
    // Left on the clipboard so that the end of the test can check that the harness, a separate
    // process, put it back.
    ASSERT_TRUE((*other)->write_text("before").has_value());
    TempDir data, home;
    LineChild harness({MURMO_HARNESS, "--desktop", "--data-dir", data.path().string(), "--home", home.path().string()});
    harness.write_line(R"({"cmd":"inject_text","args":{"text":"中文😀 inject"},"label":"floating"})");
    std::vector<std::string> lines;
    // The loop ends at the command's reply, or when a read times out; in that case the comparison
    // below shows which lines did arrive.
    while (auto line = harness.read_line(kStartLimit)) {
        // Lines with app: events are left out, as they do not belong to the insertion.
        if (line->find("\"app:") != std::string::npos) continue;
        lines.push_back(*line);
        if (line->starts_with("{\"ok\"") || line->starts_with("{\"err\"")) break;
    }
    // Once pasted, the session goes back to idle.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"event":"injection:result","payload":{"error":null,"method":"clipboard","success":true,"text":"中文😀 inject"}})",
                         R"({"event":"session:state_changed","payload":{"state":"idle"}})",
                         R"({"ok":{"success":true,"method":"clipboard","error":null}})"}));
    EXPECT_TRUE(entry_shows(*entry, "中文😀 inject")) << entry->ask("get entry");
    EXPECT_EQ(xclip_output(), "before");
    harness.close_input();
    // The harness ends once the correction monitor has watched the entry for its ten seconds.
    EXPECT_EQ(harness.wait_exit(25s), 0);
}

}  // namespace
}  // namespace murmo::test::injection_x11
