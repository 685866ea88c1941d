#pragma once
// For tests that run the program's own start-up (the desktop backend with the embedded
// pages) in-process: the tests run on a driver thread while GTK owns the main thread, and
// reach the windows' pages through these helpers.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "framework/app.hpp"
#include "framework/gtk/host_window.hpp"

namespace murmo::test::program {

// The running program; only valid inside the tests.
framework::App& app();

std::shared_ptr<framework::gtk::GtkHostWindow> host_window(const std::string& label);

// The X window id of a host window, 0 when it has none yet.
unsigned long window_xid(const std::string& label);

// Runs a script in a window's page: its value as JSON text, or why there is none ("no window
// main", "no answer", the script's exception). Waits at most 10 s.
std::expected<std::string, std::string> evaluate_json_text(const std::string& label, const std::string& script);

// Polls `probe` every 100 ms until it holds; answers whether it did within `limit`.
bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds limit);

// Photographs a host window into MURMO_SCREENSHOT_DIR (or the current folder) as <name>.png,
// a few frames after the page last changed; answers whether `import` succeeded.
bool screenshot(const std::string& label, const std::string& name);

// Runs the program's start-up with the desktop backend and all registered tests on a driver
// thread once the application is built; the program ends when they have run. Answers the
// tests' status, or the loop's when the tests passed.
int run_tests_in_program();

}  // namespace murmo::test::program
