// The hotkey recorders of the real program under its own global hotkeys: the program's own
// start-up with the embedded pages, the X11 facility's real key grabs, a window manager, and
// keys typed through XTest as a user types them. A recorder must get a registered combination
// whole, and no hotkey may fire while it records; once the recording ends (or its window loses
// the keyboard or its page) the hotkeys work again exactly as registered. A dictation that a
// hotkey starts is a real one: the local recogniser and a recording as the microphone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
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

// A dictation started by a hotkey: recording, then cancelled again.
void expect_dictation_and_cancel() {
    // The start goes through the floating page and loads the local recogniser: slow on a
    // loaded machine.
    EXPECT_TRUE(eventually([] { return session_state() == session::SessionState::Recording; }, 60s))
        << "no dictation started";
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
    runtime::run_on_main_sync([&] { webkit_web_view_reload(settings->web_view()); });
    EXPECT_TRUE(eventually([] { return !shortcuts()->is_suspended(); }));
    EXPECT_TRUE(eventually([] { return log_text().find("Hotkeys resumed: the page of window settings went away") !=
                                       std::string::npos; }));
    EXPECT_TRUE(shortcuts()->is_registered("Ctrl+Shift+F6"));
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
