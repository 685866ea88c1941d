#pragma once

#include <functional>
#include <memory>

#include "framework/app.hpp"
#include "framework/backend.hpp"

namespace murmo {

// The process entry's only call. Returns the process exit status once the event loop ends.
int run(int argc, char** argv);

namespace lib {

struct RunOptions {
    std::unique_ptr<framework::Backend> backend;
    // Builds the application's description (on a thread of its own with an 8 MiB stack).
    std::function<framework::Context()> make_context;
    // Called with the built application before its loop starts (tests, the harness).
    std::function<void(framework::App&)> before_loop;
    // Standard output carries data (the harness): log lines never go there.
    bool keep_stdout_clean = false;
};

// Start-up in its fixed order: logging, plugins, hooks and commands, context, loop.
int run_with(RunOptions options);

// Reacts to exit requests and reopens.
void on_run_event(framework::App& app, const framework::RunEvent& event);

// The backend `murmo` runs on: the desktop one when built, else headless.
std::unique_ptr<framework::Backend> make_desktop_backend();

}  // namespace lib
}  // namespace murmo
