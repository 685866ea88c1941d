#pragma once
// One connection to the X server named by DISPLAY, owned by one layer and used from one
// thread at a time, with a way to catch the errors its requests raise instead of letting
// Xlib end the process.

#include <X11/Xlib.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmo::platform::x11 {

class Connection {
public:
    // Fails with "no X display" when DISPLAY is unset or the server does not answer.
    static std::expected<std::unique_ptr<Connection>, std::string> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const;
    Atom atom(const char* name) const;
    std::string atom_name(Atom atom) const;

    // One property of a window as raw items (format 8: bytes; 32: one long per item).
    struct Property {
        Atom type = None;
        int format = 0;
        std::vector<unsigned char> bytes;   // format 8 and 16
        std::vector<unsigned long> items;   // format 32
    };
    // Reads the whole property (up to `max_bytes`); nullopt when the window or property is
    // missing.
    std::optional<Property> property(Window window, Atom name, bool remove = false,
                                     std::size_t max_bytes = 16u << 20) const;
    std::optional<unsigned long> cardinal(Window window, Atom name) const;
    std::optional<Window> window_property(Window window, Atom name) const;
    std::vector<Window> window_list(Window window, Atom name) const;
    // A text property (UTF8_STRING, or Latin-1 STRING converted), nullopt when missing.
    std::optional<std::string> text_property(Window window, Atom name) const;

private:
    explicit Connection(Display* display) : display_(display) {}
    Display* display_;
};

// Collects the X errors that this thread's requests on one of our connections raise while
// it lives. Errors of connections that are not ours go to the handler installed before.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits for the server to answer everything sent so far; the first error code, or 0.
    int sync();

private:
    Display* display_;
    int saved_code_;
    Display* saved_display_;
};

// Latin-1 bytes as UTF-8.
std::string latin1_to_utf8(const std::vector<unsigned char>& bytes);

}  // namespace murmo::platform::x11
