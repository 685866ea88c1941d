#include "auth/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "auth/cancel_flag.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"

namespace murmo::auth::loopback {

namespace {

constexpr std::string_view kTarget = "murmo_lib::auth::loopback";
constexpr int kTimeToLive = 64;
constexpr std::size_t kLoggedPrefixChars = 80;
// Speculative connections held open at once; more wait in the backlog until one goes.
constexpr std::size_t kMaxPendingConnections = 16;

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSuccessPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"zh-CN\">\n"
    "<head><meta charset=\"utf-8\"><title>登录成功</title>\n"
    "<style>\n"
    "body{font-family:-apple-system,BlinkMacSystemFont,Segoe UI,sans-serif;background:#0f0f13;color:#fff;"
    "display:flex;align-items:center;justify-content:center;height:100vh;margin:0}\n"
    ".box{text-align:center;padding:48px;border-radius:16px;background:rgba(99,102,241,0.1);"
    "border:1px solid rgba(99,102,241,0.2)}\n"
    ".check{width:64px;height:64px;border-radius:50%;background:#10b981;display:flex;align-items:center;"
    "justify-content:center;margin:0 auto 24px;font-size:32px}\n"
    "h1{font-size:22px;margin:0 0 8px}\n"
    "p{opacity:0.7;margin:0;font-size:14px}\n"
    "</style></head>\n"
    "<body><div class=\"box\"><div class=\"check\">✓</div><h1>登录成功</h1>"
    "<p>请关闭此页面，回到 murmo 继续。</p></div></body></html>";

constexpr std::string_view kFailurePage =
    "<!DOCTYPE html>\n"
    "<html lang=\"zh-CN\">\n"
    "<head><meta charset=\"utf-8\"><title>登录失败</title>\n"
    "<style>\n"
    "body{font-family:-apple-system,BlinkMacSystemFont,Segoe UI,sans-serif;background:#0f0f13;color:#fff;"
    "display:flex;align-items:center;justify-content:center;height:100vh;margin:0}\n"
    ".box{text-align:center;padding:48px;border-radius:16px;background:rgba(239,68,68,0.1);"
    "border:1px solid rgba(239,68,68,0.2)}\n"
    ".x{width:64px;height:64px;border-radius:50%;background:#ef4444;display:flex;align-items:center;"
    "justify-content:center;margin:0 auto 24px;font-size:32px}\n"
    "h1{font-size:22px;margin:0 0 8px}\n"
    "p{opacity:0.7;margin:0;font-size:14px}\n"
    "</style></head>\n"
    "<body><div class=\"box\"><div class=\"x\">✕</div><h1>登录失败</h1>"
    "<p>请回到 murmo 重试。</p></div></body></html>";

AppError auth_error(std::string text) { return AppError::auth(std::move(text)); }

// Owns one accepted connection.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd), accepted_at_(Clock::now()) {}
    // The source is left with -1, so its destructor closes nothing. The vector of pending
    // connections relies on this when it grows and moves its elements.
    Connection(Connection&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), accepted_at_(other.accepted_at_), received_(std::move(other.received_)) {}
    // Erasing from the pending vector shifts later elements down through this operator, so the
    // descriptor being overwritten must be closed first. The self check keeps an object from
    // closing the descriptor it is about to keep.
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            close_now();
            fd_ = std::exchange(other.fd_, -1);
            accepted_at_ = other.accepted_at_;
            received_ = std::move(other.received_);
        }
        return *this;
    }
    ~Connection() { close_now(); }

    int fd() const { return fd_; }
    Clock::time_point accepted_at() const { return accepted_at_; }
    std::string& received() { return received_; }

private:
    void close_now() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_;
    Clock::time_point accepted_at_;
    // Bytes read so far. They build up over several turns of the poll loop when a request line
    // arrives in pieces.
    std::string received_;
};

// Keeps the error number beside the text, so that the candidate search can tell a port in use from
// other failures.
struct BindFailure {
    int error_number;
    std::string text;
};

