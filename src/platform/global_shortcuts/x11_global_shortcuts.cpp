/*
 * Grabs keys on the root window of an X display and calls a handler when such a key goes down or
 * up. Callers change the bindings under a mutex; an event thread, started together with the
 * connection on first need, reads key events under the same mutex and runs the handlers after
 * releasing it. An eventfd wakes that thread after changes. A suspension releases the grabs but
 * keeps the bindings, until a resume or the end of its lease takes the keys again.
 */
#include "platform/global_shortcuts/x11_global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "base/logging.hpp"
#include "platform/global_shortcuts/accelerator.hpp"
#include "platform/global_shortcuts/x11_error_trap.hpp"
#include "platform/global_shortcuts/x11_keys.hpp"

namespace murmo::platform::global_shortcuts {

namespace {

constexpr const char* kTarget = "murmo_lib::platform::global_shortcuts";
using framework::PluginResult;
using framework::ShortcutState;

// The modifiers here leave out CapsLock and NumLock; those are added only when talking to the
// server, so two grabs can be compared directly.
struct Grab {
    KeyCode code = 0;
    unsigned modifiers = 0;
    bool operator==(const Grab&) const = default;
};

// Which modifier bits the keyboard map gives Alt, Super and NumLock.
struct Masks {
    // These defaults stay in force for a modifier whose key is not found in the map, or when the
    // map cannot be read.
    unsigned alt = Mod1Mask;
    unsigned super = Mod4Mask;
    unsigned num_lock = Mod2Mask;
};

// The map has eight rows of max_keypermod key codes, and the row number is the bit number: Alt_L
// in row 3 gives 1 << 3, which is Mod1Mask. The first row holding a key wins, and code 0 marks an
// empty slot.
Masks read_masks(Display* display) {
    Masks masks;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return masks;
    bool alt_found = false, super_found = false, num_found = false;
    for (int index = 0; index < 8; ++index) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            KeyCode code = map->modifiermap[index * map->max_keypermod + k];
            if (code == 0) continue;
            KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
            const unsigned bit = 1u << index;
            if (!alt_found && (sym == XK_Alt_L || sym == XK_Alt_R)) masks.alt = bit, alt_found = true;
            if (!super_found && (sym == XK_Super_L || sym == XK_Super_R)) masks.super = bit, super_found = true;
            if (!num_found && sym == XK_Num_Lock) masks.num_lock = bit, num_found = true;
        }
    }
    XFreeModifiermap(map);
    return masks;
}

void warn_once_under_wayland() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const char* session = std::getenv("XDG_SESSION_TYPE");
        if ((wayland != nullptr && *wayland != '\0') || (session != nullptr && std::string_view(session) == "wayland")) {
            log::warn(kTarget,
                      "Wayland session: global shortcuts reach this program only while one of its X11 windows "
                      "has the focus");
        }
    });
}

