// The hotkey recorders of the real program under its own global hotkeys: the program's own
// start-up with the embedded pages, the X11 facility's real key grabs, a window manager, and
// keys typed through XTest as a user types them. A recorder must get a registered combination
// whole, and no hotkey may fire while it records; once the recording ends (or its window loses
// the keyboard or its page) the hotkeys work again exactly as registered. A dictation that a
// hotkey starts is a real one: the local recogniser and a recording as the microphone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/process_end.hpp"
#include "config/types/codec.hpp"
#include "framework/app.hpp"
#include "framework/gtk/host_window.hpp"
#include "lib/run.hpp"
#include "platform/global_shortcuts/x11_error_trap.hpp"
#include "runtime/runtime.hpp"
#include "speech_fixtures/speech_fixtures.hpp"
#include "state/app_state.hpp"
#include "support/program/program_pages.hpp"
#include "support/test_env.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace murmo::test::desktop_hotkeys {

using namespace std::chrono_literals;

std::filesystem::path app_data;

namespace {

using program::host_window;

const char* const kToggleField = "语音输入（切换） shortcut";

std::string evaluate(const std::string& script, const std::string& label) {
    auto text = program::evaluate_json_text(label, script);
    return text ? *text : "error: " + text.error();
}

bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds limit = 20s) {
    return program::eventually(probe, limit);
}

// Pages come up slowly on a loaded machine: the bound is generous.
bool page_shows(const std::string& text, const std::string& label) {
    return eventually(
        [&] { return evaluate("document.body ? document.body.innerText : ''", label).find(text) != std::string::npos; },
        120s);
}

// Presses the page's button whose own text is exactly `text`.
std::string click(const std::string& text, const std::string& label) {
    return evaluate("(() => { const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === " +
                        Json(text).dump() + "); if (!b || b.disabled) return 'missing'; b.click(); return 'pressed'; })()",
                    label);
}

std::string field_query(const std::string& name) {
    return "document.querySelector('input[aria-label=' + " + Json(Json(name).dump()).dump() + " + ']')";
}

bool field_focused(const std::string& name, const std::string& label) {
    return evaluate(field_query(name) + " === document.activeElement", label) == "true";
}

std::shared_ptr<framework::GlobalShortcutsPlugin> shortcuts() { return program::app().plugins().global_shortcuts; }

session::SessionState session_state() {
    auto state = program::app().states().try_get<state::AppState>();
    return state ? *state->session_state->lock() : session::SessionState::Idle;
}

Json stored_hotkeys() {
    auto file = app_data / "config.json";
    auto document = Json::parse(std::filesystem::exists(file) ? read_file(file) : "", nullptr, false);
    return document.is_object() ? document.value("hotkey", Json::object()) : Json::object();
}

std::string log_text() {
    const char* home = std::getenv("HOME");
    auto file = std::filesystem::path(home ? home : ".") / "murmo.log";
    return std::filesystem::exists(file) ? read_file(file) : "";
}

// Calls a command as a window's page would; whether it succeeded within 10 s.
bool invoke(const std::string& command, Json args, const std::string& label = "main") {
    auto done = std::make_shared<std::promise<bool>>();
    auto answer = done->get_future();
    runtime::run_on_main_sync([&] {
        program::app().invoke({.command = command, .args = std::move(args), .window_label = label},
                              [done](framework::Reply reply) { done->set_value(reply.has_value()); });
    });
    return answer.wait_for(10s) == std::future_status::ready && answer.get();
}