// Closes the descriptor unless it was handed on.
class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ~ScopedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Gives up ownership: the destructor then sees -1 and leaves the descriptor open for its new
    // owner.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::expected<BoundListener, BindFailure> try_bind(std::uint16_t port) {
    // Takes errno as an argument so that it is read before the returning function destroys its
    // socket, whose close could overwrite it.
    auto failure = [](int error_number) {
        return std::unexpected(BindFailure{error_number, os_error_text(error_number)});
    };
    ScopedFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return failure(errno);
    // A fixed port stays bindable while connections of an earlier sign-in linger in
    // TIME_WAIT; a port another program listens on is still refused.
    int reuse = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Bound to the loopback address alone, so other machines cannot connect to the callback port.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return failure(errno);
    if (::listen(socket.get(), 128) != 0) return failure(errno);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // Asks the socket for its port, because with a requested port of 0 the real number is known
    // only after the bind.
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return failure(errno);
    return BoundListener(socket.release(), ntohs(bound.sin_port));
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string port_list(std::span<const std::uint16_t> ports) {
    std::vector<std::string> texts;
    for (auto port : ports) texts.push_back(std::to_string(port));
    return "[" + join(texts, ", ") + "]";
}

// Either flag ends the wait. The caller's handle may be empty, and then only the flag for program
// exit counts.
bool cancelled(const CancelFlag& cancel) {
    return (cancel && cancel->load()) || AUTH_LOGIN_CANCEL_ON_EXIT.load(std::memory_order_acquire);
}

VoidResult configure_listener(int fd) {
    if (::setsockopt(fd, IPPROTO_IP, IP_TTL, &kTimeToLive, sizeof kTimeToLive) != 0) {
        return fail(auth_error(fmt::format("listener 配置失败: {}", os_error_text(errno))));
    }
    // The present flags are read first so that setting O_NONBLOCK does not clear the others.
    // Accepting runs until there is nothing left to take, and on a blocking listener that last
    // call would hang.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail(auth_error(fmt::format("listener 配置失败: {}", os_error_text(errno))));
    }
    return {};
}

// Returns 0 when the socket cannot be asked. The result is only logged, so that is no reason to
// stop the wait.
std::uint16_t local_port(int fd) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    return ntohs(bound.sin_port);
}

