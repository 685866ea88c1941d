// The session hotkeys through the X11 facility on a private display: held keys, lock keys,
// sided modifiers, keys another client already holds, and the pause that hands the keys over
// while a page records a hotkey.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hotkey/registration.hpp"
#include "platform/global_shortcuts/x11_error_trap.hpp"
#include "platform/global_shortcuts/x11_global_shortcuts.hpp"
#include "support/eventually.hpp"
#include "support/headless_app.hpp"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace murmo {
namespace {

using namespace std::chrono_literals;

// A second client on the display: it types through XTest and can hold grabs of its own.
class Keyboard {
public:
    Keyboard() : display_(XOpenDisplay(nullptr)) {}
    ~Keyboard() {
        if (display_ != nullptr) {
            set_locks(false, false);
            XCloseDisplay(display_);
        }
    }
    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    void down(KeySym sym) { key(sym, true); }
    void up(KeySym sym) { key(sym, false); }
    void tap(KeySym sym) {
        down(sym);
        up(sym);
    }

    // A short delay and a fast rate, so a held key repeats many times.
    void fast_repeat() {
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, 100, 20);
        XSync(display_, False);
    }

    void set_locks(bool caps, bool num) {
        const unsigned num_mask = XkbKeysymToModifiers(display_, XK_Num_Lock);
        const unsigned mask = LockMask | num_mask;
        XkbLockModifiers(display_, XkbUseCoreKbd, mask, (caps ? LockMask : 0u) | (num ? num_mask : 0u));
        XSync(display_, False);
    }

private:
    void key(KeySym sym, bool press) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), press ? True : False, CurrentTime);
        XSync(display_, False);
    }

    Display* display_;
};

// One connection each for the whole run: this display refuses connections now and then when
// they come and go quickly.
Keyboard& shared_keyboard() {
    static Keyboard keyboard;
    return keyboard;
}

std::shared_ptr<framework::GlobalShortcutsPlugin> shared_facility() {
    static auto facility = platform::global_shortcuts::make_x11_global_shortcuts();
    return facility;
}

class X11ShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyboard.ok()) << "no X display";
        app.app().register_plugin(shared_facility());
    }
    // The next test's application must not receive this one's events, nor find the
    // shortcuts suspended.
    void TearDown() override {
        (void)shared_facility()->resume();
        (void)shared_facility()->unregister_all();
    }

    std::vector<std::string> hotkey_events() {
        std::vector<std::string> names;
        for (const auto& event : app.backend().events()) {
            if (event.event.starts_with("hotkey:")) names.push_back(event.event);
        }
        return names;
    }

    // Waits (bounded) until `count` hotkey events arrived, then a little longer for strays.
    std::vector<std::string> events_after_settling(std::size_t count, std::chrono::milliseconds limit = 5s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (hotkey_events().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(200ms);
        return hotkey_events();
    }

    // Holds the modifiers, taps the key, lets the modifiers go, as a user types a shortcut.
    void type(const std::vector<KeySym>& modifiers, KeySym key) {
        for (KeySym modifier : modifiers) keyboard.down(modifier);
        keyboard.tap(key);
        for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) keyboard.up(*modifier);
    }

    // Whether the other client can grab the key itself, that is whether nobody holds it;
    // a grab it got is given back at once.
    bool key_is_free(KeySym key, unsigned modifiers) {
        Display* other = keyboard.display();
        const KeyCode code = XKeysymToKeycode(other, key);
        platform::global_shortcuts::ErrorTrap trap(other);
        XGrabKey(other, code, modifiers, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
        const bool free = trap.sync() == 0;
        XUngrabKey(other, code, modifiers, DefaultRootWindow(other));
        trap.sync();
        return free;
    }

    static config::HotkeyConfig only_toggle(std::string toggle) {
        config::HotkeyConfig hotkeys;
        hotkeys.toggle = std::move(toggle);
        hotkeys.toggle_translate.clear();
        hotkeys.toggle_chat.clear();
        return hotkeys;
    }

    Keyboard& keyboard = shared_keyboard();
    test::HeadlessApp app;
};

TEST_F(X11ShortcutsTest, AHeldShortcutGivesOnePressAndOneReleaseWhateverTheLockKeys) {
    ASSERT_EQ(hotkey::do_register_hotkeys(app.app(), only_toggle("Alt+Period")), std::nullopt);
    keyboard.fast_repeat();
    const std::vector<std::pair<bool, bool>> locks = {{false, false}, {true, false}, {false, true}, {true, true}};
    std::size_t expected = 0;
    for (const auto& [caps, num] : locks) {
        keyboard.set_locks(caps, num);
        keyboard.down(XK_Alt_L);
        keyboard.down(XK_period);
        std::this_thread::sleep_for(600ms);  // dozens of repeats at this rate
        keyboard.up(XK_period);
        keyboard.up(XK_Alt_L);
        expected += 2;
        auto events = events_after_settling(expected);
        ASSERT_EQ(events.size(), expected) << "caps=" << caps << " num=" << num;
        EXPECT_EQ(events[expected - 2], "hotkey:toggle_pressed");
        EXPECT_EQ(events[expected - 1], "hotkey:toggle_released");
    }
    keyboard.set_locks(false, false);
    for (const auto& event : app.backend().events()) {
        if (event.event.starts_with("hotkey:")) {
            EXPECT_EQ(event.payload_text, "null");
        }
    }
}

