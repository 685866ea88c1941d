// The windows as GTK and the X server report them, against the window table.
#include <gtest/gtest.h>

#include <thread>

#include "host_harness.hpp"
#include "lib/context.hpp"
#include "runtime/runtime.hpp"
#include "x11_probe.hpp"

namespace murmo::test::gtk_host {

// Filled by main before the first test: the windows as they were right after start.
extern int viewable_windows_at_start;
extern int windows_at_start;

namespace {

// Runs the work on the main thread, where GTK must be used, waits for it and hands back its
// result. The tests themselves run on another thread and reach widgets through this.
template <class F>
auto on_main(F&& work) {
    return runtime::run_on_main_sync(std::forward<F>(work));
}

// Asks the condition on the main thread every 20 ms until it holds or the time is up. Between two
// tries the main loop is free to handle the very events being waited for, so a condition must look
// and return, not wait by itself. The result is false on a timeout; callers wrap it in an
// assertion.
bool wait_until(const std::function<bool()>& condition_on_main, std::chrono::seconds timeout = 60s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (on_main(condition_on_main)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// One row of expectations. An absent minimum or position means that the window sets none; centred
// windows have their place worked out from the screen size.
struct ExpectedWindow {
    const char* label;
    const char* title;
    int width;
    int height;
    std::optional<int> min_width;
    std::optional<int> min_height;
    std::optional<std::pair<int, int>> position;  // null: centred (main, settings) or left to the system
    bool centred;
    bool resizable;
    bool takes_focus;
    bool always_on_top;  // also: on every workspace, outside the taskbar
};

// The window table as the user meets it.
const ExpectedWindow kTable[] = {
    {"main", "murmo", 900, 640, 860, 600, std::nullopt, true, true, true, false},
    {"floating", "murmo floating", 120, 40, std::nullopt, std::nullopt, std::pair{540, 800}, false, false, false, true},
    {"settings", "murmo - Settings", 900, 640, 860, 600, std::nullopt, true, true, true, false},
    {"dictionary-toast", "murmo toast", 380, 80, std::nullopt, std::nullopt, std::nullopt, false, false, false, true},
    {"fallback", "murmo fallback", 360, 160, std::nullopt, std::nullopt, std::nullopt, false, true, false, true},
    {"chat", "murmo chat", 360, 480, std::nullopt, std::nullopt, std::nullopt, false, true, false, true},
};

TEST(Windows, SixWindowsAreMadeHiddenAtStart) {
    EXPECT_EQ(windows_at_start, 6);
    // The windows must exist before any is visible. The two numbers were taken at start because
    // later tests show and hide windows.
    EXPECT_EQ(viewable_windows_at_start, 0);
    for (const auto& label : static_labels()) EXPECT_NE(Host::get().window(label), nullptr) << label;
}

// Takes each window through the same round: read GTK's settings while it is hidden, show it,
// compare what the X server reports, hide it. The trace names the window, since the same lines
// fail for any of them.
TEST(Windows, EachWindowShowsWhatTheTableSays) {
    for (const auto& expected : kTable) {
        SCOPED_TRACE(expected.label);
        auto window = Host::get().window(expected.label);
        ASSERT_NE(window, nullptr);
        GtkWidget* widget = window->gtk_window();

        // Before showing: what GTK holds for the window.
        on_main([&] {
            auto* gtk_window = GTK_WINDOW(widget);
            EXPECT_STREQ(gtk_window_get_title(gtk_window), expected.title);
            EXPECT_EQ(static_cast<bool>(gtk_window_get_resizable(gtk_window)), expected.resizable);
            EXPECT_FALSE(gtk_window_get_decorated(gtk_window));
            // Staying out of the taskbar goes together with staying on top, so one column of the
            // table serves both.
            EXPECT_EQ(static_cast<bool>(gtk_window_get_skip_taskbar_hint(gtk_window)), expected.always_on_top);
            // Focus on map says whether showing the window takes the keyboard. It is separate from
            // accepting focus at all, which is expected of each window in the table.
            EXPECT_EQ(static_cast<bool>(gtk_window_get_focus_on_map(gtk_window)), expected.takes_focus);
            EXPECT_TRUE(gtk_window_get_accept_focus(gtk_window));
            // A visual of depth 32 has room for an alpha channel, which a transparent window
            // needs.
            EXPECT_EQ(gdk_visual_get_depth(gtk_widget_get_visual(widget)), 32) << "transparent";
        });

        ASSERT_TRUE(window->show().has_value());
        ASSERT_TRUE(wait_until([&] { return static_cast<bool>(gtk_widget_get_mapped(widget)); }));
        XWindowFacts facts;
        // The size is part of the condition because the window may be viewable before it has its
        // final size. facts is kept outside so that a timeout can print the last size seen.
        ASSERT_TRUE(wait_until([&] {
            facts = probe_window(widget);
            return facts.viewable && facts.width == expected.width && facts.height == expected.height;
        })) << facts.width << "x" << facts.height;

        EXPECT_EQ(facts.title, expected.title);
        EXPECT_EQ(facts.depth, 32);
        EXPECT_EQ(facts.decorated, std::optional<bool>(false));
        if (expected.resizable) {
            // A window without a minimum may report none or 0, and both compare as 0.
            EXPECT_EQ(facts.min_width.value_or(0), expected.min_width.value_or(0));
            EXPECT_EQ(facts.min_height.value_or(0), expected.min_height.value_or(0));
            EXPECT_EQ(facts.max_width, std::nullopt);
        } else {
            // A window the user cannot resize is pinned to its size.
            EXPECT_EQ(facts.min_width, std::optional<int>(expected.width));
            EXPECT_EQ(facts.max_width, std::optional<int>(expected.width));
            EXPECT_EQ(facts.min_height, std::optional<int>(expected.height));
            EXPECT_EQ(facts.max_height, std::optional<int>(expected.height));
        }
        if (expected.position) {
            EXPECT_EQ(facts.x, expected.position->first);
            EXPECT_EQ(facts.y, expected.position->second);
        }
        if (expected.centred) {
            // The screen is 1280 by 1024, so a window of 900 by 640 belongs at (190, 192).
            EXPECT_EQ(facts.x, (1280 - expected.width) / 2);
            EXPECT_EQ(facts.y, (1024 - expected.height) / 2);
        }
        // The window manager keeps these states as a set of names. One column decides all three,
        // and for an ordinary window each must be absent.
        EXPECT_EQ(facts.net_wm_state.contains("_NET_WM_STATE_ABOVE"), expected.always_on_top);
        EXPECT_EQ(facts.net_wm_state.contains("_NET_WM_STATE_STICKY"), expected.always_on_top);
        EXPECT_EQ(facts.net_wm_state.contains("_NET_WM_STATE_SKIP_TASKBAR"), expected.always_on_top);

        ASSERT_TRUE(window->hide().has_value());
        // Waits for the hide to take effect, so that the next window is not checked with this one
        // still on the screen.
        ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_mapped(widget); }));
    }
}

TEST(Windows, EveryWindowCarriesTheDefaultIcon) {
    for (const auto& label : static_labels()) {
        auto window = Host::get().window(label);
        // Reads everything in one turn on the main thread. An empty list gives a size of 0 by 0,
        // which fails the comparison below instead of crashing.
        auto size = on_main([&] {
            GList* icons = gtk_window_get_default_icon_list();
            int width = icons ? gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)) : 0;
            int height = icons ? gdk_pixbuf_get_height(GDK_PIXBUF(icons->data)) : 0;
            bool alpha = icons && gdk_pixbuf_get_has_alpha(GDK_PIXBUF(icons->data));
            bool own_icon = gtk_window_get_icon(GTK_WINDOW(window->gtk_window())) != nullptr;
            // The list is the caller's to free, but the images in it are not, so only the list
            // itself is released.
            g_list_free(icons);
            return std::tuple{width, height, alpha, own_icon};
        });
        // The last value must be false: an icon set on the window itself would take the place of
        // the default one.
        EXPECT_EQ(size, std::tuple(32, 32, true, false)) << label;
    }
}

