/*
 * Carries one run event to a handler as a tagged record, whose kind tells which other field to
 * read.
 */
#pragma once

#include <functional>

namespace murmo::framework {

class App;

enum class RunEventKind { ExitRequested, Reopen };

struct RunEvent {
    RunEventKind kind = RunEventKind::ExitRequested;
    int exit_code = 0;                // exit requested
    bool has_visible_windows = false;  // reopen
};

using RunEventHandler = std::function<void(App&, const RunEvent&)>;

}  // namespace murmo::framework
