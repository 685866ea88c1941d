/*
 * Runs the test suite on a second thread beside the GTK loop and lets it look into the program's
 * windows. Work on windows is passed to the main thread and waited for. A page script answers
 * later through a callback, which hands its result back to the test thread under a mutex. The
 * application pointer behind the helpers is set just before the test thread starts, so they work
 * only from then on.
 */
#include "support/program/program_pages.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/run.hpp"
#include "support/eventually.hpp"
#include "runtime/runtime.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <gdk/gdkx.h>

namespace murmo::test::program {

using namespace std::chrono_literals;

namespace {

// Written before the driver thread is created, so that thread can read it without a lock.
framework::App* running_app = nullptr;

// Shared by the waiting test thread and the callback on the main thread; an empty `result` means
// no answer yet.
struct Evaluation {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<std::string, std::string>> result;
};

void finish_evaluation(GObject* view, GAsyncResult* outcome, gpointer data) {
    // Takes back the heap-held reference that evaluate_json_text released. Declared first, it is
    // destroyed last, after the lock has let go of the mutex that it may be keeping alive.
    std::unique_ptr<std::shared_ptr<Evaluation>> owner(static_cast<std::shared_ptr<Evaluation>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), outcome, &error);
    std::expected<std::string, std::string> text;
    if (value) {
        char* json = jsc_value_to_json(value, 0);
        // A value without a JSON form, such as undefined, yields a null pointer and is reported as
        // "null".
        text = json ? json : "null";
        g_free(json);
        g_object_unref(value);
    } else {
        text = std::unexpected(std::string(error ? error->message : "?"));
        g_clear_error(&error);
    }
    auto& evaluation = **owner;
    std::lock_guard lock(evaluation.mutex);
    evaluation.result = std::move(text);
    evaluation.done.notify_all();
}

}  // namespace

framework::App& app() { return *running_app; }

std::shared_ptr<framework::gtk::GtkHostWindow> host_window(const std::string& label) {
    return std::dynamic_pointer_cast<framework::gtk::GtkHostWindow>(running_app->get_window(label));
}

unsigned long window_xid(const std::string& label) {
    // GTK may be used only on the main thread. Capturing by reference works because the call
    // returns after the lambda has run.
    return runtime::run_on_main_sync([&] {
        auto window = host_window(label);
        // A widget has no GDK window until it is realized, which gives 0 here.
        auto* gdk_window = window ? gtk_widget_get_window(window->gtk_window()) : nullptr;
        return gdk_window ? static_cast<unsigned long>(gdk_x11_window_get_xid(gdk_window)) : 0UL;
    });
}

std::expected<std::string, std::string> evaluate_json_text(const std::string& label, const std::string& script) {
    auto evaluation = std::make_shared<Evaluation>();
    bool started = runtime::run_on_main_sync([&] {
        auto window = host_window(label);
        if (!window || !window->web_view()) return false;
        // The callback owns a reference, so a late answer after our wait gave up is harmless.
        auto owner = std::make_unique<std::shared_ptr<Evaluation>>(evaluation);
        // The -1 says that the script is NUL-terminated. release() leaves the reference to the
        // callback, which frees it.
        webkit_web_view_evaluate_javascript(window->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                            finish_evaluation, owner.release());
        return true;
    });
    if (!started) return std::unexpected("no window " + label);
    std::unique_lock lock(evaluation->mutex);
    // The predicate also covers an answer that came before the wait began. The wait must not
    // happen on the main thread, whose loop has to deliver the callback.
    if (!evaluation->done.wait_for(lock, 10s, [&] { return evaluation->result.has_value(); })) {
        return std::unexpected(std::string("no answer"));
    }
    return *evaluation->result;
}

bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds limit) {
    // Each probe asks a page, so not too often.
    return test::eventually(probe, limit, 100ms);
}

bool screenshot(const std::string& label, const std::string& name) {
    // What the page shows reaches the screen a few frames later (and the shell fades in).
    std::this_thread::sleep_for(600ms);
    const auto xid = window_xid(label);
    if (xid == 0) return false;
    const char* dir = std::getenv("MURMO_SCREENSHOT_DIR");
    std::filesystem::path folder = dir ? dir : ".";
    std::filesystem::create_directories(folder);
    auto file = folder / (name + ".png");
    // The quotes keep a path with spaces in one piece for the shell.
    auto command = "import -window " + std::to_string(xid) + " '" + file.string() + "'";
    return std::system(command.c_str()) == 0 && std::filesystem::exists(file);
}

int run_tests_in_program() {
    // Starts as a failure, so a start-up that never reaches before_loop cannot pass as a
    // successful run.
    int status = 1;
    std::thread driver;
    lib::RunOptions options;
    options.backend = lib::make_desktop_backend();
    options.before_loop = [&](framework::App& built) {
        running_app = &built;
        driver = std::thread([&] {
            status = RUN_ALL_TESTS();
            // Ends the loop, letting run_with return on the main thread.
            built.exit(status);
        });
    };
    int loop_status = lib::run_with(std::move(options));
    // The driver uses locals of this function by reference, and `status` is settled only after the
    // join.
    if (driver.joinable()) driver.join();
    return status != 0 ? status : loop_status;
}

}  // namespace murmo::test::program