// The hotkey events the program emitted, in order.
class HotkeyEvents {
public:
    void watch(framework::App& app) {
        app.add_event_observer([this](const std::optional<std::string>&, const std::string& event, const framework::Payload&) {
            if (!event.starts_with("hotkey:")) return;
            std::lock_guard lock(mutex_);
            seen_.push_back(event);
        });
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

HotkeyEvents& hotkey_events() {
    static HotkeyEvents events;
    return events;
}

// A second client on the display: it types through XTest and tries grabs of its own.
class Keyboard {
public:
    Keyboard() : display_(XOpenDisplay(nullptr)) {}
    ~Keyboard() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    // Holds the modifiers, taps the key and lets the modifiers go, as a user types a shortcut.
    void type(const std::vector<KeySym>& modifiers, KeySym key) {
        for (KeySym modifier : modifiers) send(modifier, true);
        send(key, true);
        send(key, false);
        for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) send(*modifier, false);
    }

    // Whether this client can grab the key itself, that is whether nobody holds it.
    bool key_is_free(KeySym key, unsigned modifiers) {
        const KeyCode code = XKeysymToKeycode(display_, key);
        const Window root = DefaultRootWindow(display_);
        platform::global_shortcuts::ErrorTrap trap(display_);
        XGrabKey(display_, code, modifiers, root, False, GrabModeAsync, GrabModeAsync);
        const bool free = trap.sync() == 0;
        XUngrabKey(display_, code, modifiers, root);
        trap.sync();
        return free;
    }

private:
    void send(KeySym key, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), down ? True : False, CurrentTime);
        XSync(display_, False);
        // A human's keys are apart by more than the time the page takes for each.
        std::this_thread::sleep_for(60ms);
    }

    Display* display_;
};

Keyboard& keyboard() {
    static Keyboard shared;
    return shared;
}

// Another program on the display with a window of its own; it also asks the window manager
// for what a user does with the mouse (activate a window, close one).
class OtherApplication {
public:
    OtherApplication() : display_(XOpenDisplay(nullptr)) {}
    ~OtherApplication() {
        if (display_ == nullptr) return;
        if (window_ != 0) XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    OtherApplication(const OtherApplication&) = delete;
    OtherApplication& operator=(const OtherApplication&) = delete;

    // Shows its window (once) and has the window manager give it the keyboard, as a click
    // on it does; answers whether it has the keyboard.
    bool take_keyboard() {
        if (window_ == 0 && !open()) return false;
        send_to_window_manager(window_, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
        return eventually([this] {
            ::Window focused = 0;
            int revert = 0;
            XGetInputFocus(display_, &focused, &revert);
            return focused == window_;
        });
    }

    // The window manager's close, as its title bar's close button asks for it.
    void close(::Window window) { send_to_window_manager(window, "_NET_CLOSE_WINDOW", {CurrentTime, 2, 0}); }

private:
    bool open() {
        const int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 20, 20, 320, 200, 0,
                                      BlackPixel(display_, screen), WhitePixel(display_, screen));
        XStoreName(display_, window_, "another application");
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(display_, window_, &hints);
        XMapRaised(display_, window_);
        XSync(display_, False);
        return eventually([this] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(display_, window_, &attributes) != 0 && attributes.map_state == IsViewable;
        });
    }

    void send_to_window_manager(::Window window, const char* message, std::array<long, 3> data) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, message, False);
        event.xclient.format = 32;
        for (std::size_t at = 0; at < data.size(); ++at) event.xclient.data.l[at] = data[at];
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XSync(display_, False);
    }

    Display* display_;
    ::Window window_ = 0;
};

const std::vector<KeySym> kCtrlShift = {XK_Control_L, XK_Shift_L};

// Focuses a recorder in the window's page (its window has the keyboard), waits until the
// hotkeys are paused, types the combination and waits until the recording has ended and the
// hotkeys are back.
void record(const std::string& field, const std::string& label, const std::vector<KeySym>& modifiers, KeySym key) {
    ASSERT_TRUE(eventually([&] { return host_window(label)->is_focused().value_or(false); })) << label << " has no focus";
    ASSERT_EQ(evaluate(field_query(field) + ".focus(); 'focused'", label), "\"focused\"");
    ASSERT_TRUE(eventually([] { return shortcuts()->is_suspended(); })) << "the hotkeys were not paused";
    keyboard().type(modifiers, key);
    EXPECT_TRUE(eventually([&] { return !field_focused(field, label); })) << "the recording did not end";
    EXPECT_TRUE(eventually([] { return !shortcuts()->is_suspended(); })) << "the hotkeys did not come back";
    // Whatever the page saves goes out right at the key release: give it time to arrive.
    std::this_thread::sleep_for(500ms);
}

