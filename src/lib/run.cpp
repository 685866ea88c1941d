/*
 * Brings the application up and runs it. run_with takes the plugins from the backend, has the
 * description built on a helper thread, hands both backend and description to the App, attaches
 * plugins, hooks and commands, and returns the loop's result. While the loop runs, on_run_event
 * answers exit requests and reopens.
 */
#include "lib/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "auth/cancel_flag.hpp"
#include "lib/command_table.hpp"
#include "lib/context.hpp"
#include "base/logging.hpp"
#include "base/process_end.hpp"
#include "install_identity/identity_tools.hpp"
#include "lib/setup.hpp"
#include "runtime/never_destroyed.hpp"
#include "tray/focus.hpp"

namespace murmo {

namespace lib {

namespace {

// 8 * 1024 * 1024 is 8,388,608 bytes. The error message below spells the size out, so change both
// together.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Lives on the stack of the function that starts the thread, which is valid because that function
// joins before it returns. An empty result after the join means that building failed.
struct ContextJob {
    std::function<framework::Context()> make;
    std::optional<framework::Context> result;
};

void* build_context(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    // An exception leaving a thread's start function would terminate the process. Caught here, it
    // becomes an empty result that the waiting thread reports.
    try {
        job->result = job->make();
    } catch (...) {
        job->result.reset();
    }
    return nullptr;
}

// The description is large; it is built on a thread with a generous stack, as the main
// thread's may be smaller than what building it needs.
framework::Context build_context_on_big_stack(std::function<framework::Context()> make) {
    ContextJob job{std::move(make), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The pthread calls return their error number instead of setting errno, so rc is kept for
    // strerror. If the size is refused, no thread is created.
    int rc = pthread_attr_setstacksize(&attributes, kContextStackBytes);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attributes, build_context, &job);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        base::end_process(101);
    }
    // Linux allows 15 characters in a thread name; this one has 13.
    pthread_setname_np(thread, "generated-ctx");
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "the generated application context failed during creation\n");
        base::end_process(101);
    }
    return std::move(*job.result);
}

}  // namespace

void on_run_event(framework::App& app, const framework::RunEvent& event) {
    switch (event.kind) {
        case framework::RunEventKind::ExitRequested:
            auth::AUTH_LOGIN_CANCEL_ON_EXIT.store(true, std::memory_order_release);
            return;
        case framework::RunEventKind::Reopen: {
            // Stays false when there is no main window or its state cannot be read; visibility
            // alone then decides.
            bool main_minimized = false;
            if (auto main = app.get_window("main")) {
                if (auto minimized = main->is_minimized()) main_minimized = *minimized;
            }
            // A minimized main window is brought back even when another window still counts as
            // visible.
            if (!event.has_visible_windows || main_minimized) tray::focus_main_window(app);
            return;
        }
    }
}

int run_with(RunOptions options) {
    log::init_from_environment(!options.keep_stdout_clean);
    install_identity::prefetch_executable_identity();

    auto make_context = options.make_context ? std::move(options.make_context) : generate_context;
    auto backend = std::move(options.backend);
    // Taken now because the backend is moved into the App below, which leaves this pointer null.
    auto dialogs = backend->dialogs_plugin();
    auto shortcuts = backend->global_shortcuts_plugin();
    auto store = backend->store_plugin();
    auto clipboard = backend->clipboard_plugin();
    auto autostart = backend->autostart_plugin();

    auto context = build_context_on_big_stack(std::move(make_context));
    auto app_owner = std::make_shared<framework::App>(std::move(backend), std::move(context));
    // The application lives until the process ends: tasks still running when the loop
    // stops may go on using it.
    static runtime::NeverDestroyed<std::vector<std::shared_ptr<framework::App>>> living_apps;
    living_apps->push_back(app_owner);
    framework::App& app = *app_owner;
    app.register_plugin(dialogs);
    app.register_plugin(shortcuts);
    app.register_plugin(store);
    app.register_plugin(clipboard);
    app.register_plugin(autostart);
    app.set_setup_hook(setup_hook);
    register_commands(app);
    app.set_run_event_handler(on_run_event);
    // Runs last, so the callback sees the application with its plugins, commands and hooks in
    // place.
    if (options.before_loop) options.before_loop(app);
    return app.run();
}

}  // namespace lib


}  // namespace murmo
