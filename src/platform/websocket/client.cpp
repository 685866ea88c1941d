/*
 * Gives callers a blocking WebSocket client on top of Boost.Beast's asynchronous operations. Each
 * connection owns an I/O context and one thread that runs it; opening, sending, reading and
 * closing go through run(), which posts the operation to that thread and waits for its result. A
 * wait that exceeds its bound tears the connection down, so a timeout ends the connection and not
 * just the call. Opening goes through name lookup, TCP connect, TLS for wss, and the WebSocket
 * upgrade, in that order.
 */
#include "platform/websocket/client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>
#include <thread>
#include <type_traits>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace murmo::platform::websocket {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace ws = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// 16,777,216 bytes, applied to a whole incoming message and not to single frames.
constexpr std::size_t kMaxMessageSize = 16u * 1024u * 1024u;

AppError connection_error(std::string description) { return AppError::http(std::move(description)); }

// The duration is printed with its unit, as in "connect timed out after 5000ms".
std::string timed_out(std::string_view what, Millis bound) { return fmt::format("{} timed out after {}", what, bound); }

// A deadline already passed gives zero, not a negative wait. Fractions are cut off, so 0.9 ms left
// also counts as zero.
Millis remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    return left.count() > 0 ? left : Millis{0};
}

// Tls is fixed at compile time and selects the socket type, so the plain variant contains no TLS
// stream. Callers' threads start operations and wait; the stream's asynchronous work and its
// handlers run on io_thread_.
template <bool Tls>
class StreamConnection final : public Connection {
    using Socket = std::conditional_t<Tls, ssl::stream<tcp::socket>, tcp::socket>;

public:
    // Members are initialised in the order they are declared, not in the order of this list. The
    // thread is declared last and so starts when everything it uses exists.
    explicit StreamConnection(Request request)
        : request_(std::move(request)),
          tls_context_(make_tls_context()),
          stream_(make_stream()),
          work_(asio::make_work_guard(io_)),
          io_thread_([this] { io_.run(); }) {}

    ~StreamConnection() override {
        // The thread uses the other members, so it must be joined before they are destroyed.
        // stop() makes run() return even if the posted teardown is still queued; in that case the
        // socket's destructor closes it.
        shutdown();
        work_.reset();
        io_.stop();
        io_thread_.join();
    }

    VoidResult open(const ConnectLimits& limits) {
        // Lookup and connect share one allowance: with a limit of 5000 ms and a lookup that took
        // 2000, about 3000 remain for connecting.
        auto connect_deadline = Clock::now() + limits.connect;
        tcp::resolver::results_type endpoints;
        auto [resolve_ec, resolve_timed_out] = run<beast::error_code>(
            [this, &endpoints](auto done) {
                resolver_.async_resolve(request_.host, request_.port,
                                        [this, &endpoints, done](beast::error_code ec, tcp::resolver::results_type results) {
                                            // Written on the I/O thread. The caller reads it only
                                            // after run() has returned, and the future orders the
                                            // two.
                                            endpoints = std::move(results);
                                            done(ec);
                                        });
            },
            remaining(connect_deadline));
        if (resolve_timed_out) return fail(connection_error(timed_out("connect", limits.connect)));
        if (resolve_ec) return fail(connection_error(resolve_ec.message()));

        auto [connect_ec, connect_timed_out] = run<beast::error_code>(
            [this, &endpoints](auto done) {
                // Tries the resolved addresses one after another until one accepts, all within the
                // same remaining time.
                asio::async_connect(beast::get_lowest_layer(stream_), endpoints,
                                    [done](beast::error_code ec, const tcp::endpoint&) { done(ec); });
            },
            remaining(connect_deadline));
        if (connect_timed_out) return fail(connection_error(timed_out("connect", limits.connect)));
        if (connect_ec) return fail(connection_error(connect_ec.message()));
        // Frames are small and latency matters more than packet count: without this, Nagle's
        // algorithm holds the last frame back until the previous one is acknowledged.
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).set_option(tcp::no_delay(true), ignored);

        // The clock starts afresh once TCP is connected; the TLS and WebSocket handshakes then
        // share this second allowance.
        auto handshake_deadline = Clock::now() + limits.handshake;
        if constexpr (Tls) {
            // Must come before the handshake: the server name travels in the client's first
            // message, and the certificate is checked against the expected name during the
            // handshake.
            if (auto prepared = prepare_tls(); !prepared) return prepared;
            auto [tls_ec, tls_timed_out] = run<beast::error_code>(
                [this](auto done) {
                    stream_.next_layer().async_handshake(ssl::stream_base::client, [done](beast::error_code ec) { done(ec); });
                },
                remaining(handshake_deadline));
            if (tls_timed_out) return fail(connection_error(timed_out("TLS handshake", limits.handshake)));
            if (tls_ec) return fail(connection_error(describe_tls_failure(tls_ec)));
        }