std::size_t log_count(const std::string& line) {
    const auto text = log_text();
    std::size_t count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++count;
    return count;
}

// Shows the window, brings it forward and waits until it has the keyboard.
void give_keyboard_to(const std::string& label) {
    auto window = host_window(label);
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(window->unminimize());
    ASSERT_TRUE(window->set_focus());
    ASSERT_TRUE(eventually([&] { return window->is_focused().value_or(false); }, 60s)) << label << " has no focus";
}

// The shortcuts page of the settings, in the settings window or in the main window's dialog.
void open_shortcuts(const std::string& label) {
    give_keyboard_to(label);
    if (label == "main") {
        ASSERT_TRUE(page_shows("使用统计", "main"));
        ASSERT_EQ(click("设置", "main"), "\"pressed\"");
    }
    ASSERT_TRUE(page_shows("调整 murmo 行为与偏好", label));
    ASSERT_EQ(click("快捷键", label), "\"pressed\"");
    ASSERT_TRUE(page_shows("语音输入（切换）", label));
}

// The first-run wizard again, on its hotkeys step.
void open_wizard_hotkeys() {
    give_keyboard_to("main");
    auto file = Json::parse(read_file(app_data / "config.json"));
    auto general = file.at("general");
    general["onboardingCompleted"] = false;
    ASSERT_TRUE(invoke("update_config", {{"partial", {{"general", general}}}}));
    ASSERT_TRUE(page_shows("开始设置", "main"));
    ASSERT_EQ(click("开始设置", "main"), "\"pressed\"");
    ASSERT_TRUE(page_shows("麦克风与快捷键", "main"));
}

void finish_wizard() {
    for (const char* button : {"下一步", "跳过", "跳过", "开始使用"}) {
        ASSERT_EQ(click(button, "main"), "\"pressed\"") << button;
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(page_shows("使用统计", "main"));
}

// A dictation started by a hotkey: recording, then cancelled again.
void expect_dictation_and_cancel() {
    // The start goes through the floating page and loads the local recogniser: slow on a
    // loaded machine.
    // A start the main page refuses shows its reason for a few seconds only: it is read while
    // waiting, so that a failure tells a refusal from a press the page let pass.
    std::string refusal;
    EXPECT_TRUE(eventually(
        [&refusal] {
            if (session_state() == session::SessionState::Recording) return true;
            auto shown = evaluate("document.querySelector('[data-testid=\"session-error\"]')?.textContent ?? ''", "main");
            if (shown.size() > 2 && shown.front() == '"') refusal = shown;  // a JSON text, not empty
            return false;
        },
        60s))
        << "no dictation started; the main page's session error: " << (refusal.empty() ? "none shown" : refusal);
    EXPECT_TRUE(invoke("cancel_session", Json::object()));
    EXPECT_TRUE(eventually([] { return session_state() == session::SessionState::Idle; }));
}

class HotkeyRecorders : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hotkey_events().watch(program::app()); }

    void SetUp() override {
        ASSERT_TRUE(keyboard().ok()) << "no X display";
        (void)hotkey_events().take();
    }
};