TEST_F(X11ShortcutsTest, ASidedModifierFiresOnItsOwnSideOnly) {
    config::HotkeyConfig hotkeys = only_toggle("Alt+Period");
    hotkeys.toggle_chat = "RAlt";
    ASSERT_EQ(hotkey::do_register_hotkeys(app.app(), hotkeys), std::nullopt);
    keyboard.tap(XK_Alt_L);
    EXPECT_TRUE(events_after_settling(1, 500ms).empty());
    keyboard.tap(XK_Alt_R);
    EXPECT_EQ(events_after_settling(2),
              (std::vector<std::string>{"hotkey:toggle_chat_pressed", "hotkey:toggle_chat_released"}));
}

TEST_F(X11ShortcutsTest, ACharacterTypedWithShiftIsGrabbedWithShift) {
    ASSERT_EQ(hotkey::do_register_hotkeys(app.app(), only_toggle("Ctrl+?")), std::nullopt);
    keyboard.down(XK_Control_L);
    keyboard.tap(XK_slash);  // without Shift: not the shortcut
    keyboard.down(XK_Shift_L);
    keyboard.tap(XK_slash);
    keyboard.up(XK_Shift_L);
    keyboard.up(XK_Control_L);
    EXPECT_EQ(events_after_settling(2),
              (std::vector<std::string>{"hotkey:toggle_pressed", "hotkey:toggle_released"}));
}

