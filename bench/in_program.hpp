#pragma once
// For benches that run the program's own start-up in-process: private folders for its files,
// and the run itself, with the bench's work on a thread of its own while GTK owns the main one.
// Such a bench ends through base::end_process, as the program does: its threads may still run.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/process_end.hpp"
#include "framework/app.hpp"
#include "lib/run.hpp"

namespace murmo::bench {

// Home, data, configuration and cache folders below `root`, so a run touches none of the user's.
inline void use_private_folders(const std::filesystem::path& root) {
    for (const char* name : {"home", "data", "config", "cache"}) std::filesystem::create_directories(root / name);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("MURMO_LOG", "murmo=warn", 0);
}

// Starts the program with its desktop backend and runs `work` beside its main loop once the
// loop is about to start; the program ends with the status `work` returns (or the loop's own
// when `work` succeeded).
inline int run_program_with(const std::function<int(framework::App&)>& work) {
    int status = 1;
    std::thread driver;
    lib::RunOptions options;
    options.backend = lib::make_desktop_backend();
    options.before_loop = [&](framework::App& app) {
        driver = std::thread([&] {
            status = work(app);
            app.exit(status);
        });
    };
    int loop_status = lib::run_with(std::move(options));
    if (driver.joinable()) driver.join();
    return status != 0 ? status : loop_status;
}

}  // namespace murmo::bench