TEST_F(HotkeyRecorders, TheWizardKeepsARegisteredCombinationAndStaysOnItsStep) {
    // The wizard's own button: until the settings have loaded the main window shows its
    // overview, whose greeting holds the wizard's title too.
    ASSERT_TRUE(page_shows("开始设置", "main"));
    ASSERT_TRUE(eventually([] { return shortcuts()->is_registered("Alt+Period"); }));
    ASSERT_EQ(click("开始设置", "main"), "\"pressed\"");
    ASSERT_TRUE(page_shows("麦克风与快捷键", "main"));

    // The microphone drop-down in the dark theme: the settings pages' dark field, not the
    // system's light one under white text.
    EXPECT_EQ(evaluate("getComputedStyle(document.querySelector('select[aria-label=\"麦克风\"]')).colorScheme", "main"),
              "\"dark\"");
    EXPECT_TRUE(program::screenshot("main", "x11-wizard-microphone-and-hotkeys-dark"));

    // Alt+Period is the dictation hotkey: typed into the translation field it is recorded there
    // (the wizard's field does not compare the three) and starts nothing.
    record("翻译输入 shortcut", "main", {XK_Alt_L}, XK_period);
    EXPECT_TRUE(eventually([] { return stored_hotkeys().value("toggleTranslate", "") == "Alt+."; }))
        << stored_hotkeys().dump();
    EXPECT_EQ(evaluate("document.querySelector('[data-testid=\"onboarding\"]').dataset.step", "main"), "\"2\"");
    EXPECT_EQ(hotkey_events().take(), std::vector<std::string>{});
    EXPECT_EQ(session_state(), session::SessionState::Idle);

    for (const char* button : {"下一步", "跳过", "跳过", "开始使用"}) {
        ASSERT_EQ(click(button, "main"), "\"pressed\"") << button;
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(page_shows("使用统计", "main"));
}

TEST_F(HotkeyRecorders, TheShortcutsPageGetsRegisteredCombinationsWhole) {
    const Json section = {{"toggle", "Ctrl+Shift+F5"}, {"toggleTranslate", "Ctrl+Alt+K"}, {"toggleChat", "Alt+Space"}};
    ASSERT_TRUE(invoke("update_config", {{"partial", {{"hotkey", section}}}}));
    ASSERT_TRUE(invoke("update_hotkeys", {{"config", section}}));
    ASSERT_TRUE(shortcuts()->is_registered("Ctrl+Shift+F5"));
    EXPECT_FALSE(keyboard().key_is_free(XK_F5, ControlMask | ShiftMask)) << "the hotkey is not grabbed";

    ASSERT_TRUE(runtime::run_on_main_sync([] { return host_window("settings")->show().has_value(); }));
    ASSERT_TRUE(page_shows("调整 murmo 行为与偏好", "settings"));
    ASSERT_EQ(click("快捷键", "settings"), "\"pressed\"");
    ASSERT_TRUE(page_shows("语音输入（切换）", "settings"));

    // The stored combination again: nothing saved, nothing started.
    record(kToggleField, "settings", kCtrlShift, XK_F5);
    EXPECT_EQ(stored_hotkeys(), section);
    EXPECT_TRUE(shortcuts()->is_registered("Ctrl+Shift+F5"));
    EXPECT_EQ(hotkey_events().take(), std::vector<std::string>{});
    EXPECT_EQ(session_state(), session::SessionState::Idle);

    // The translation hotkey's combination: refused with the clash warning.
    record(kToggleField, "settings", {XK_Control_L, XK_Alt_L}, XK_k);
    EXPECT_EQ(evaluate("document.querySelector('[data-testid=\"shortcut-toggle-clash\"]')?.textContent ?? ''", "settings"),
              "\"此快捷键已被「翻译输入（切换）」使用，请使用其他组合键\"");
    EXPECT_TRUE(program::screenshot("settings", "x11-settings-shortcuts-clash"));
    EXPECT_EQ(stored_hotkeys(), section);
    EXPECT_EQ(hotkey_events().take(), std::vector<std::string>{});

    // A free combination is saved and registered in place of the old one.
    record(kToggleField, "settings", kCtrlShift, XK_F6);
    EXPECT_TRUE(eventually([] { return stored_hotkeys().value("toggle", "") == "Ctrl+Shift+F6"; }))
        << stored_hotkeys().dump();
    EXPECT_TRUE(eventually([] {
        return shortcuts()->is_registered("Ctrl+Shift+F6") && !shortcuts()->is_registered("Ctrl+Shift+F5");
    }));
    EXPECT_EQ(hotkey_events().take(), std::vector<std::string>{});

    keyboard().type(kCtrlShift, XK_F5);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(hotkey_events().take(), std::vector<std::string>{}) << "the old combination still fires";
    EXPECT_EQ(session_state(), session::SessionState::Idle);
    keyboard().type(kCtrlShift, XK_F6);
    EXPECT_TRUE(eventually([] { return !hotkey_events().take().empty(); })) << "the new combination does not fire";
    expect_dictation_and_cancel();
}

TEST_F(HotkeyRecorders, TheHotkeysComeBackWhenTheRecordingWindowLosesTheKeyboardOrItsPage) {
    ASSERT_TRUE(shortcuts()->is_registered("Ctrl+Shift+F6"));
    auto settings = host_window("settings");
    ASSERT_TRUE(eventually([&] { return settings->is_focused().value_or(false); }));

    // Another window takes the keyboard in the middle of a recording.
    ASSERT_EQ(evaluate(field_query(kToggleField) + ".focus(); 'focused'", "settings"), "\"focused\"");
    ASSERT_TRUE(eventually([] { return shortcuts()->is_suspended(); }));
    ASSERT_TRUE(host_window("main")->set_focus());
    EXPECT_TRUE(eventually([] { return !shortcuts()->is_suspended(); }));
    EXPECT_TRUE(eventually([] { return log_text().find("Hotkeys resumed: window settings lost the keyboard focus") !=
                                       std::string::npos; }));
    keyboard().type(kCtrlShift, XK_F6);
    EXPECT_TRUE(eventually([] { return !hotkey_events().take().empty(); }));
    expect_dictation_and_cancel();

    // The page reloads in the middle of a recording: it cannot end the pause itself.
    ASSERT_TRUE(settings->set_focus());
    ASSERT_TRUE(eventually([&] { return settings->is_focused().value_or(false); }));
    ASSERT_EQ(evaluate(field_query(kToggleField) + ".focus(); 'focused'", "settings"), "\"focused\"");
    ASSERT_TRUE(eventually([] { return shortcuts()->is_suspended(); }));
    ASSERT_EQ(evaluate("window.beforeReload = true; 'marked'", "settings"), "\"marked\"");
    runtime::run_on_main_sync([&] { webkit_web_view_reload(settings->web_view()); });
    EXPECT_TRUE(eventually([] { return !shortcuts()->is_suspended(); }));
    EXPECT_TRUE(eventually([] { return log_text().find("Hotkeys resumed: the page of window settings went away") !=
                                       std::string::npos; }));
    EXPECT_TRUE(shortcuts()->is_registered("Ctrl+Shift+F6"));
    // The next test starts on the page the reload brought, not on the one going away.
    EXPECT_TRUE(eventually(
        [] {
            return evaluate("!window.beforeReload && document.body.innerText.includes('调整 murmo 行为与偏好')",
                            "settings") == "true";
        },
        120s));
}

// One way a recording's window goes away from the user in the middle of a recording.
struct Ending {
    const char* what;
    std::string label;  // the window that records
    std::string field;
    std::function<void()> open;     // brings the recorder on screen, its window with the keyboard
    std::function<void()> end;      // takes the window or its page away, the field still focused
    std::function<void()> restore;  // puts the desktop back for the next row, once the hotkey fired
    bool page_lives_on = true;
};

TEST_F(HotkeyRecorders, AfterEveryWayARecordingWindowGoesAwayTheHotkeysStayOn) {
    const Json section = {{"toggle", "Ctrl+Shift+F5"}, {"toggleTranslate", "Ctrl+Alt+K"}, {"toggleChat", "Alt+Space"}};
    ASSERT_TRUE(invoke("update_config", {{"partial", {{"hotkey", section}}}}));
    ASSERT_TRUE(invoke("update_hotkeys", {{"config", section}}));
    ASSERT_TRUE(shortcuts()->is_registered("Ctrl+Shift+F5"));
    OtherApplication other;
    auto settings = host_window("settings");
    auto main = host_window("main");
    auto nothing = [] {};

    const std::vector<Ending> endings = {
        {"the keyboard to another application's window", "settings", kToggleField, [] { open_shortcuts("settings"); },
         [&] { ASSERT_TRUE(other.take_keyboard()); }, nothing},
        {"the settings window closed", "settings", kToggleField, [] { open_shortcuts("settings"); },
         [&] {
             other.close(program::window_xid("settings"));
             ASSERT_TRUE(eventually([&] { return !settings->is_visible().value_or(true); })) << "still shown";
         },
         nothing},
        {"the main window minimised", "main", kToggleField, [] { open_shortcuts("main"); },
         [&] {
             ASSERT_TRUE(main->minimize());
             ASSERT_TRUE(eventually([&] { return main->is_minimized().value_or(false); })) << "not minimised";
         },
         [&] {
             give_keyboard_to("main");
             evaluate("document.querySelector('[data-testid=\"settings-dialog\"]').click()", "main");
         }},
        {"the wizard's window hidden", "main", "翻译输入 shortcut", [] { open_wizard_hotkeys(); },
         [&] { ASSERT_TRUE(main->hide()); },
         [&] {
             give_keyboard_to("main");
             finish_wizard();
         }},
        {"the page reloaded", "settings", kToggleField, [] { open_shortcuts("settings"); },
         [&] { runtime::run_on_main_sync([&] { webkit_web_view_reload(settings->web_view()); }); }, nothing, false},
        // The windows share one web process: every page goes and comes back, the main
        // window's with the listeners that start a dictation.
        {"the web process gone", "settings", kToggleField, [] { open_shortcuts("settings"); },
         [&] {
             const auto registrations = log_count("Hotkeys registered:");
             runtime::run_on_main_sync([&] { webkit_web_view_terminate_web_process(settings->web_view()); });
             ASSERT_TRUE(page_shows("使用统计", "main"));
             // The overview shows before the page has the settings; once it has them it
             // registers the hotkeys again (every grab let go and taken anew) and only then
             // starts a dictation with them. On a loaded machine that comes many seconds later.
             ASSERT_TRUE(eventually([&] { return log_count("Hotkeys registered:") > registrations; }, 120s))
                 << "the main page did not come back with its settings";
         },
         nothing, false},
    };

    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.what);
        ending.open();
        ASSERT_EQ(evaluate(field_query(ending.field) + ".focus(); 'focused'", ending.label), "\"focused\"");
        ASSERT_TRUE(eventually([] { return shortcuts()->is_suspended(); })) << "the hotkeys were not paused";
        // While its window has the keyboard the recording goes on, renewed, however long the
        // user takes.
        std::this_thread::sleep_for(3500ms);
        EXPECT_TRUE(shortcuts()->is_suspended()) << "the pause ended while the window had the keyboard";
        EXPECT_TRUE(field_focused(ending.field, ending.label)) << "the recording ended by itself";
        const auto pauses = log_count("Hotkeys suspended while window");

        ending.end();
        EXPECT_TRUE(eventually([] { return !shortcuts()->is_suspended(); }, 60s)) << "the pause did not end";
        // Past every renewal the page would make and past the pause's own lease.
        std::this_thread::sleep_for(6s);
        EXPECT_FALSE(shortcuts()->is_suspended());
        EXPECT_EQ(log_count("Hotkeys suspended while window"), pauses) << "paused again";
        EXPECT_FALSE(keyboard().key_is_free(XK_F5, ControlMask | ShiftMask)) << "the hotkey is not grabbed";
        if (ending.page_lives_on) {
            // The page has ended its recording: no hint, the field let go of the focus.
            EXPECT_EQ(evaluate("document.body.innerText.includes('请按下想修改的按键组合')", ending.label), "false");
            EXPECT_FALSE(field_focused(ending.field, ending.label));
        }

        // Typed while the window is still away, as into the other application.
        (void)hotkey_events().take();
        keyboard().type(kCtrlShift, XK_F5);
        EXPECT_TRUE(eventually([] {
            auto seen = hotkey_events().take();
            return std::ranges::find(seen, "hotkey:toggle_pressed") != seen.end();
        })) << "the hotkey does not fire";
        expect_dictation_and_cancel();
        ending.restore();
        if (HasFatalFailure()) return;
    }
}

