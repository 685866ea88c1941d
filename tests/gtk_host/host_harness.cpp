/*
 * Runs the application with the tests' page on the main thread and the test suite on a second
 * thread, and gives the tests ways to watch and drive both. Commands called by the pages add to
 * one mutex-guarded record, and the waiting methods sleep on its condition variable until a count
 * or predicate holds. Scripts travel the other way: they are posted to the main thread, started in
 * a window's web view, and answered through a promise. The application and backend pointers must
 * be set before a test uses the host, so startup fills them in before the loop runs.
 */
#include "host_harness.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/process_end.hpp"
#include "framework/command_context.hpp"
#include "lib/command_table.hpp"
#include "lib/context.hpp"
#include "runtime/runtime.hpp"
#include "support/test_env.hpp"
#include "x11_probe.hpp"

namespace murmo::assets {
framework::gtk::AssetTable host_test_page();
}

namespace murmo::test::gtk_host {

// Stays -1 until the driver thread has taken the count on the main thread, so an unmeasured start
// differs from one with zero windows.
int viewable_windows_at_start = -1;
std::filesystem::path host_data_dir;
int windows_at_start = -1;

namespace {

using framework::CommandContext;
using framework::CommandMode;
using framework::CommandOutcome;

// Written by command handlers and the URL opener, read by the test thread; the mutex guards all
// three containers. One condition variable serves every kind of wait, so writers use notify_all
// and each waiter rechecks its own condition.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    // Page announcements per window label. Counts grow and are not reset: after a page that
    // announced once reloads, its count is 2, so a test waits for the old count plus one.
    std::map<std::string, int> ready;
    std::vector<RecordedCall> recorded;
    std::vector<std::string> opened;
};

Shared& shared() {
    static Shared instance;
    return instance;
}

// Non-owning pointers to objects that live inside run_tests; they are valid only until it returns.
framework::App* the_app = nullptr;
framework::gtk::GtkBackend* the_backend = nullptr;

void register_test_commands(framework::App& app) {
    auto& router = app.router();
    router.add("test_page_ready", CommandMode::Main, [](CommandContext& context) -> CommandOutcome {
        std::lock_guard lock(shared().mutex);
        shared().ready[context.window_label()]++;
        shared().changed.notify_all();
        return Json(nullptr);
    });
    router.add("test_record", CommandMode::Main, [](CommandContext& context) -> CommandOutcome {
        std::lock_guard lock(shared().mutex);
        shared().recorded.push_back({context.window_label(), context.request().args});
        shared().changed.notify_all();
        return Json(nullptr);
    });
    // Runs on the worker pool, like most of the application's commands.
    router.add("test_echo", CommandMode::Async,
               [](CommandContext& context) -> CommandOutcome { return context.request().args.value("value", Json(nullptr)); });
    router.add("test_fail", CommandMode::Async, [](CommandContext& context) -> CommandOutcome {
        // The failure text comes from the page's own argument; without one the command fails with
        // an empty text.
        return std::unexpected(framework::CommandError(context.request().args.value("text", std::string())));
    });
}

}  // namespace

// Startup waits for each of these labels in turn, so a label whose page never announces itself
// costs a full timeout before the tests begin.
const std::vector<std::string>& static_labels() {
    static const std::vector<std::string> labels = {"main", "floating", "settings", "dictionary-toast", "fallback",
                                                    "chat"};
    return labels;
}

bool wait_on_screen(const framework::gtk::GtkHostWindow& window, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The window is asked on the main thread. The deadline is looked at after a failed check, so
    // even a zero timeout gets one check.
    while (!runtime::run_on_main_sync([&] { return window.on_screen(); })) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    // The window's shape comes back on the toolkit's own X connection; a click sent through
    // another connection right after could reach the server first and fall through the window.
    runtime::run_on_main_sync([] { gdk_display_sync(gdk_display_get_default()); });
    return true;
}

Host& Host::get() {
    static Host host;
    return host;
}

framework::App& Host::app() { return *the_app; }
framework::gtk::GtkBackend& Host::backend() { return *the_backend; }

std::shared_ptr<framework::gtk::GtkHostWindow> Host::window(const std::string& label) {
    // Null when no window has the label or when it is of another type; eval turns that into an
    // error.
    return std::dynamic_pointer_cast<framework::gtk::GtkHostWindow>(the_app->get_window(label));
}

namespace {

using EvalResult = std::expected<Json, std::string>;

// The code runs as the body of an async function in the page's own world, with the agent's
// names at hand, started by the web view (not by an eval, which the pages' policy forbids).
std::string eval_body(const std::string& code) {
    return "const ipc = window.__MURMO_IPC__; const received = window.__test.received;"
           " const greeting = window.__test.greeting;\n" + code;
}

void eval_finished(GObject* view, GAsyncResult* result, gpointer data) {
    // Takes back the promise that eval released, so it is freed on both the error and the success
    // path.
    std::unique_ptr<std::promise<EvalResult>> answer(static_cast<std::promise<EvalResult>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        answer->set_value(std::unexpected(error ? error->message : "no value"));
        if (error) g_error_free(error);
        return;
    }
    // Undefined becomes a null Json, so a script without a return statement still counts as
    // answered.
    gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    answer->set_value(json ? Json::parse(json) : Json(nullptr));
    g_free(json);
    g_object_unref(value);
}

}  // namespace