// The request line as logged: without its query, which carries the code, and at most 80
// characters long.
std::string logged_prefix(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // "GET /callback?code=abc HTTP/1.1" is cut to "GET /callback". Without a question mark the
    // whole line stays.
    line = line.substr(0, line.find('?'));
    std::size_t end = 0;
    // Each turn takes one byte and then its UTF-8 continuation bytes, so the limit counts
    // characters and the cut does not split one.
    for (std::size_t chars = 0; end < line.size() && chars < kLoggedPrefixChars; ++chars) {
        ++end;
        while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(line.substr(0, end));
}

// Waits until the descriptor is ready for `events` or the time is up.
bool wait_ready(int fd, short events, Clock::time_point until) {
    while (true) {
        // The time left is worked out anew on each turn, so interrupted polls do not extend the
        // wait. Less than one millisecond rounds down to 0 and counts as time up.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left));
        // An error or a hang-up on the descriptor also counts as ready. The caller's next recv or
        // send then finds out what happened.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// The first pattern also matches the end of "\r\n\r\n", and the second accepts bare line feeds.
// Both begin with the line feed that ends the previous line, so a request without headers is
// recognised only if the request line is still in the buffer.
bool head_complete(std::string_view head) {
    return head.find("\n\r\n") != std::string_view::npos || head.find("\n\n") != std::string_view::npos;
}

// Reads and drops the rest of the request head (the connection holds what came so far, from
// the request line on), bounded in size and time.
void drain_head(Connection& connection, Clock::duration patience) {
    std::string& head = connection.received();
    const auto until = Clock::now() + patience;
    char buffer[4096];
    // The size is checked before each read, so the buffer can pass the limit by at most one read
    // less a byte.
    while (!head_complete(head) && head.size() < kMaxRequestHead) {
        if (!wait_ready(connection.fd(), POLLIN, until)) return;
        ssize_t got = ::recv(connection.fd(), buffer, sizeof buffer, 0);
        if (got > 0) {
            head.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // End of stream or a real error ends the draining quietly, and the page is still tried
            // afterwards.
            return;
        }
    }
}

void send_page(const Connection& connection, std::string_view page) {
    // Content-Length counts bytes, which is what size() gives. The pages hold Chinese text of
    // several bytes per character, so a character count would cut them short in the browser.
    std::string response = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
        page.size());
    response += page;
    // One deadline for all the waiting in this function, so a browser that reads slowly cannot
    // start the three seconds again with each partial write.
    const auto until = Clock::now() + std::chrono::seconds(3);
    std::size_t sent = 0;
    while (sent < response.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the browser has closed would raise
        // SIGPIPE, which by default ends the process.
        ssize_t wrote = ::send(connection.fd(), response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (wrote > 0) {
            sent += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!wait_ready(connection.fd(), POLLOUT, until)) return;
        } else {
            return;  // the browser went away; nothing to tell it
        }
    }
    ::shutdown(connection.fd(), SHUT_WR);
}

// Answers the connection that brought the first request line; its outcome is the wait's.
Result<types::CallbackResult> serve(Connection& connection, std::string line, bool ended,
                                    const std::string& expected_state, const ListenTimings& timings) {
    // Checked before parsing, and the only outcome here that returns without sending a page.
    if (!base::is_valid_utf8(line)) {
        return fail(auth_error("读取请求行失败: stream did not contain valid UTF-8"));
    }
    // Closing a socket with unread input can make TCP reset the connection, and the browser might
    // then lose the page. When the stream has already ended there is nothing left to read.
    if (!ended) drain_head(connection, timings.head_drain);

    auto parsed = parse_callback_request(line);
    if (log::enabled(log::Level::Info, kTarget)) {
        log::write(log::Level::Info, kTarget, "loopback: parsed request",
                   {{"ok", parsed ? "true" : "false"}, {"request_line_prefix", logged_prefix(line)}});
    }
    // The page follows the whole outcome: a redirect whose state does not match failed.
    const bool state_matches = parsed && parsed->state == expected_state;
    send_page(connection, state_matches ? kSuccessPage : kFailurePage);

    if (!parsed) return parsed;
    if (!state_matches) {
        // Logs the lengths only, so neither state value ends up in the log.
        log::warn(kTarget, "loopback: state mismatch — expected_len={} got_len={}", expected_state.size(),
                  parsed->state.size());
        return fail(auth_error("state 校验失败（CSRF 防护）。请重试登录。"));
    }
    return parsed;
}

// What reading from one pending connection came to.
enum class ReadStep { Waiting, Dropped, LineReady, Failed };

// The line and the ended flag carry meaning only with LineReady, and the error is set only with
// Failed. Building outcomes through the named functions keeps these pairs together, and the wait
// loop dereferences the error on that basis.
struct ReadOutcome {
    ReadStep step = ReadStep::Waiting;
    std::string line;
    bool ended = false;  // the stream ended with the line
    std::optional<AppError> error;

    static ReadOutcome waiting() { return {}; }
    static ReadOutcome dropped() { return with_step(ReadStep::Dropped); }
    static ReadOutcome line_ready(std::string line, bool ended) {
        ReadOutcome outcome = with_step(ReadStep::LineReady);
        outcome.line = std::move(line);
        outcome.ended = ended;
        return outcome;
    }
    static ReadOutcome failed(std::string text) {
        ReadOutcome outcome = with_step(ReadStep::Failed);
        outcome.error = auth_error(fmt::format("读取请求行失败: {}", text));
        return outcome;
    }

private:
    static ReadOutcome with_step(ReadStep step) {
        ReadOutcome outcome;
        outcome.step = step;
        return outcome;
    }
};

// Does a single recv per call, so one slow connection cannot hold up the others. A line that is
// not complete yet stays in the connection until poll reports more.
ReadOutcome read_request_line(Connection& connection) {
    std::string& received = connection.received();
    char buffer[4096];
    ssize_t got = ::recv(connection.fd(), buffer, sizeof buffer, 0);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReadOutcome::waiting();
        // An error before the first byte costs only this connection. Once part of a request has
        // arrived, the error ends the whole wait.
        if (received.empty()) return ReadOutcome::dropped();
        return ReadOutcome::failed(os_error_text(errno));
    }
    if (got == 0) {
        // Closed without a byte: a connection the browser opened in advance and gave up.
        if (received.empty()) return ReadOutcome::dropped();
        // A stream that ends without a line feed still counts as a request line, with whatever had
        // arrived.
        return ReadOutcome::line_ready(std::exchange(received, {}), true);
    }
    received.append(buffer, static_cast<std::size_t>(got));
    auto line_feed = received.find('\n');
    // The limit includes the line feed: one at index kMaxRequestLine - 1 is accepted, one at
    // kMaxRequestLine is not. With no line feed found, the connection waits on only while fewer
    // bytes than the limit have come.
    if (line_feed == std::string::npos || line_feed >= kMaxRequestLine) {
        if (received.size() < kMaxRequestLine) return ReadOutcome::waiting();
        return ReadOutcome::failed(fmt::format("request line longer than {} bytes", kMaxRequestLine));
    }
    // The bytes stay: the end of the head is looked for from the request line on.
    return ReadOutcome::line_ready(received.substr(0, line_feed + 1), false);
}

// Takes every connection waiting on the listener.
VoidResult accept_waiting(int listener, std::vector<Connection>& pending) {
    // Stops at the cap and leaves further connections in the kernel's backlog for a later turn.
    while (pending.size() < kMaxPendingConnections) {
        // The flags are given here because on Linux an accepted socket does not inherit O_NONBLOCK
        // from the listener.
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            pending.emplace_back(fd);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
        // A client that went away before it was accepted, or an interrupting signal, says nothing
        // about the listener, so the loop goes on.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return fail(auth_error(fmt::format("accept 失败: {}", os_error_text(errno))));
    }
    return {};
}

// Negative durations become 0, because poll takes a negative timeout as waiting without limit.
int milliseconds(std::chrono::milliseconds duration) { return static_cast<int>(std::max<std::int64_t>(0, duration.count())); }

}  // namespace

