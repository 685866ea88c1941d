#pragma once
// For benches that run the program's own start-up in-process (GTK owns the main thread, the
// bench runs on another): the value of a script run in a window's page, and polling for one.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/app.hpp"
#include "framework/gtk/host_window.hpp"
#include "framework/json.hpp"
#include "runtime/runtime.hpp"

namespace murmo::bench {

namespace page_script_detail {

struct Evaluation {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::string> result;
};

inline void finish(GObject* view, GAsyncResult* outcome, gpointer data) {
    std::unique_ptr<std::shared_ptr<Evaluation>> owner(static_cast<std::shared_ptr<Evaluation>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), outcome, &error);
    std::string text = "null";
    if (value) {
        char* json = jsc_value_to_json(value, 0);
        if (json) text = json;
        g_free(json);
        g_object_unref(value);
    }
    g_clear_error(&error);
    std::lock_guard lock((*owner)->mutex);
    (*owner)->result = text;
    (*owner)->done.notify_all();
}

}  // namespace page_script_detail

// A script's value in a window's page as JSON; null when the window has no page or the
// script gives no value within `limit`.
inline Json evaluate(framework::App& app, const std::string& label, const std::string& script,
                     std::chrono::seconds limit = std::chrono::seconds(30)) {
    using page_script_detail::Evaluation;
    auto evaluation = std::make_shared<Evaluation>();
    bool started = runtime::run_on_main_sync([&] {
        auto window = std::dynamic_pointer_cast<framework::gtk::GtkHostWindow>(app.get_window(label));
        if (!window || !window->web_view()) return false;
        webkit_web_view_evaluate_javascript(window->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                            page_script_detail::finish, new std::shared_ptr<Evaluation>(evaluation));
        return true;
    });
    if (!started) return nullptr;
    std::unique_lock lock(evaluation->mutex);
    if (!evaluation->done.wait_for(lock, limit, [&] { return evaluation->result.has_value(); })) return nullptr;
    auto parsed = Json::parse(*evaluation->result, nullptr, false);
    return parsed.is_discarded() ? Json(nullptr) : parsed;
}

// Polls a script every 100 ms until its value is neither null nor false; answers that value,
// or null when `limit` passes first.
inline Json wait_for(framework::App& app, const std::string& label, const std::string& script,
                     std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto value = evaluate(app, label, script);
        if (!value.is_null() && value != Json(false)) return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

}  // namespace murmo::bench