        // Beast calls this while it builds the upgrade request. The headers are captured by copy,
        // and insert appends, so a name listed twice is sent twice.
        stream_.set_option(ws::stream_base::decorator([headers = request_.headers](ws::request_type& req) {
            for (const auto& header : headers) req.insert(header.name, header.value);
        }));
        // A longer message makes the read fail and reaches the caller as MessageKind::Error.
        stream_.read_message_max(kMaxMessageSize);
        auto [ws_ec, ws_timed_out] = run<beast::error_code>(
            [this](auto done) {
                stream_.async_handshake(response_, host_header(request_), request_.target,
                                        [done](beast::error_code ec) { done(ec); });
            },
            remaining(handshake_deadline));
        if (ws_timed_out) return fail(connection_error(timed_out("WebSocket handshake", limits.handshake)));
        if (ws_ec) {
            std::string description = ws_ec.message();
            // The server answered with ordinary HTTP instead of switching protocols. Its status is
            // often the useful part, for example " (HTTP 401 Unauthorized)".
            if (ws_ec == ws::error::upgrade_declined && response_.result_int() != 0) {
                description += fmt::format(" (HTTP {} {})", response_.result_int(), std::string(response_.reason()));
            }
            return fail(connection_error(std::move(description)));
        }
        // Applies to outgoing messages only; the type of an incoming one is asked for after each
        // read.
        stream_.binary(true);
        return {};
    }

    // Looks in the reply to the upgrade request. Names match without regard to case, a repeated
    // header gives its first value, and a header that is present but empty gives an empty string
    // instead of nullopt.
    std::optional<std::string> response_header(std::string_view name) const override {
        auto found = response_.find(beast::string_view(name.data(), name.size()));
        if (found == response_.end()) return std::nullopt;
        return std::string(found->value());
    }

    // The bytes are not copied: the write reads the caller's memory, which must stay unchanged
    // until this returns. Without a bound the wait has no limit.
    VoidResult send_binary(std::span<const std::uint8_t> bytes, std::optional<Millis> bound) override {
        auto [ec, was_timed_out] = run<beast::error_code>(
            [this, bytes](auto done) {
                stream_.async_write(asio::buffer(bytes.data(), bytes.size()),
                                    [done](beast::error_code ec, std::size_t) { done(ec); });
            },
            bound);
        // A timeout is reported only when a bound was given, so bound holds a value here.
        if (was_timed_out) return fail(connection_error(timed_out("send", *bound)));
        if (ec) return fail(connection_error(ec.message()));
        return {};
    }

    // Waits for one complete message, however many frames it came in. The bound is no polling
    // interval: when it expires the connection is torn down, and later reads fail as well.
    Message read(std::optional<Millis> bound) override {
        auto [message, was_timed_out] = run<Message>(
            [this](auto done) {
                stream_.async_read(buffer_, [this, done](beast::error_code ec, std::size_t) {
                    done(to_message(ec));
                });
            },
            bound);
        if (was_timed_out) return {MessageKind::Error, fmt::format("no message within {}", *bound)};
        return message;
    }

    // Sends a normal close frame and waits for the peer's side of the closing handshake, which is
    // why it needs a bound. Use shutdown() to end the connection without waiting for the peer.
    VoidResult close(Millis bound) override {
        auto [ec, was_timed_out] = run<beast::error_code>(
            [this](auto done) { stream_.async_close(ws::close_code::normal, [done](beast::error_code ec) { done(ec); }); },
            bound);
        if (was_timed_out) return fail(connection_error(timed_out("close", bound)));
        if (ec) return fail(connection_error(ec.message()));
        return {};
    }

    // Only posts the teardown, so it may be called from another thread while a read is waiting,
    // and it returns before the socket is closed. Repeated calls do no harm because errors are
    // ignored. It acts on the TCP socket directly, so neither a close frame nor a TLS goodbye is
    // sent.
    void shutdown() override {
        asio::post(io_, [this] {
            beast::error_code ignored;
            resolver_.cancel();
            beast::get_lowest_layer(stream_).shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(stream_).close(ignored);
        });
    }

