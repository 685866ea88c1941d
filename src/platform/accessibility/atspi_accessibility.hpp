#pragma once
// The accessibility tree through AT-SPI (libatspi). Every call of the library happens on one
// thread: a thread of the layer with its own main context, or, in a process that shows
// GTK windows (whose accessibility bridge shares the library), the main thread. Each query
// is bounded; when the session has no bus the layer is not made (D-Bus is never started
// on our behalf).

#include <chrono>
#include <expected>
#include <functional>

#include "platform/accessibility/accessibility.hpp"

namespace murmo::platform::accessibility {

struct AtspiOptions {
    // The process of the active window (the workspace's answer).
    std::function<std::int32_t()> active_pid;
    // Limit of each call into another application.
    std::chrono::milliseconds call_timeout{1000};
    // Limit of one query as the caller waits for it.
    std::chrono::milliseconds query_limit{3000};
};

// The layer on a thread of its own.
std::expected<std::shared_ptr<Accessibility>, std::string> open_atspi(AtspiOptions options);
// The layer on the main thread of a GTK process (queries go through the runtime's
// main-thread hand-off). Our own windows are never asked: the main thread would wait on
// itself.
std::expected<std::shared_ptr<Accessibility>, std::string> open_atspi_on_main_thread(AtspiOptions options);

}  // namespace murmo::platform::accessibility