TEST_F(HotkeyRecorders, APauseAskedForByAWindowAwayFromTheUserLeavesTheHotkeysOn) {
    ASSERT_TRUE(shortcuts()->is_registered("Ctrl+Shift+F5"));
    auto settings = host_window("settings");
    auto main = host_window("main");
    const std::vector<std::tuple<const char*, std::string, std::function<void()>>> away = {
        {"window settings does not have the keyboard focus", "settings",
         [&] {
             ASSERT_TRUE(settings->show());
             give_keyboard_to("main");
         }},
        {"window settings is hidden", "settings", [&] { ASSERT_TRUE(settings->hide()); }},
        {"window main is minimised", "main",
         [&] {
             ASSERT_TRUE(main->minimize());
             ASSERT_TRUE(eventually([&] { return main->is_minimized().value_or(false); }));
         }},
    };
    for (const auto& [why, label, leave] : away) {
        SCOPED_TRACE(why);
        leave();
        const auto refusal = std::string("Hotkeys not paused: ") + why;
        const auto refusals = log_count(refusal);
        EXPECT_FALSE(invoke("suspend_hotkeys", Json::object(), label)) << "the pause was granted";
        EXPECT_TRUE(eventually([&] { return log_count(refusal) == refusals + 1; })) << "no refusal logged";
        EXPECT_FALSE(shortcuts()->is_suspended());
        EXPECT_FALSE(keyboard().key_is_free(XK_F5, ControlMask | ShiftMask)) << "the hotkey is not grabbed";
        (void)hotkey_events().take();
        keyboard().type(kCtrlShift, XK_F5);
        EXPECT_TRUE(eventually([] { return !hotkey_events().take().empty(); })) << "the hotkey does not fire";
        expect_dictation_and_cancel();
    }
    give_keyboard_to("main");
}

}  // namespace
}  // namespace murmo::test::desktop_hotkeys