class X11GlobalShortcuts final : public framework::GlobalShortcutsPlugin {
public:
    // Non-blocking, so neither a wake nor the event thread's read can stall. If no descriptor
    // could be made it is -1, which poll ignores; the thread then notices changes at its next
    // timeout.
    explicit X11GlobalShortcuts(std::optional<std::string> display_name)
        : display_name_(std::move(display_name)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // The stop is requested before the wake, so the woken thread sees it. The thread must have
    // ended before the connection and the descriptor it uses are closed, and the connection is
    // released first because its address may be reused once closed.
    ~X11GlobalShortcuts() override {
        if (events_.joinable()) {
            events_.request_stop();
            wake();
            events_.join();
        }
        if (display_ != nullptr) {
            release_connection(display_);
            XCloseDisplay(display_);  // which also releases every grab
        }
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }

    PluginResult<std::string> parse(const std::string& shortcut) const override {
        auto accelerator = parse_accelerator(shortcut);
        if (!accelerator) return std::unexpected(accelerator.error());
        return accelerator->description();
    }

    PluginResult<void> register_shortcut(const std::string& shortcut, Handler handler) override {
        auto accelerator = parse_accelerator(shortcut);
        if (!accelerator) return std::unexpected(accelerator.error());
        std::lock_guard lock(mutex_);
        // Must come before grabs_for(), which needs the open display and its modifier masks.
        if (auto connected = connect(); !connected) return std::unexpected(connected.error());
        auto grabs = grabs_for(*accelerator);
        if (!grabs) return std::unexpected(grabs.error());
        const std::string description = accelerator->description();
        // The server does not refuse a second grab of the same key by the same client, so clashes
        // among our own shortcuts are found here. Comparing grabs as well as texts catches two
        // names for one key: where "?" is Shift with "/", "Alt+?" and "Alt+Shift+/" are the same
        // grab.
        for (const auto& [other, binding] : bindings_) {
            if (other == description || overlaps(binding.grabs, *grabs)) {
                return std::unexpected(already_registered_text(*accelerator));
            }
        }
        if (int error = grab_all(*grabs); error != 0) {
            // Another client holding one variant of the key holds the shortcut: give back
            // whatever part of it was taken.
            ungrab_all(*grabs);
            wake();
            return std::unexpected(grab_failure_text(error));
        }
        // While suspended the grab only checks that the key is free; the resume takes it.
        if (suspended_) ungrab_all(*grabs);
        bindings_.emplace(description, Binding{std::move(*grabs), std::move(handler)});
        wake();
        return {};
    }

    // Matches by canonical text, so any accepted spelling removes the shortcut. One that is not
    // registered counts as success; only a text that does not parse is an error. Dropping the held
    // entry means a key still down gets no release call.
    PluginResult<void> unregister(const std::string& shortcut) override {
        auto description = parse(shortcut);
        if (!description) return std::unexpected(description.error());
        std::lock_guard lock(mutex_);
        auto found = bindings_.find(*description);
        if (found == bindings_.end()) return {};
        if (display_ != nullptr) ungrab_all(found->second.grabs);
        std::erase_if(held_, [&](const auto& entry) { return entry.second == *description; });
        bindings_.erase(found);
        wake();
        return {};
    }

    PluginResult<void> unregister_all() override {
        std::lock_guard lock(mutex_);
        if (display_ != nullptr) {
            for (const auto& [description, binding] : bindings_) ungrab_all(binding.grabs);
        }
        bindings_.clear();
        held_.clear();
        wake();
        return {};
    }

    bool is_registered(const std::string& shortcut) const override {
        auto description = parse(shortcut);
        std::lock_guard lock(mutex_);
        return description && bindings_.contains(*description);
    }

    // A further call while suspended only moves the end of the lease, counted from now: with a
    // lease of 3000 ms, renewing after 2000 ms ends the pause 5000 ms after the first call.
    PluginResult<void> suspend(std::chrono::milliseconds lease) override {
        std::lock_guard lock(mutex_);
        // Connected here, so the event thread is there to end the lease.
        if (auto connected = connect(); !connected) return std::unexpected(connected.error());
        lease_end_ = Clock::now() + lease;
        if (!suspended_) {
            suspended_ = true;
            for (const auto& [description, binding] : bindings_) ungrab_all(binding.grabs);
            // A shortcut held now gets no release: its key is no longer ours.
            held_.clear();
        }
        wake();  // the event thread waits for the new end of the lease
        return {};
    }

    // Does nothing to the grabs when not suspended. Shortcuts that could not be taken back do not
    // make this fail; they are gone from the bindings, so is_registered() then answers false.
    PluginResult<void> resume() override {
        std::lock_guard lock(mutex_);
        take_keys_back();
        wake();
        return {};
    }

    bool is_suspended() const override {
        std::lock_guard lock(mutex_);
        return suspended_;
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Binding {
        std::vector<Grab> grabs;
        Handler handler;
    };
    // Holds copies, because once the lock is released another thread, or an earlier handler in the
    // same batch, may erase the binding.
    struct Fired {
        Handler handler;
        std::string description;
        ShortcutState state;
    };

    // Opens the connection and starts the event thread on first use (the lock is held).
    std::expected<void, std::string> connect() {
        if (display_ != nullptr) return {};
        std::string name;
        if (display_name_) {
            name = *display_name_;
        } else if (const char* variable = std::getenv("DISPLAY"); variable != nullptr && *variable != '\0') {
            name = variable;
        } else {
            return std::unexpected(std::string("no X display: DISPLAY is not set"));
        }
        Display* display = XOpenDisplay(name.c_str());
        if (display == nullptr) return std::unexpected(fmt::format("cannot open the X display \"{}\"", name));
        adopt_connection(display);
        Bool detectable = False;
        {
            // With detectable auto-repeat a held key sends press after press and a single release
            // at the end, so handle() needs only its held-key check. Without it each repeat also
            // brings a release, which is_repeat() filters out.
            ErrorTrap trap(display);
            XkbSetDetectableAutoRepeat(display, True, &detectable);
            trap.sync();
        }
        if (!detectable) log::info(kTarget, "The X server cannot mark auto-repeat; repeats are told apart by their time");
        warn_once_under_wayland();
        // Display, root window and masks are set before the thread starts, since it reads the
        // display without the lock to get its descriptor. Failures above leave display_ null, so
        // the next call tries again.
        display_ = display;
        root_ = DefaultRootWindow(display);
        masks_ = read_masks(display);
        events_ = std::jthread([this](std::stop_token stop) { read_events(stop); });
        return {};
    }

    std::expected<std::vector<Grab>, std::string> grabs_for(const Accelerator& accelerator) const {
        auto keysyms = x11_keysyms(accelerator);
        if (keysyms.empty()) return std::unexpected(fmt::format("the key \"{}\" has no X11 name", accelerator.key));
        unsigned modifiers = 0;
        if (accelerator.modifiers & kCtrl) modifiers |= ControlMask;
        if (accelerator.modifiers & kAlt) modifiers |= masks_.alt;
        if (accelerator.modifiers & kShift) modifiers |= ShiftMask;
        if (accelerator.modifiers & kMeta) modifiers |= masks_.super;
        std::vector<Grab> grabs;
        for (unsigned long keysym : keysyms) {
            // Code 0 means the keyboard has no key for this keysym. It is skipped, so the shortcut
            // fails only if none of its keysyms has a key.
            KeyCode code = XKeysymToKeycode(display_, keysym);
            if (code == 0) continue;
            // A character on the key's second level ("?" over "/") is typed with Shift, so
            // the shortcut is that key with Shift. Keypad digits sit on the second level too
            // but are typed with NumLock, which every grab already covers.
            const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != keysym &&
                                 XkbKeycodeToKeysym(display_, code, 0, 1) == keysym && !IsKeypadKey(keysym);
            // Since Shift is or-ed in, "?" and "Shift+?" give the same grab where "?" is a shifted
            // character. Keysyms sharing one key code are grabbed once.
            Grab grab{code, modifiers | (shifted ? ShiftMask : 0u)};
            if (std::find(grabs.begin(), grabs.end(), grab) == grabs.end()) grabs.push_back(grab);
        }
        if (grabs.empty()) return std::unexpected(fmt::format("the key \"{}\" is not on this keyboard", accelerator.key));
        return grabs;
    }

    static bool overlaps(const std::vector<Grab>& a, const std::vector<Grab>& b) {
        return std::any_of(a.begin(), a.end(), [&](const Grab& grab) {
            return std::find(b.begin(), b.end(), grab) != b.end();
        });
    }

    // A grab matches the modifier state exactly, so one without the lock bits would stop firing
    // once CapsLock or NumLock is on. With NumLock on Mod2Mask (16) and LockMask 2 the variants
    // are 0, 2, 16 and 18; a Ctrl shortcut (4) is therefore grabbed with 4, 6, 20 and 22. Grabbing
    // and ungrabbing must use the same set.
    std::vector<unsigned> lock_variants() const {
        std::vector<unsigned> variants{0, LockMask};
        if (masks_.num_lock != 0 && masks_.num_lock != LockMask) {
            variants.push_back(masks_.num_lock);
            variants.push_back(masks_.num_lock | LockMask);
        }
        return variants;
    }

    // XGrabKey returns no result; a refusal arrives later as an X error, so the trap waits for the
    // server and yields the first code. Nonzero can still mean that some variants were taken,
    // which is why callers then call ungrab_all(). The asynchronous modes keep keyboard and
    // pointer events flowing while a grab is active.
    int grab_all(const std::vector<Grab>& grabs) {
        ErrorTrap trap(display_);
        for (const Grab& grab : grabs) {
            for (unsigned variant : lock_variants()) {
                XGrabKey(display_, grab.code, grab.modifiers | variant, root_, False, GrabModeAsync, GrabModeAsync);
            }
        }
        return trap.sync();
    }

    static std::string grab_failure_text(int error) {
        if (error == BadAccess) return std::string(kAlreadyGrabbedText);
        return fmt::format("the X server refused the key grab (error {})", error);
    }

    // Ends a suspension (the lock is held). A key another client took meanwhile cannot be
    // grabbed again: that shortcut is dropped and said so, the others work as before.
    void take_keys_back() {
        if (!suspended_) return;
        suspended_ = false;
        if (display_ == nullptr) return;
        for (auto binding = bindings_.begin(); binding != bindings_.end();) {
            // One refused variant drops the whole shortcut, as at registration. erase() returns
            // the next entry, so the loop goes on without skipping any.
            if (int error = grab_all(binding->second.grabs); error != 0) {
                ungrab_all(binding->second.grabs);
                log::warn(kTarget, "The global shortcut {} could not be taken back after the pause: {}", binding->first,
                          grab_failure_text(error));
                binding = bindings_.erase(binding);
            } else {
                ++binding;
            }
        }
    }

    // How long the event thread may sleep: at most a second, and no longer than the lease.
    int wait_limit_ms() const {
        constexpr auto kLongest = std::chrono::milliseconds(1000);
        std::lock_guard lock(mutex_);
        if (!suspended_) return static_cast<int>(kLongest.count());
        // Rounded up, so that with 0.4 ms left the thread sleeps 1 ms instead of spinning on a
        // zero timeout. The clamp keeps an expired lease from giving a negative number, which poll
        // takes as no limit.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(lease_end_ - Clock::now());
        return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), kLongest).count());
    }

    // Ungrabbing a combination this client does not hold has no effect, so this also serves after
    // a partial grab or during a suspension. The sync makes sure the server has released the keys
    // on return.
    void ungrab_all(const std::vector<Grab>& grabs) {
        ErrorTrap trap(display_);
        for (const Grab& grab : grabs) {
            for (unsigned variant : lock_variants()) XUngrabKey(display_, grab.code, grab.modifiers | variant, root_);
        }
        trap.sync();
    }

    // Needed after grabs and ungrabs too: their sync may read key events from the socket into
    // Xlib's queue, where poll cannot see them. The wake makes the event thread look into that
    // queue. Several wakes before a read add up to one.
    void wake() {
        const std::uint64_t one = 1;
        if (wake_fd_ >= 0) (void)::write(wake_fd_, &one, sizeof one);
    }

    void read_events(const std::stop_token& stop) {
        const int x_fd = ConnectionNumber(display_);
        while (!stop.stop_requested()) {
            pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            // An interrupted poll leaves both revents at zero, so the pass goes on as after a
            // timeout.
            if (::poll(fds, 2, wait_limit_ms()) < 0 && errno != EINTR) break;
            // Reading resets the counter; otherwise poll would return at once on every pass.
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)::read(wake_fd_, &count, sizeof count);
            }
            if (fds[0].revents & (POLLERR | POLLHUP)) {
                log::error(kTarget, "The X display closed the shortcut connection; global shortcuts stop working");
                break;
            }
            std::vector<Fired> fired;
            {
                std::lock_guard lock(mutex_);
                if (suspended_ && Clock::now() >= lease_end_) {
                    log::info(kTarget, "Global shortcuts resumed: the pause was not renewed in time");
                    take_keys_back();
                }
                // Checked on every pass, even if the socket was silent, because events may already
                // be queued. XNextEvent blocks on an empty queue, and here it would do so with the
                // lock held, hence the XPending test.
                while (XPending(display_) > 0) {
                    XEvent event;
                    XNextEvent(display_, &event);
                    handle(event, fired);
                }
            }
            // Outside the lock: a handler may register or unregister shortcuts itself.
            for (auto& call : fired) call.handler(call.description, call.state);
        }
    }

    void handle(XEvent& event, std::vector<Fired>& fired) {
        if (event.type != KeyPress && event.type != KeyRelease) return;
        // A key that reached us before the grabs were given back belongs to the page now.
        if (suspended_) return;
        const auto code = static_cast<KeyCode>(event.xkey.keycode);
        if (event.type == KeyPress) {
            if (held_.contains(code)) return;  // the key repeating while held
            // Drops the lock bits and mouse buttons to get back the form the bindings store: Ctrl
            // with NumLock on Mod2Mask arrives as 4 + 16 = 20 and becomes 4.
            const unsigned state = event.xkey.state & (ShiftMask | ControlMask | masks_.alt | masks_.super);
            for (const auto& [description, binding] : bindings_) {
                if (std::find(binding.grabs.begin(), binding.grabs.end(), Grab{code, state}) == binding.grabs.end()) {
                    continue;
                }
                // Remembered by key code alone, so the release finds its shortcut even if the
                // modifiers were let go first.
                held_[code] = description;
                fired.push_back({binding.handler, description, ShortcutState::Pressed});
                return;
            }
            return;
        }
        if (is_repeat(event.xkey)) return;
        auto held = held_.find(code);
        if (held == held_.end()) return;
        // A copy, since erasing the entry destroys the original text.
        const std::string description = held->second;
        held_.erase(held);
        if (auto binding = bindings_.find(description); binding != bindings_.end()) {
            fired.push_back({binding->second.handler, description, ShortcutState::Released});
        }
    }

    // Where the server cannot mark auto-repeat, a repeat is a release followed at once by a
    // press of the same key with the same time; both are dropped.
    bool is_repeat(const XKeyEvent& release) {
        // XPeekEvent would block on an empty queue, so the count comes first. A release and a
        // press of one key both stamped 5000 are a repeat: the press is removed here, the caller
        // ignores the release, and the key stays held. A press stamped 5080 is a new one and
        // remains queued.
        if (XEventsQueued(display_, QueuedAfterReading) == 0) return false;
        XEvent next;
        XPeekEvent(display_, &next);
        if (next.type != KeyPress || next.xkey.keycode != release.keycode || next.xkey.time != release.time) return false;
        XNextEvent(display_, &next);
        return true;
    }

    std::optional<std::string> display_name_;
    int wake_fd_;
    // Guards the bindings, held keys and suspension state, and keeps two threads from using the
    // connection at once. Handlers run without it, as they may call back into this class.
    mutable std::mutex mutex_;
    Display* display_ = nullptr;
    Window root_ = 0;
    Masks masks_;
    std::map<std::string, Binding> bindings_;  // by description
    std::map<KeyCode, std::string> held_;     // the shortcut each held key started
    bool suspended_ = false;
    Clock::time_point lease_end_;
    std::jthread events_;
};

}  // namespace

// Opens nothing yet: the first registration or suspension connects and reports a display that
// cannot be reached. Without a name, DISPLAY is read at that moment.
std::shared_ptr<framework::GlobalShortcutsPlugin> make_x11_global_shortcuts(std::optional<std::string> display_name) {
    return std::make_shared<X11GlobalShortcuts>(std::move(display_name));
}

}  // namespace murmo::platform::global_shortcuts
