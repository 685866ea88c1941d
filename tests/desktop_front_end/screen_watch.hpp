#pragma once
// What the screen shows while a window appears, read through an X connection of the test's
// own (not GTK's), at the middle of the screen, as often as the server answers. A backdrop of
// one colour lies under every window, so anything else there is something a window drew.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;

namespace murmo::test::desktop_front_end {

inline constexpr unsigned long kBackdropColour = 0x3070a0;

class ScreenWatch {
public:
    ScreenWatch();
    ~ScreenWatch();
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    bool ready() const { return display_ != nullptr; }
    // The colour (0xRRGGBB) at the middle of the screen.
    unsigned long middle() const;
    // Waits until the middle shows the backdrop, runs `act`, then answers every colour the
    // middle showed, in order, up to the first one `done` accepts, or until `limit` passed.
    std::vector<unsigned long> watch(const std::function<void()>& act, const std::function<bool(unsigned long)>& done,
                                     std::chrono::seconds limit) const;

private:
    // Xlib's Display and Window; its header stays out of the tests' sources, whose names its
    // macros would break.
    _XDisplay* display_;
    unsigned long backdrop_ = 0;
    int x_ = 0;
    int y_ = 0;
};

std::string colour_list(const std::vector<unsigned long>& colours);

}  // namespace murmo::test::desktop_front_end
