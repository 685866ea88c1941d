#pragma once
// Key events through XTest on the display named by DISPLAY, each source on a connection of
// its own. Characters without a key in the keyboard map are typed by lending them spare
// key codes; the map is put back when the source is dropped, after a failure too.

#include "platform/key_events/key_events.hpp"

namespace murmo::platform::key_events {

struct XTestOptions {
    // Programs read the changed keyboard map a moment after it changes; keys sent before
    // that come out as the characters of the old map.
    std::chrono::microseconds map_settle{2000};
    // Some read it only when they handle the next key, so the lent codes keep their
    // characters this long after the last key before they change again.
    std::chrono::microseconds keys_settle{50000};
};

std::expected<std::unique_ptr<KeySource>, std::string> open_xtest_source(XTestOptions options = {});

}  // namespace murmo::platform::key_events