BoundListener::BoundListener(BoundListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

BoundListener& BoundListener::operator=(BoundListener&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        port_ = other.port_;
    }
    return *this;
}

BoundListener::~BoundListener() {
    if (fd_ >= 0) ::close(fd_);
}

// Tries just the one port. Port 0 appears as "(any)" in the error text, since no number was asked
// for.
Result<BoundListener> bind_listener(std::uint16_t port) {
    auto bound = try_bind(port);
    if (bound) return std::move(*bound);
    std::string requested = port == 0 ? "(any)" : std::to_string(port);
    return fail(auth_error(fmt::format("无法启动本地回调监听，端口 {}（{}）。", requested, bound.error().text)));
}

Result<BoundListener> bind_listener_candidates(std::span<const std::uint16_t> ports) {
    std::vector<std::string> attempts;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        auto bound = try_bind(ports[i]);
        if (bound) return std::move(*bound);
        const bool in_use = bound.error().error_number == EADDRINUSE;
        // Only a port in use leads on to the next candidate, and the last one has no successor.
        // With two ports both in use, the first is logged with retry true and the second with
        // retry false.
        const bool retry = in_use && i + 1 < ports.size();
        if (log::enabled(log::Level::Warn, kTarget)) {
            log::write(log::Level::Warn, kTarget, "loopback: callback listener failed",
                       {{"port", std::to_string(ports[i])},
                        {"error", bound.error().text},
                        {"retry", retry ? "true" : "false"}});
        }
        attempts.push_back(fmt::format("{}: {}", ports[i], bound.error().text));
        // Any other error, such as a missing permission, stops the search at once and reports the
        // attempts made so far.
        if (!in_use) {
            return fail(auth_error(fmt::format("无法启动飞书回调监听，已停止重试。已尝试：{}。请检查本机权限或网络配置。",
                                               join(attempts, "; "))));
        }
    }
    return fail(auth_error(fmt::format("所有飞书回调候选端口 {} 均不可用。请关闭占用程序后重试。详情：{}",
                                       port_list(ports), join(attempts, "; "))));
}

