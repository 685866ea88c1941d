/*
 * Puts a one-colour window at the bottom of the screen's stack and samples the pixel in the middle
 * to record what is drawn over it. The constructor sets up the connection, backdrop and sampling
 * point that the other methods share, so ready() must hold before middle() or watch() is called.
 */
#include "screen_watch.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>

#include <thread>

namespace murmo::test::desktop_front_end {

using namespace std::chrono_literals;

ScreenWatch::ScreenWatch() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = kBackdropColour;
    // Keeps a window manager from framing, moving or restacking the backdrop.
    attributes.override_redirect = True;
    backdrop_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                              DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                              CWBackPixel | CWOverrideRedirect, &attributes);
    XMapWindow(display_, backdrop_);
    XLowerWindow(display_, backdrop_);
    // Returns once the server has processed the requests above, so the backdrop is in place before
    // sampling.
    XSync(display_, False);
    x_ = DisplayWidth(display_, screen) / 2;
    y_ = DisplayHeight(display_, screen) / 2;
}

ScreenWatch::~ScreenWatch() {
    if (!display_) return;
    XDestroyWindow(display_, backdrop_);
    XCloseDisplay(display_);
}

unsigned long ScreenWatch::middle() const {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x_, y_, 1, 1, AllPlanes, ZPixmap);
    // Lies outside the 24-bit range, so it cannot equal a real colour.
    if (!image) return ~0UL;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

std::vector<unsigned long> ScreenWatch::watch(const std::function<void()>& act,
                                              const std::function<bool(unsigned long)>& done,
                                              std::chrono::seconds limit) const {
    std::vector<unsigned long> seen;
    // One deadline covers both the wait for the backdrop and the watching after it.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (middle() != kBackdropColour && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    act();
    while (std::chrono::steady_clock::now() < deadline) {
        auto colour = middle();
        // Repeats in a row are merged: 3070a0, 3070a0, ffffff gives two entries.
        if (seen.empty() || seen.back() != colour) seen.push_back(colour);
        if (done(colour)) break;
    }
    return seen;
}

std::string colour_list(const std::vector<unsigned long>& colours) {
    std::string text;
    for (auto colour : colours) text += fmt::format("{}{:06x}", text.empty() ? "" : " ", colour);
    return text;
}

}  // namespace murmo::test::desktop_front_end
