/*
 * Sends key presses and text to an X server as XTest events. Text is split into code points, each
 * turned into a keysym and tapped on the key that already gives it, or else on a key code without
 * symbols that is remapped for the purpose. Every event passes through send, which tracks the
 * codes that are down, and every map change through map_codes, which tracks the codes lent out.
 * The destructor works from these two records to release keys and then empty the lent codes again.
 */
#include "platform/key_events/xtest_key_events.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/x11/connection.hpp"

namespace murmo::platform::key_events {

namespace {

using x11::Connection;
using x11::ErrorTrap;

// The code points of UTF-8 text; a malformed byte stands for U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> points;
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length, 0 when it cannot start one. For "é", bytes C3
        // A9, C3 >> 5 is 6, so the length is 2 and the lead contributes 3; the next byte adds
        // 0x29, giving 3 << 6 | 0x29 = 0xE9.
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        if (!valid) {
            points.push_back(0xFFFD);
            // Only one byte is skipped, so the bytes after a bad lead are examined again: a text
            // ending in the cut-off sequence E2 82 gives two U+FFFD.
            ++i;
            continue;
        }
        points.push_back(point);
        i += static_cast<std::size_t>(length);
    }
    return points;
}

// The keysym that produces the character: control characters as their terminal keys,
// Latin-1 as itself, everything else as a Unicode keysym.
KeySym keysym_for(char32_t point) {
    // Tab, 0x09, becomes 0xFF09, which is XK_Tab.
    if (point < 0x20) return 0xFF00 | point;
    // Needs its own case: the OR used above would give 0xFF7F, which is Num Lock.
    if (point == 0x7F) return XK_Delete;
    if (point < 0x7F || (point >= 0xA0 && point <= 0xFF)) return point;
    // The euro sign, U+20AC, becomes 0x010020AC.
    return 0x01000000 | point;
}

KeySym keysym_for(Key key) {
    switch (key) {
        case Key::Control: return XK_Control_L;
        case Key::V: return XK_v;
        case Key::Return: return XK_Return;
    }
    return NoSymbol;
}

class XTestKeySource : public KeySource {
public:
    XTestKeySource(std::unique_ptr<Connection> connection, XTestOptions options)
        : connection_(std::move(connection)), options_(options) {}

    // Iterates over a copy because send erases from held_. Keys go up before the map changes, and
    // the final XSync waits until the server has processed it all, while the connection is still
    // open.
    ~XTestKeySource() override {
        for (KeyCode code : std::set<KeyCode>(held_)) (void)send(code, false);
        restore_map();
        XSync(display(), False);
    }

    std::expected<void, std::string> press(Key key) override { return send_key(key, true); }
    std::expected<void, std::string> release(Key key) override { return send_key(key, false); }
    // If the release fails, the code stays in held_ and the destructor tries it again.
    std::expected<void, std::string> click(Key key) override {
        if (auto pressed = press(key); !pressed) return pressed;
        return release(key);
    }
    std::expected<void, std::string> type_text(std::string_view text) override;

private:
    Display* display() const { return connection_->display(); }

    std::expected<void, std::string> send_key(Key key, bool down) {
        KeyCode code = XKeysymToKeycode(display(), keysym_for(key));
        if (code == 0) return std::unexpected(fmt::format("no key code for {}", to_string(key)));
        return send(code, down);
    }

    // X errors arrive asynchronously, so the trap is synced after each event to tie an error to
    // the event that caused it. held_ changes only on success: a failed press is not released
    // later, and a failed release still counts as held.
    std::expected<void, std::string> send(KeyCode code, bool down) {
        ErrorTrap trap(display());
        bool sent = XTestFakeKeyEvent(display(), code, down ? True : False, CurrentTime) != 0;
        if (!sent || trap.sync() != 0) return std::unexpected(fmt::format("key event for key code {} failed", code));
        if (down) {
            held_.insert(code);
        } else {
            held_.erase(code);
        }
        return {};
    }

    // Key codes without any symbol, free to lend to characters.
    const std::vector<KeyCode>& spare_codes();
    std::expected<void, std::string> map_codes(const std::map<KeyCode, KeySym>& mapping);
    // The key (and whether with Shift) that gives the keysym in the map as it was.
    std::optional<std::pair<KeyCode, bool>> existing_key(KeySym sym);
    std::expected<void, std::string> tap(KeyCode code, bool shifted);
    void restore_map();
    void settle() const { std::this_thread::sleep_for(options_.map_settle); }
    void settle_keys() const { std::this_thread::sleep_for(options_.keys_settle); }

    std::unique_ptr<Connection> connection_;
    XTestOptions options_;
    std::set<KeyCode> held_;
    // None until the map has been read; an empty list means it was read and had no spare code, or
    // could not be fetched.
    std::optional<std::vector<KeyCode>> spare_;
    // The spare codes lent to characters now; given back when the source is dropped.
    std::map<KeyCode, KeySym> lent_;
};