private:
    // Starts an operation on the I/O thread and waits for its completion value. When the
    // bound runs out the connection is torn down, which completes the operation at once.
    template <class T, class Start>
    std::pair<T, bool> run(Start start, std::optional<Millis> bound) {
        // A promise can only be moved, while the completion handlers are copied. Shared ownership
        // lets each copy refer to the same promise and keeps it alive until the last handler is
        // gone.
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        asio::post(io_, [start = std::move(start), promise]() mutable {
            start([promise](T value) { promise->set_value(std::move(value)); });
        });
        bool was_timed_out = false;
        if (bound && future.wait_for(*bound) == std::future_status::timeout) {
            was_timed_out = true;
            shutdown();
        }
        // Waits for the handler even after a timeout, because the operation may still refer to the
        // caller's buffers or locals. The operation can finish just as the bound expires, so
        // callers test the flag before they look at the value.
        return {future.get(), was_timed_out};
    }

    // Runs inside the read handler, on the I/O thread. Close means that the peer ended the
    // WebSocket properly; End means that the transport stopped without a close frame, which over
    // TLS includes a stream cut off before its own goodbye.
    Message to_message(beast::error_code ec) {
        if (ec == ws::error::closed) return {MessageKind::Close, {}};
        if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return {MessageKind::End, {}};
        if (ec) return {MessageKind::Error, ec.message()};
        Message message{stream_.got_binary() ? MessageKind::Binary : MessageKind::Text,
                        beast::buffers_to_string(buffer_.data())};
        // Reads append to the buffer, so without this the next message would begin with the bytes
        // of this one.
        buffer_.consume(buffer_.size());
        return message;
    }

    // Called while the members are being initialised, before make_stream, which dereferences the
    // result in the TLS variant. Plain connections get null and never use it.
    static std::unique_ptr<ssl::context> make_tls_context() {
        if constexpr (!Tls) {
            return nullptr;
        } else {
            auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
            // The tls_client method negotiates the version with the server; this sets the floor at
            // TLS 1.2.
            SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
            // The system's CA store; a failure here surfaces as a verification failure later.
            beast::error_code ignored;
            context->set_default_verify_paths(ignored);
            context->set_verify_mode(ssl::verify_peer);
            return context;
        }
    }

    ws::stream<Socket> make_stream() {
        if constexpr (Tls) {
            return ws::stream<Socket>(io_, *tls_context_);
        } else {
            return ws::stream<Socket>(io_);
        }
    }

    // Tells OpenSSL which identity the certificate must carry. Checking the chain alone would
    // accept a valid certificate issued for a different host.
    VoidResult prepare_tls() {
        SSL* handle = stream_.next_layer().native_handle();
        X509_VERIFY_PARAM* param = SSL_get0_param(handle);
        // Refuses patterns where the star is only part of a label, such as www*; a star standing
        // for a whole label still matches.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        bool ok = true;
        if (is_ip_literal(request_.host)) {
            // An address is compared with the certificate's IP entries, not with its host names.
            ok = X509_VERIFY_PARAM_set1_ip_asc(param, request_.host.c_str()) == 1;
        } else {
            // SNI carries host names only, never IP literals.
            ok = SSL_set_tlsext_host_name(handle, request_.host.c_str()) == 1 &&
                 X509_VERIFY_PARAM_set1_host(param, request_.host.c_str(), 0) == 1;
        }
        if (!ok) return fail(connection_error("cannot set up TLS verification for " + request_.host));
        stream_.next_layer().set_verify_mode(ssl::verify_peer);
        return {};
    }

    // The handshake error itself is general. When the certificate was the cause, OpenSSL's
    // verification result adds the reason, for example "(certificate has expired)".
    std::string describe_tls_failure(beast::error_code ec) {
        std::string description = ec.message();
        long verify = SSL_get_verify_result(stream_.next_layer().native_handle());
        if (verify != X509_V_OK) description += fmt::format(" ({})", X509_verify_cert_error_string(verify));
        return description;
    }

    // The declaration order matters: io_ must exist before the resolver, stream and work guard
    // built on it, and tls_context_ before stream_. Destruction runs the other way round.
    Request request_;
    asio::io_context io_;
    std::unique_ptr<ssl::context> tls_context_;
    tcp::resolver resolver_{io_};
    ws::stream<Socket> stream_;
    ws::response_type response_;
    beast::flat_buffer buffer_;
    // Keeps run() going while no operation is pending. Without it the thread would end during the
    // first idle moment, and later posted operations would never complete.
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread io_thread_;
};

// If opening fails, the unique_ptr destroys the connection on return, which also stops and joins
// its thread.
template <bool Tls>
Result<std::unique_ptr<Connection>> open_stream(const Request& request, const ConnectLimits& limits) {
    auto connection = std::make_unique<StreamConnection<Tls>>(request);
    if (auto opened = connection->open(limits); !opened) return fail(opened.error());
    return std::unique_ptr<Connection>(std::move(connection));
}

}  // namespace

// Schemes are compared exactly, so "WSS" is refused. Standard exceptions thrown on the calling
// thread, for instance when the I/O thread cannot be created, become ordinary errors here.
Result<std::unique_ptr<Connection>> Connection::open(const Request& request, const ConnectLimits& limits) {
    try {
        if (request.scheme == "ws") return open_stream<false>(request, limits);
        if (request.scheme == "wss") return open_stream<true>(request, limits);
        return fail(connection_error("URL error: unsupported URL scheme: " + request.scheme));
    } catch (const std::exception& e) {
        return fail(connection_error(e.what()));
    }
}

}  // namespace murmo::platform::websocket
