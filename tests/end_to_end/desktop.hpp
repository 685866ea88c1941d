#pragma once
// What the end-to-end run does on the desktop as a user would: keys and clicks through
// XTest, windows looked up by title, the accessibility tree read through AT-SPI, and
// screenshots of the whole screen.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.hpp"

using Display = struct _XDisplay;

namespace murmo::test::e2e {

class Desktop {
public:
    Desktop();  // opens DISPLAY; ok() says whether that worked
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool ok() const { return display_ != nullptr; }

    // Presses the keys in order (X key symbol names such as "Alt_L", "period"), and
    // releases them in reverse order.
    void press_keys(const std::vector<std::string>& keys);
    void release_keys(const std::vector<std::string>& keys);
    // Moves the pointer there and clicks the left button.
    void click(int x, int y);

    // Whether anything but black shows in the viewable window with this title (a window
    // whose page was never drawn shows as a black box).
    bool window_shows_content(const std::string& title);

    // Whether a window with exactly this title is mapped and viewable.
    bool window_viewable(const std::string& title);
    // The process id of the active window (_NET_WM_PID of _NET_ACTIVE_WINDOW), 0 when none.
    pid_t active_window_pid();

private:
    Display* display_ = nullptr;
};

// Saves a picture of the whole screen (ImageMagick's `import`), ended after 20 s.
bool screenshot(const std::filesystem::path& file);

struct Extents {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Accessible {
    std::string role;   // AT-SPI role name, such as "push button"
    std::string name;
    std::string text;   // the text interface's content, when it has one
    Extents screen;     // on the screen
};

// Every accessible object of the running applications whose window title (the frame's
// name) is `window_title`, depth-first, at most `limit` objects and 64 levels deep.
std::vector<Accessible> accessibles_in_window(const std::string& window_title, std::size_t limit = 20000);

// Microseconds since 1970 in UTC, the clock of the log stamps and of the entry's watch.
std::int64_t utc_micros_now();

}  // namespace murmo::test::e2e