TEST_F(X11ShortcutsTest, AKeyAnotherClientHoldsFailsThatShortcutAndKeepsTheEarlierOnes) {
    // The other client holds Alt+Slash in every lock variant, as a shortcut daemon would.
    Display* other = keyboard.display();
    const KeyCode slash = XKeysymToKeycode(other, XK_slash);
    const unsigned num = XkbKeysymToModifiers(other, XK_Num_Lock);
    for (unsigned locks : {0u, unsigned{LockMask}, num, LockMask | num}) {
        XGrabKey(other, slash, Mod1Mask | locks, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    }
    XSync(other, False);

    auto failure = hotkey::do_register_hotkeys(app.app(), config::HotkeyConfig::defaults());
    EXPECT_EQ(failure, "Failed to register toggle_translate shortcut: already grabbed by another application");
    auto shortcuts = app.app().plugins().global_shortcuts;
    EXPECT_TRUE(shortcuts->is_registered("Alt+Period"));
    EXPECT_FALSE(shortcuts->is_registered("Alt+Slash"));
    EXPECT_FALSE(shortcuts->is_registered("Alt+Space"));

    keyboard.down(XK_Alt_L);
    keyboard.tap(XK_period);
    keyboard.up(XK_Alt_L);
    EXPECT_EQ(events_after_settling(2),
              (std::vector<std::string>{"hotkey:toggle_pressed", "hotkey:toggle_released"}));

    // Once the other client lets go, the next registration takes the key.
    XUngrabKey(other, slash, AnyModifier, DefaultRootWindow(other));
    XSync(other, False);
    EXPECT_EQ(hotkey::do_register_hotkeys(app.app(), config::HotkeyConfig::defaults()), std::nullopt);
}

// The GUI toolkit, while it traps errors on its main thread, puts a handler of its own in
// place for the whole process, one that drops the errors of connections it did not open.
int drop_every_error(Display*, XErrorEvent*) { return 0; }

TEST_F(X11ShortcutsTest, AKeyAnotherClientHoldsIsSeenWhileAnotherThreadTrapsErrorsOfItsOwn) {
    Display* holder = XOpenDisplay(nullptr);
    Display* toolkit = XOpenDisplay(nullptr);
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(toolkit, nullptr);
    XGrabKey(holder, XKeysymToKeycode(holder, XK_F5), ControlMask | ShiftMask, DefaultRootWindow(holder), False,
             GrabModeAsync, GrabModeAsync);
    XSync(holder, False);

    std::atomic<bool> done{false};
    std::jthread trapping([&] {
        while (!done.load()) {
            XErrorHandler previous = XSetErrorHandler(drop_every_error);
            XSync(toolkit, False);
            XSetErrorHandler(previous);
        }
    });
    int seen_free = 0;
    for (int probe = 0; probe < 400; ++probe) seen_free += key_is_free(XK_F5, ControlMask | ShiftMask) ? 1 : 0;
    done = true;
    trapping.join();
    EXPECT_EQ(seen_free, 0) << "the held key read as free";
    XCloseDisplay(toolkit);
    XCloseDisplay(holder);
}

TEST_F(X11ShortcutsTest, OverlappingShortcutsAreRefusedByName) {
    config::HotkeyConfig hotkeys = only_toggle("Alt");  // either Alt key
    hotkeys.toggle_chat = "RAlt";
    EXPECT_EQ(hotkey::do_register_hotkeys(app.app(), hotkeys),
              "Failed to register toggle_chat shortcut: HotKey already registered: RAlt");
    hotkeys = only_toggle("Shift+/");
    hotkeys.toggle_translate = "Shift+?";  // the same key with the same modifiers
    EXPECT_EQ(hotkey::do_register_hotkeys(app.app(), hotkeys),
              "Failed to register toggle_translate shortcut: HotKey already registered: Shift+?");
}

TEST_F(X11ShortcutsTest, ASuspensionHandsTheKeysOverAndTheResumeTakesTheCurrentRegistration) {
    ASSERT_EQ(hotkey::do_register_hotkeys(app.app(), only_toggle("Ctrl+Shift+F5")), std::nullopt);
    auto shortcuts = app.app().plugins().global_shortcuts;
    EXPECT_FALSE(key_is_free(XK_F5, ControlMask | ShiftMask));

    ASSERT_TRUE(shortcuts->suspend(60s));
    EXPECT_TRUE(shortcuts->is_suspended());
    EXPECT_TRUE(shortcuts->is_registered("Ctrl+Shift+F5"));
    EXPECT_TRUE(key_is_free(XK_F5, ControlMask | ShiftMask)) << "the grab is still held";
    type({XK_Control_L, XK_Shift_L}, XK_F5);
    EXPECT_TRUE(events_after_settling(1, 500ms).empty());

    // A page that saves a new combination registers it while the pause lasts: checked now,
    // grabbed at the resume, and the old one stays off.
    ASSERT_EQ(hotkey::do_register_hotkeys(app.app(), only_toggle("Ctrl+Shift+F6")), std::nullopt);
    EXPECT_TRUE(key_is_free(XK_F6, ControlMask | ShiftMask));
    type({XK_Control_L, XK_Shift_L}, XK_F6);
    EXPECT_TRUE(events_after_settling(1, 500ms).empty());

    ASSERT_TRUE(shortcuts->resume());
    EXPECT_FALSE(shortcuts->is_suspended());
    EXPECT_TRUE(key_is_free(XK_F5, ControlMask | ShiftMask));
    EXPECT_FALSE(key_is_free(XK_F6, ControlMask | ShiftMask));
    type({XK_Control_L, XK_Shift_L}, XK_F5);
    type({XK_Control_L, XK_Shift_L}, XK_F6);
    EXPECT_EQ(events_after_settling(2),
              (std::vector<std::string>{"hotkey:toggle_pressed", "hotkey:toggle_released"}));
}

TEST_F(X11ShortcutsTest, WhileSuspendedARegistrationStillFindsAKeyAnotherClientHolds) {
    Display* other = keyboard.display();
    const KeyCode k = XKeysymToKeycode(other, XK_k);
    XGrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    auto shortcuts = app.app().plugins().global_shortcuts;
    ASSERT_TRUE(shortcuts->suspend(60s));
    EXPECT_EQ(hotkey::do_register_hotkeys(app.app(), only_toggle("Ctrl+Alt+K")),
              "Failed to register toggle shortcut: already grabbed by another application");
    XUngrabKey(other, k, AnyModifier, DefaultRootWindow(other));
    XSync(other, False);
}

TEST_F(X11ShortcutsTest, APauseNobodyRenewsEndsByItself) {
    ASSERT_EQ(hotkey::do_register_hotkeys(app.app(), only_toggle("Alt+Period")), std::nullopt);
    auto shortcuts = app.app().plugins().global_shortcuts;
    ASSERT_TRUE(shortcuts->suspend(200ms));
    EXPECT_TRUE(test::eventually([&] { return !shortcuts->is_suspended(); }, 10s));
    type({XK_Alt_L}, XK_period);
    EXPECT_EQ(events_after_settling(2),
              (std::vector<std::string>{"hotkey:toggle_pressed", "hotkey:toggle_released"}));
}

TEST(X11ShortcutsWithoutDisplay, RegistrationSaysWhy) {
    auto nowhere = platform::global_shortcuts::make_x11_global_shortcuts(":9999");
    auto failed = nowhere->register_shortcut("Alt+Period", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot open the X display \":9999\"");
    EXPECT_TRUE(nowhere->unregister_all());
    EXPECT_EQ(nowhere->suspend(5s).error(), "cannot open the X display \":9999\"");
    EXPECT_EQ(nowhere->parse("Alt+").error(), "\"Alt+\" has an empty part");
}

}  // namespace
}  // namespace murmo