// Takes the listener by value, so every way out of this function closes the port.
Result<types::CallbackResult> listen_for_callback(BoundListener listener, std::string expected_state,
                                                  CancelFlag cancel, ListenTimings timings) {
    if (log::enabled(log::Level::Info, kTarget)) {
        log::write(log::Level::Info, kTarget, "loopback: listening for callback",
                   {{"port", std::to_string(local_port(listener.fd()))}});
    }
    if (auto configured = configure_listener(listener.fd()); !configured) return fail(configured.error());
    // Limits how long new connections are taken. One accepted just before the deadline still gets
    // its own request_line_wait to deliver a line.
    const auto deadline = Clock::now() + timings.deadline;
    std::vector<Connection> pending;

    while (true) {
        // The flag comes first, so a cancelled wait always says so, deadline or not.
        if (cancelled(cancel)) return fail(auth_error("登录已取消"));
        // Read once per turn, so the deadline and the age of each connection are judged against
        // the same moment.
        const auto now = std::chrono::steady_clock::now();
        const bool accepting = now < deadline;
        // Removes connections that sent no full line in time. That also frees places under the cap
        // for those waiting in the backlog.
        std::erase_if(pending, [&](const Connection& connection) {
            return now - connection.accepted_at() >= timings.request_line_wait;
        });
        if (!accepting && pending.empty()) return fail(auth_error("等待浏览器回调超时（5 分钟），请重试登录。"));

        // Rebuilt on each turn so that watched[i] belongs to pending[i], with the listener, if
        // watched, in last place. The loops below depend on this order.
        std::vector<pollfd> watched;
        for (const auto& connection : pending) watched.push_back({connection.fd(), POLLIN, 0});
        // With the cap reached the listener is left out. Otherwise a waiting connection that
        // cannot be taken would make each poll return at once and spin the loop.
        const bool watch_listener = accepting && pending.size() < kMaxPendingConnections;
        if (watch_listener) watched.push_back({listener.fd(), POLLIN, 0});
        // The poll interval also bounds how long a cancellation or a passed deadline can go
        // unnoticed while nothing arrives.
        int ready = ::poll(watched.data(), watched.size(), milliseconds(timings.poll_interval));
        if (ready < 0 && errno != EINTR) return fail(auth_error(fmt::format("accept 失败: {}", os_error_text(errno))));
        if (ready <= 0) continue;

        // Connections first, in the order they came: the first request line decides.
        std::vector<bool> dropped(pending.size(), false);
        for (std::size_t i = 0; i < pending.size(); ++i) {
            // Any event leads to a read, a hang-up or error included, because the recv tells which
            // it was.
            if (watched[i].revents == 0) continue;
            auto outcome = read_request_line(pending[i]);
            if (outcome.step == ReadStep::Failed) return fail(std::move(*outcome.error));
            if (outcome.step == ReadStep::LineReady) {
                return serve(pending[i], std::move(outcome.line), outcome.ended, expected_state, timings);
            }
            dropped[i] = outcome.step == ReadStep::Dropped;
        }
        // Runs from the back, so erasing one element does not shift those still to be visited.
        for (std::size_t i = pending.size(); i-- > 0;) {
            if (dropped[i]) pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // New connections are taken last, because adding them earlier would break the pairing of
        // pending with watched.
        if (watch_listener && watched.back().revents != 0) {
            if (auto accepted = accept_waiting(listener.fd(), pending); !accepted) return fail(accepted.error());
        }
    }
}

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that passed is_hex_digit; anything not a digit or a lower-case letter is
// treated as an upper-case one.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// The two bytes after a "%" read as one unsigned byte in base 16, as a standard parse of
// a number would read them (so a "+" sign before a single digit counts too).
std::optional<unsigned char> escaped_byte(char first, char second) {
    if (!is_hex_digit(second)) return std::nullopt;
    if (first == '+') return static_cast<unsigned char>(hex_value(second));
    if (!is_hex_digit(first)) return std::nullopt;
    // For "%41" this is 4 * 16 + 1 = 65, the letter A. The largest value, from "FF", is 255 and
    // still fits the byte.
    return static_cast<unsigned char>(hex_value(first) * 16 + hex_value(second));
}

// "+" is a space, "%XY" the byte XY, any other "%" itself; a value that does not decode to
// UTF-8 text is kept as it came.
std::string decode_query_value(std::string_view raw) {
    std::string decoded;
    decoded.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%' && i + 2 < raw.size()) {
            if (auto byte = escaped_byte(raw[i + 1], raw[i + 2])) {
                decoded += static_cast<char>(*byte);
                // Skips the two digits, and the loop's own step passes the "%". In "a%20b" the
                // index goes from 1 to 3 and then to the "b" at 4.
                i += 2;
            } else {
                // Only the "%" is used up here, so the characters after it are read as usual:
                // "%zz" comes out unchanged.
                decoded += '%';
            }
        } else {
            decoded += c;
        }
    }
    // "%FF" decodes to a lone 0xFF byte, which is not UTF-8, so the caller gets the text "%FF"
    // back. A "+" in such a value then also stays a plus.
    if (!base::is_valid_utf8(decoded)) return std::string(raw);
    return decoded;
}

