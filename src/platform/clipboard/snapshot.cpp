/*
 * Builds the snapshot offered for a text and finds the text in one.
 */
#include "platform/clipboard/clipboard.hpp"

namespace murmo::platform::clipboard {

std::optional<std::string> Snapshot::text() const {
    // The order of names outranks the order of targets; a snapshot offering just TEXT yields
    // nullopt.
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
        for (const auto& target : targets) {
            if (target.target == name) return target.bytes;
        }
    }
    return std::nullopt;
}

Snapshot text_snapshot(const std::string& text) {
    Snapshot snapshot;
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"}) {
        snapshot.targets.push_back({name, "UTF8_STRING", 8, text});
    }
    return snapshot;
}

}  // namespace murmo::platform::clipboard
