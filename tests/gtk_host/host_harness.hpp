#pragma once
// The application under test: the real window table on the GTK backend, serving the tests'
// page, with a few test commands. GTK runs on the process's main thread; the tests run on a
// driver thread and reach the main thread through the runtime's main-thread calls.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/host_window.hpp"

namespace murmo::test::gtk_host {

using namespace std::chrono_literals;
using framework::PhysicalPosition;

struct RecordedCall {
    std::string label;
    Json args;
};

class Host {
public:
    static Host& get();

    framework::App& app();
    framework::gtk::GtkBackend& backend();
    std::shared_ptr<framework::gtk::GtkHostWindow> window(const std::string& label);

    // Runs async JavaScript in the page of a window (the body of an async function) and
    // answers its return value, or the text it threw.
    std::expected<Json, std::string> eval(const std::string& label, const std::string& code,
                                          std::chrono::seconds timeout = 60s);
    // Waits until the page of the window has (re)announced itself `count` times in all.
    bool wait_page_ready(const std::string& label, int count = 1, std::chrono::seconds timeout = 60s);
    int page_ready_count(const std::string& label);

    // The calls of test_record so far.
    std::vector<RecordedCall> recorded();
    std::vector<std::string> opened_urls();
    bool wait_opened(std::size_t count, std::chrono::seconds timeout = 60s);
    // Waits until `predicate` holds for the recorded calls.
    bool wait_recorded(const std::function<bool(const std::vector<RecordedCall>&)>& predicate,
                       std::chrono::seconds timeout = 60s);
};

// Waits until a shown window is on the screen with its page drawn, where clicks reach it.
bool wait_on_screen(const framework::gtk::GtkHostWindow& window, std::chrono::seconds timeout = 60s);

// The labels of the six windows made at start.
const std::vector<std::string>& static_labels();

}  // namespace murmo::test::gtk_host