// The code point at `at` and its length in bytes; a byte that does not start a complete
// sequence counts as one character of its own.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended into huge
    // values.
    const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[k])); };
    const char32_t lead = byte(at);
    const std::size_t left = text.size() - at;
    length = 1;
    if (lead >= 0xF0 && left >= 4) {
        length = 4;
        return ((lead & 0x07) << 18) | ((byte(at + 1) & 0x3F) << 12) | ((byte(at + 2) & 0x3F) << 6) | (byte(at + 3) & 0x3F);
    }
    // The ideographic space E3 80 80 gives (0x3 << 12) | 0 | 0 = 0x3000, so it can be recognised
    // as white space.
    if (lead >= 0xE0 && left >= 3) {
        length = 3;
        return ((lead & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
    }
    if (lead >= 0xC0 && left >= 2) {
        length = 2;
        return ((lead & 0x1F) << 6) | (byte(at + 1) & 0x3F);
    }
    return lead;
}

// The second piece of the line split on runs of Unicode white space.
std::optional<std::string_view> request_target(std::string_view line) {
    constexpr std::size_t kNone = std::string_view::npos;
    int pieces_seen = 0;
    std::size_t start = kNone;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t length = 1;
        const bool white = base::is_white_space(code_point_at(line, i, length));
        if (white && start != kNone) {
            // In "GET /callback?code=a HTTP/1.1" the first space ends "GET" and the second ends
            // the target, which is returned without looking at the rest.
            if (++pieces_seen == 2) return line.substr(start, i - start);
            start = kNone;
        } else if (!white && start == kNone) {
            start = i;
        }
        i += length;
    }
    // A last piece with no white space after it is still counted here, so "GET /x" gives "/x"
    // while "GET" alone gives nothing.
    if (start != kNone && ++pieces_seen == 2) return line.substr(start);
    return std::nullopt;
}

}  // namespace

Result<types::CallbackResult> parse_callback_request(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    auto target = request_target(line);
    if (!target) return fail(auth_error("回调请求缺少 path"));

    auto question = target->find('?');
    // Without a question mark the query is empty, and the request fails below for its missing
    // code.
    std::string_view query = question == std::string_view::npos ? std::string_view{} : target->substr(question + 1);
    std::optional<std::string> code, state, error, error_description;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (piece.empty()) continue;
        // Splits at the first equals sign only, so "code=ab=" keeps the value "ab=". Keys are
        // compared without decoding, unknown ones are ignored, and a repeated key keeps its last
        // value.
        auto equals = piece.find('=');
        std::string_view key = piece.substr(0, equals);
        std::string_view value = equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
        if (key == "code") {
            code = decode_query_value(value);
        } else if (key == "state") {
            state = decode_query_value(value);
        } else if (key == "error") {
            error = decode_query_value(value);
        } else if (key == "error_description") {
            error_description = decode_query_value(value);
        }
    }
    // An error from the server wins over a code in the same query.
    // "error=access_denied&error_description=User+denied" is reported as "access_denied (User
    // denied)".
    if (error) {
        std::string detail = error_description && !error_description->empty() ? fmt::format(" ({})", *error_description) : "";
        return fail(auth_error(fmt::format("授权失败: {}{}", *error, detail)));
    }
    if (!code) return fail(auth_error("回调缺少 code 参数"));
    if (!state) return fail(auth_error("回调缺少 state 参数"));
    return types::CallbackResult{std::move(*code), std::move(*state)};
}

std::string_view success_page() { return kSuccessPage; }
std::string_view failure_page() { return kFailurePage; }

}  // namespace murmo::auth::loopback