namespace {

// The program's start-up owns the main thread (GTK); the tests run on a driver thread once the
// application is built.
int run_tests(int argc, char** argv) {
    using namespace murmo;
    testing::InitGoogleTest(&argc, argv);

    test::TempDir root;
    test::use_private_home(root.path());
    test::desktop_hotkeys::app_data = root.path() / "data" / "com.murmo.app";
    auto models = test::desktop_hotkeys::app_data / "models";
    auto sensevoice = models / "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
    std::filesystem::create_directories(sensevoice);
    try {
        std::filesystem::copy_file(test::speech::vad_model_path(), models / "silero_vad.onnx");
        auto source = test::speech::sensevoice_model_dir();
        std::filesystem::copy_file(source / "model.onnx", sensevoice / "model.onnx");
        std::filesystem::copy_file(source / "tokens.txt", sensevoice / "tokens.txt");
        setenv("MURMO_AUDIO_INPUT_FILE", test::speech::spoken_wav("hotkey_recorders", "Hello.", 1.0).c_str(), 1);
    } catch (const std::exception& error) {
        std::cerr << "set-up failed: " << error.what() << std::endl;
        return 1;
    }

    // A first run with the local recogniser and no polishing: a hotkey starts a real dictation
    // without any service.
    auto settings = config::AppConfig::defaults();
    settings.stt.provider = "sensevoice";
    settings.stt.model_id = "sensevoice-small";
    settings.volc_asr.enabled = false;
    settings.polish.enabled = false;
    test::write_file(test::desktop_hotkeys::app_data / "config.json", config::file_text_of(settings));

    return test::program::run_tests_in_program();
}

}  // namespace

// Ends with the tests' status without exit handlers, as the program does: its threads may still run.
int main(int argc, char** argv) { murmo::base::end_process(run_tests(argc, argv)); }
