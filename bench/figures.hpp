#pragma once
// What the benches share: the figures they print, and a display of their own for those that
// open windows.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murmo::bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct Stats {
    double median = 0, min = 0, max = 0;
};

inline Stats stats(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return {};
    return {values[values.size() / 2], values.front(), values.back()};
}

inline double ms(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Without a display, runs this bench again under a private Xvfb and session bus with the same
// arguments; the exit code to return when that could not start. Nothing with a display.
inline std::optional<int> rerun_on_private_display(int argc, char** argv) {
    if (std::getenv("DISPLAY")) return std::nullopt;
    std::string self = std::filesystem::canonical("/proc/self/exe").string();
    std::vector<std::string> words = {"dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", self};
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    std::vector<char*> args;
    for (auto& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::perror("cannot start Xvfb");
    return 1;
}

// Outside the end-to-end tests' desktop (Xvfb, a window manager, a session bus; the script
// sets MURMO_E2E_DESKTOP), runs this bench again inside it with the same arguments; the exit
// code to return when that could not start. Nothing inside it.
inline std::optional<int> rerun_on_test_desktop(const char* desktop_script, int argc, char** argv) {
    if (std::getenv("MURMO_E2E_DESKTOP") != nullptr) return std::nullopt;
    std::vector<char*> args = {const_cast<char*>(desktop_script)};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(desktop_script, args.data());
    std::perror("with-desktop.sh");
    return 1;
}

}  // namespace murmo::bench
