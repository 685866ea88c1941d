#pragma once
// Synthetic key events: the keys a paste and a typed line need, and any Unicode text.
// A source is used from the thread that made it; dropping it releases every key it still
// holds.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace murmo::platform::key_events {

// Control stands where the other platform's paste chord has Command.
enum class Key { Control, V, Return };

std::string_view to_string(Key key);

class KeySource {
public:
    virtual ~KeySource() = default;
    virtual std::expected<void, std::string> press(Key key) = 0;
    virtual std::expected<void, std::string> release(Key key) = 0;
    virtual std::expected<void, std::string> click(Key key) = 0;
    // Types the text as it stands, character by character.
    virtual std::expected<void, std::string> type_text(std::string_view text) = 0;
};

using KeySourceFactory = std::function<std::expected<std::unique_ptr<KeySource>, std::string>()>;

// The factory installed for the process (the desktop's at start-up); without one every
// source fails with "no X display".
void install_factory(KeySourceFactory factory);
std::expected<std::unique_ptr<KeySource>, std::string> make_source();

}  // namespace murmo::platform::key_events