EvalResult Host::eval(const std::string& label, const std::string& code, std::chrono::seconds timeout) {
    auto target = window(label);
    if (!target) return std::unexpected("no window " + label);
    // The promise lives on the heap because the script may finish after eval has timed out and
    // returned; the callback then still has a valid place to put its answer.
    auto answer = std::make_unique<std::promise<EvalResult>>();
    auto future = answer->get_future();
    runtime::run_on_main([target, body = eval_body(code), answer = answer.release()] {
        // The web view can go away between the lookup and this task. No callback would follow
        // then, so the promise is settled and freed here instead of leaving the caller to wait out
        // its timeout.
        if (!target->web_view()) {
            std::unique_ptr<std::promise<EvalResult>>(answer)->set_value(std::unexpected("the window is gone"));
            return;
        }
        webkit_web_view_call_async_javascript_function(target->web_view(), body.c_str(), -1, nullptr, nullptr,
                                                       nullptr, nullptr, eval_finished, answer);
    });
    if (future.wait_for(timeout) != std::future_status::ready) return std::unexpected("no answer from the page of " + label);
    return future.get();
}

bool Host::wait_page_ready(const std::string& label, int count, std::chrono::seconds timeout) {
    std::unique_lock lock(shared().mutex);
    // Indexing creates a zero entry for an unknown label, so waiting on one simply runs into the
    // timeout.
    return shared().changed.wait_for(lock, timeout, [&] { return shared().ready[label] >= count; });
}

int Host::page_ready_count(const std::string& label) {
    std::lock_guard lock(shared().mutex);
    return shared().ready[label];
}

std::vector<RecordedCall> Host::recorded() {
    std::lock_guard lock(shared().mutex);
    return shared().recorded;
}

std::vector<std::string> Host::opened_urls() {
    std::lock_guard lock(shared().mutex);
    return shared().opened;
}

bool Host::wait_opened(std::size_t count, std::chrono::seconds timeout) {
    std::unique_lock lock(shared().mutex);
    return shared().changed.wait_for(lock, timeout, [&] { return shared().opened.size() >= count; });
}

bool Host::wait_recorded(const std::function<bool(const std::vector<RecordedCall>&)>& predicate,
                         std::chrono::seconds timeout) {
    std::unique_lock lock(shared().mutex);
    // The predicate runs with the mutex held. It must use the list it is given: calling recorded()
    // or another locking method from it would deadlock.
    return shared().changed.wait_for(lock, timeout, [&] { return predicate(shared().recorded); });
}

}  // namespace murmo::test::gtk_host

namespace {

// GTK must own the main thread, so the tests run on a driver thread while the main thread
// runs the application's loop.
int run_tests(int argc, char** argv) {
    using namespace murmo;
    testing::InitGoogleTest(&argc, argv);

    // Declared first so that it is destroyed last, after the application and backend that use the
    // folder.
    test::TempDir data_dir;
    setenv("XDG_CACHE_HOME", (data_dir.path() / "cache").c_str(), 1);
    framework::gtk::GtkBackendOptions options;
    options.assets = assets::host_test_page();
    options.data_dir = data_dir.path() / "data";
    // Copied before the options are moved into the backend below.
    test::gtk_host::host_data_dir = options.data_dir;
    options.open_external = [](const std::string& url) {
        std::lock_guard lock(test::gtk_host::shared().mutex);
        test::gtk_host::shared().opened.push_back(url);
        test::gtk_host::shared().changed.notify_all();
    };
    auto backend = std::make_unique<framework::gtk::GtkBackend>(std::move(options));
    // Taken before ownership moves into the application, which leaves the local pointer null.
    test::gtk_host::the_backend = backend.get();
    framework::App app(std::move(backend), lib::generate_context());
    test::gtk_host::the_app = &app;
    lib::register_commands(app);
    test::gtk_host::register_test_commands(app);

    // Starts as a failure, so a run that never reaches the tests does not report success.
    int status = 1;
    std::thread driver;
    app.set_setup_hook([&](framework::App&) -> std::expected<void, std::string> {
        // The hook must return for startup to go on, so the waiting and the tests happen on their
        // own thread.
        driver = std::thread([&] {
            // The start as the user would see it, once every page has loaded.
            for (const auto& label : test::gtk_host::static_labels()) {
                // A missing page is reported but does not stop the run; the tests that need it
                // fail by themselves.
                if (!test::gtk_host::Host::get().wait_page_ready(label)) std::fprintf(stderr, "no page in %s\n", label.c_str());
            }
            // Synchronous, so both counts are in place before the first test reads them.
            runtime::run_on_main_sync([&] {
                test::gtk_host::windows_at_start = static_cast<int>(app.windows().size());
                test::gtk_host::viewable_windows_at_start = test::gtk_host::viewable_windows_of_this_process();
            });
            status = RUN_ALL_TESTS();
            app.exit(status);
        });
        return {};
    });
    int loop_status = app.run();
    // The thread is not joinable if the hook never ran. Joining also makes the status written by
    // the driver visible here.
    if (driver.joinable()) driver.join();
    // A test failure wins over the loop's result: 1 and 0 give 1, while 0 and 3 give 3.
    return status != 0 ? status : loop_status;
}

}  // namespace

// Ends with the tests' status without exit handlers, as the program does: its threads may still run.
int main(int argc, char** argv) { murmo::base::end_process(run_tests(argc, argv)); }
