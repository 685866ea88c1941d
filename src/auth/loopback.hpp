#pragma once
// The small HTTP endpoint on the user's own machine that receives the browser's redirect
// at the end of a sign-in: bind a listener on 127.0.0.1, wait (on the blocking pool) for
// the request that carries `code` and `state`, answer with a page telling the user whether
// it worked, and hand the values back once `state` matches. Every failure is
// AppError::Auth with the texts the sign-in pages show.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "auth/types.hpp"
#include "error/app_error.hpp"

namespace murmo::auth::loopback {

// Set to true by the sign-in that owns it when it gives up; the wait only reads it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A listening TCP socket on 127.0.0.1 and the port it got. Closed when dropped.
class BoundListener {
public:
    BoundListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    BoundListener(BoundListener&& other) noexcept;
    BoundListener& operator=(BoundListener&& other) noexcept;
    BoundListener(const BoundListener&) = delete;
    BoundListener& operator=(const BoundListener&) = delete;
    ~BoundListener();

    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Port 0 asks the system for any free port.
Result<BoundListener> bind_listener(std::uint16_t port);
// The first candidate that binds. Only an occupied port moves on to the next one; any
// other refusal ends the search there.
Result<BoundListener> bind_listener_candidates(std::span<const std::uint16_t> ports);

struct ListenTimings {
    std::chrono::milliseconds poll_interval{100};
    // From the moment the listener is configured; no new connection is taken after it.
    std::chrono::milliseconds deadline{std::chrono::seconds(300)};
    // A connection that brings no request line in this time (a browser's speculative
    // connection) is dropped and the wait goes on.
    std::chrono::milliseconds request_line_wait{std::chrono::seconds(10)};
    // Reading the rest of the request head before answering, so that closing does not
    // reset the connection under the browser.
    std::chrono::milliseconds head_drain{std::chrono::seconds(3)};
};

inline constexpr std::size_t kMaxRequestLine = 8192;
inline constexpr std::size_t kMaxRequestHead = 32 * 1024;

// Waits for the redirect and answers it. Blocking: run it on the blocking pool. The wait
// ends within one poll interval once the cancel flag (or the application's exit flag) is
// true. The listener is closed on every return.
Result<types::CallbackResult> listen_for_callback(BoundListener listener, std::string expected_state,
                                                  CancelFlag cancel, ListenTimings timings = {});

// The request target's `code` and `state` out of one request line.
Result<types::CallbackResult> parse_callback_request(std::string_view line);

// The two self-contained pages the browser is left with.
std::string_view success_page();
std::string_view failure_page();

}  // namespace murmo::auth::loopback
