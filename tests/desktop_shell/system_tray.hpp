#pragma once
// A stand-in for an X11 system tray (the XEmbed tray protocol): owns the tray selection of
// screen 0, docks every icon that asks into a window of its own and records them, so a
// program's fallback icon can be watched without a real panel.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace murmo::test::desktop_shell {

class StandInSystemTray {
public:
    // Takes the selection and serves on its own thread, with its own display connection.
    StandInSystemTray();
    ~StandInSystemTray();
    StandInSystemTray(const StandInSystemTray&) = delete;
    StandInSystemTray& operator=(const StandInSystemTray&) = delete;

    bool owned() const { return owned_; }
    // The icon windows docked so far, in the order they asked.
    std::vector<unsigned long> docked() const;

private:
    void serve();

    void* display_ = nullptr;  // Display*, kept out of this header (Xlib's macros)
    unsigned long window_ = 0;
    bool owned_ = false;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    std::vector<unsigned long> docked_;
    std::thread thread_;
};

}  // namespace murmo::test::desktop_shell
