#pragma once
// Key events through XTest on the display named by DISPLAY, each source on a connection of
// its own. Characters without a key of their own are typed by giving them spare key codes
// for a moment; the keyboard map is put back before the source returns, even on failure.

#include "platform/key_events/key_events.hpp"

namespace murmo::platform::key_events {

struct XTestOptions {
    // Programs read the changed keyboard map a moment after it changes; keys sent before
    // that come out as the characters of the old map.
    std::chrono::microseconds map_settle{2000};
};

std::expected<std::unique_ptr<KeySource>, std::string> open_xtest_source(XTestOptions options = {});

}  // namespace murmo::platform::key_events