TEST(Windows, FocusAndClickThroughCanBeTurnedOffAndOn) {
    auto floating = Host::get().window("floating");
    ASSERT_NE(floating, nullptr);
    GtkWidget* widget = floating->gtk_window();
    // Both settings are changed while the window is hidden, and must be in force once it is shown.
    ASSERT_TRUE(floating->set_focusable(false).has_value());
    ASSERT_TRUE(floating->set_ignore_cursor_events(true).has_value());
    ASSERT_TRUE(floating->show().has_value());
    XWindowFacts facts;
    ASSERT_TRUE(wait_until([&] {
        facts = probe_window(widget);
        return facts.viewable;
    }));
    // An input shape of no rectangles leaves no part of the window that can receive the pointer,
    // though the window stays visible.
    EXPECT_EQ(facts.accepts_input, std::optional<bool>(false));
    EXPECT_EQ(facts.input_shape_rectangles, 0) << "clicks pass through";

    ASSERT_TRUE(floating->set_focusable(true).has_value());
    ASSERT_TRUE(floating->set_ignore_cursor_events(false).has_value());
    // This time the window is already on the screen, and the change reaches the server a little
    // later, so it is polled for.
    ASSERT_TRUE(wait_until([&] {
        facts = probe_window(widget);
        return facts.accepts_input == std::optional<bool>(true) && facts.input_shape_rectangles > 0;
    }));
    ASSERT_TRUE(floating->hide().has_value());
}