// Reads the map once, before anything is lent, and keeps the answer: a code lent later has symbols
// but must still count as spare.
const std::vector<KeyCode>& XTestKeySource::spare_codes() {
    if (spare_) return *spare_;
    spare_.emplace();
    int min_code = 0, max_code = 0, per_code = 0;
    XDisplayKeycodes(display(), &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(display(), static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    if (map == nullptr) return *spare_;
    for (int code = min_code; code <= max_code; ++code) {
        bool empty = true;
        // The map is one flat array with per_code entries for each code: with min_code 8 and
        // per_code 7, code 10 owns entries 14 to 20.
        for (int k = 0; k < per_code; ++k) empty = empty && map[(code - min_code) * per_code + k] == NoSymbol;
        if (empty) spare_->push_back(static_cast<KeyCode>(code));
    }
    XFree(map);
    return *spare_;
}

std::expected<void, std::string> XTestKeySource::map_codes(const std::map<KeyCode, KeySym>& mapping) {
    // Programs translate keys with the map they hold when they get to them, and some read
    // it only then: codes already lent keep their characters a while after the last key.
    if (std::ranges::any_of(mapping, [&](const auto& change) { return lent_.contains(change.first); })) settle_keys();
    ErrorTrap trap(display());
    for (const auto& [code, sym] : mapping) {
        // The same symbol with and without Shift, so a Shift that happens to be down does not
        // change the character.
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(display(), code, 2, both, 1);
        if (sym != NoSymbol) {
            // Recorded before the server's answer is known, so that after a failure the destructor
            // still clears codes that may have changed.
            lent_[code] = sym;
        } else {
            lent_.erase(code);
        }
    }
    if (trap.sync() != 0) return std::unexpected(std::string("the keyboard map could not be changed"));
    settle();
    return {};
}

void XTestKeySource::restore_map() {
    if (lent_.empty()) return;
    // Built as a separate map because map_codes erases from lent_ as it goes. All these codes are
    // lent, so map_codes first waits for programs to read the last typed keys.
    std::map<KeyCode, KeySym> empty;
    for (const auto& [code, sym] : lent_) empty[code] = NoSymbol;
    (void)map_codes(empty);
}

std::optional<std::pair<KeyCode, bool>> XTestKeySource::existing_key(KeySym sym) {
    KeyCode code = XKeysymToKeycode(display(), sym);
    // A lent code would be found here too, but its symbol is temporary, so spare codes never count
    // as a character's own key.
    if (code == 0 || std::ranges::find(spare_codes(), code) != spare_codes().end()) return std::nullopt;
    if (XkbKeycodeToKeysym(display(), code, 0, 0) == sym) return std::make_pair(code, false);
    // Only the plain and Shift levels of the first group are tried; a symbol reachable solely
    // through another modifier gets a spare code instead.
    if (XkbKeycodeToKeysym(display(), code, 0, 1) == sym) return std::make_pair(code, true);
    return std::nullopt;
}

std::expected<void, std::string> XTestKeySource::tap(KeyCode code, bool shifted) {
    KeyCode shift = shifted ? XKeysymToKeycode(display(), XK_Shift_L) : 0;
    if (shift != 0) {
        if (auto down = send(shift, true); !down) return down;
    }
    if (auto down = send(code, true); !down) return down;
    if (auto up = send(code, false); !up) return up;
    if (shift != 0) return send(shift, false);
    return {};
}

// Works in rounds. With two spare codes and "a€λ€Ж", where only "a" has a key, the first round
// lends codes to € and λ, reuses the first for the second €, and stops at Ж with end = 4. The
// second round gives Ж the first code, and λ keeps the other.
std::expected<void, std::string> XTestKeySource::type_text(std::string_view text) {
    auto points = code_points(text);
    const auto& spare = spare_codes();
    std::size_t next = 0;
    while (next < points.size()) {
        // The characters without a key of their own, up to one per spare code, share one
        // change of the map; the others are typed on their own keys.
        std::map<char32_t, KeyCode> lend;
        std::size_t end = next;
        for (; end < points.size(); ++end) {
            if (existing_key(keysym_for(points[end])) || lend.contains(points[end])) continue;
            if (lend.size() == spare.size()) break;
            lend.emplace(points[end], spare[lend.size()]);
        }
        // Reached only without spare codes, when the next character has no key. Text before that
        // character has already been typed by an earlier round.
        if (end == next) return std::unexpected(std::string("no spare key code to type with"));
        std::map<KeyCode, KeySym> changes;
        for (const auto& [point, code] : lend) {
            auto found = lent_.find(code);
            // A code that already carries the right symbol is left out, so typing the same
            // characters again needs no map change and none of its waits.
            if (found == lent_.end() || found->second != keysym_for(point)) changes[code] = keysym_for(point);
        }
        if (!changes.empty()) {
            if (auto mapped = map_codes(changes); !mapped) return mapped;
        }
        for (std::size_t i = next; i < end; ++i) {
            auto own = existing_key(keysym_for(points[i]));
            auto typed = own ? tap(own->first, own->second) : tap(lend.at(points[i]), false);
            if (!typed) return typed;
        }
        next = end;
    }
    return {};
}

}  // namespace

// The extension is checked before a source exists, so a failure here closes the connection without
// any key or map having been touched.
std::expected<std::unique_ptr<KeySource>, std::string> open_xtest_source(XTestOptions options) {
    auto connection = Connection::open();
    if (!connection) return std::unexpected(connection.error());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension((*connection)->display(), &event_base, &error_base, &major, &minor)) {
        return std::unexpected(std::string("the X server has no XTest extension"));
    }
    return std::unique_ptr<KeySource>(new XTestKeySource(std::move(*connection), options));
}

}  // namespace murmo::platform::key_events
