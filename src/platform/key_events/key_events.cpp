/*
 * Keeps one process-wide factory behind a mutex and makes key sources from it; installing another
 * replaces it for later calls.
 */
#include "platform/key_events/key_events.hpp"

#include <mutex>

namespace murmo::platform::key_events {

namespace {

std::mutex factory_mutex;
KeySourceFactory& installed() {
    static KeySourceFactory factory;
    return factory;
}

}  // namespace

std::string_view to_string(Key key) {
    switch (key) {
        case Key::Control: return "Control";
        case Key::V: return "V";
        case Key::Return: return "Return";
    }
    return "?";
}

void install_factory(KeySourceFactory factory) {
    std::lock_guard lock(factory_mutex);
    installed() = std::move(factory);
}

std::expected<std::unique_ptr<KeySource>, std::string> make_source() {
    KeySourceFactory factory;
    {
        // Copied under the lock but called after it, so a slow factory does not hold up other
        // callers and one that calls install_factory cannot deadlock.
        std::lock_guard lock(factory_mutex);
        factory = installed();
    }
    if (!factory) return std::unexpected(std::string("no X display"));
    return factory();
}

}  // namespace murmo::platform::key_events