// A window shown before its page has painted is mapped with an empty shape, which the X server
// must hold before the window is mapped; once the window counts as on the screen, the server
// must have its whole shape back, or a click sent right then falls through. Both are checked
// in the same turn of the main loop as the change, before the toolkit draws a frame.
TEST(Windows, TheServerHoldsAShownWindowsShapeAtOnce) {
    auto& app = Host::get().app();
    auto config = lib::window_config(app.context(), "feishu");
    ASSERT_TRUE(config.has_value());
    // Borrows the settings of another window under a label of its own, which gives a window that
    // has never been shown and leaves the others alone.
    config->label = "first-show";
    auto made = app.create_window(*config);
    ASSERT_TRUE(made.has_value()) << made.error();
    auto window = Host::get().window("first-show");
    ASSERT_NE(window, nullptr);
    GtkWidget* widget = window->gtk_window();

    // The second round repeats the checks on a window whose page has been drawn before.
    for (const char* round : {"first show", "shown again"}) {
        // Showing and probing happen in a single turn, so no frame can be drawn between them.
        // on_screen is read in the same turn, because it decides which shape to expect.
        auto shown = on_main([&] {
            EXPECT_TRUE(window->show().has_value());
            return std::pair{probe_window(widget), window->on_screen()};
        });
        EXPECT_TRUE(shown.first.viewable) << round;
        // If the window already counts as on the screen its shape is back, and there is no empty
        // one to find.
        if (!shown.second) {
            EXPECT_EQ(shown.first.bounding_shape_rectangles, std::optional<int>(0)) << round << ": mapped before its shape";
        }
        ASSERT_TRUE(wait_on_screen(*window)) << round;
        // An absent value means that no shape is set and the whole window counts; 0 means a shape
        // is set and it is empty. The two are opposites and must not be mixed up.
        EXPECT_EQ(on_main([&] { return probe_window(widget).bounding_shape_rectangles; }), std::nullopt) << round;
        // Hidden before the page could paint: the shape comes back with the hide.
        auto hidden = on_main([&] {
            // The first hide ends the showing above. The show and hide after it share the same
            // turn, so the page gets no chance to paint in between.
            EXPECT_TRUE(window->hide().has_value());
            EXPECT_TRUE(window->show().has_value());
            EXPECT_TRUE(window->hide().has_value());
            return probe_window(widget);
        });
        EXPECT_FALSE(hidden.viewable) << round;
        EXPECT_EQ(hidden.bounding_shape_rectangles, std::nullopt) << round;
    }
    // Closed so that the extra window does not stay for the tests that follow.
    ASSERT_TRUE(window->close().has_value());
    EXPECT_TRUE(wait_until([] { return Host::get().app().get_window("first-show") == nullptr; }));
}

TEST(Windows, PageMovesAndSizesItsOwnWindow) {
    auto& host = Host::get();
    // The page itself gives the orders, through the same ipc calls as the front end, and asks for
    // the size and place before the window is shown.
    auto result = host.eval("fallback", R"JS(
        const call = (command, args = {}) => ipc.invoke('plugin:window|' + command, args);
        await call('set_size', {width: 300, height: 150});
        await call('set_position', {x: 100, y: 120});
        await call('show');
        const monitor = await call('current_monitor');
        const visible = await call('is_visible');
        return {monitor, visible};
    )JS");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ((*result)["visible"], true);
    EXPECT_EQ((*result)["monitor"]["size"], Json({{"width", 1280}, {"height", 1024}}));
    EXPECT_EQ((*result)["monitor"]["position"], Json({{"x", 0}, {"y", 0}}));
    EXPECT_EQ((*result)["monitor"]["scaleFactor"], 1.0);

    GtkWidget* widget = host.window("fallback")->gtk_window();
    XWindowFacts facts;
    // The page's answer tells what the application believes; this checks that the X server has the
    // same size and place, which may take a moment.
    EXPECT_TRUE(wait_until([&] {
        facts = probe_window(widget);
        return facts.viewable && facts.width == 300 && facts.height == 150 && facts.x == 100 && facts.y == 120;
    })) << facts.width << "x" << facts.height << "+" << facts.x << "+" << facts.y;

    // One script both hides the window and asks about it, so it also shows that a hidden page
    // still runs and gets answers.
    auto hidden = host.eval("fallback", "await ipc.invoke('plugin:window|hide'); return await ipc.invoke('plugin:window|is_visible');");
    ASSERT_TRUE(hidden.has_value()) << hidden.error();
    EXPECT_EQ(*hidden, false);
    // Put it back as the table has it for the tests that follow.
    ASSERT_TRUE(host.window("fallback")->set_size({360, 160}).has_value());
}

TEST(Windows, FeishuWindowIsMadeOnceOnDemand) {
    auto& app = Host::get().app();
    auto config = lib::window_config(app.context(), "feishu");
    ASSERT_TRUE(config.has_value());
    auto first = app.create_window(*config);
    ASSERT_TRUE(first.has_value()) << first.error();
    // The same label a second time must give back the existing window and make no new one, so the
    // two pointers are compared.
    auto second = app.create_window(*config);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->get(), second->get());
    // The page must be ready before the script at the end can run in it.
    ASSERT_TRUE(Host::get().wait_page_ready("feishu"));

    auto window = Host::get().window("feishu");
    ASSERT_NE(window, nullptr);
    GtkWidget* widget = window->gtk_window();
    ASSERT_TRUE(window->show().has_value());
    XWindowFacts facts;
    ASSERT_TRUE(wait_until([&] {
        facts = probe_window(widget);
        return facts.viewable && facts.width == 1000 && facts.height == 700;
    }));
    EXPECT_EQ(facts.title, "murmo - 飞书");
    EXPECT_EQ(facts.min_width, std::optional<int>(860));
    EXPECT_EQ(facts.min_height, std::optional<int>(560));
    // (1280 - 1000) / 2 = 140: the window is centred across the screen.
    EXPECT_EQ(facts.x, (1280 - 1000) / 2);
    EXPECT_EQ(facts.decorated, std::optional<bool>(false));
    EXPECT_EQ(facts.depth, 32);

    // Closing ends the window; the application forgets it and can make it again.
    // Asked a moment after answering, so the answer is not lost with the page.
    auto asked = Host::get().eval("feishu", "setTimeout(() => ipc.invoke('plugin:window|close'), 200); return true;");
    ASSERT_TRUE(asked.has_value()) << asked.error();
    // The label must be gone from the application, or a later request would be handed the closed
    // window.
    EXPECT_TRUE(wait_until([] { return Host::get().app().get_window("feishu") == nullptr; }));
}

}  // namespace
}  // namespace murmo::test::gtk_host
