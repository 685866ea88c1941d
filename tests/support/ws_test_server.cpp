/*
 * Serves WebSocket connections on the loopback address with blocking calls: one thread accepts,
 * and every accepted connection gets a thread that does the TLS handshake if asked, answers the
 * upgrade request and then runs the test's handler. The threads share a State holding the
 * acceptor, the descriptors of open connections and the session threads. The destructor relies on
 * that list: it stops the accept thread first, then shuts the sockets down to unblock the
 * sessions, and joins them last.
 */
#include "support/ws_test_server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <strings.h>

#include <type_traits>

namespace murmo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

std::optional<std::string> WsServerSession::request_header(std::string_view name) const {
    for (const auto& header : request_headers()) {
        // HTTP header names ignore case. The sizes are compared first because a string_view need
        // not end in a NUL and a mere prefix must not match. With repeated headers the first one
        // wins.
        if (header.name.size() == name.size() && ::strncasecmp(header.name.data(), name.data(), name.size()) == 0) {
            return header.value;
        }
    }
    return std::nullopt;
}

// The mutex guards open_sockets and session_threads, which the accept thread, the sessions and the
// destructor touch. stopping is atomic because the accept loop reads it without the lock.
struct WsTestServer::State {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::unique_ptr<ssl::context> tls;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<int> open_sockets;
    std::vector<std::thread> session_threads;
};

namespace {

template <class Socket>
class SessionImpl final : public WsServerSession {
public:
    explicit SessionImpl(websocket::stream<Socket>& stream) : stream_(stream) {}

    // Reads the upgrade request itself instead of leaving that to the stream, so that the target
    // and headers can be kept for the handler. A false return means no WebSocket was set up, and
    // the caller then drops the connection without running the handler.
    bool start(const std::vector<WsHeader>& response_headers) {
        beast::error_code ec;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(stream_.next_layer(), buffer, request, ec);
        if (ec || !websocket::is_upgrade(request)) return false;
        target_ = std::string(request.target());
        for (const auto& field : request) headers_.push_back({std::string(field.name_string()), std::string(field.value())});
        // Has to be set before accept, which builds the response and applies the decorator to it.
        stream_.set_option(websocket::stream_base::decorator([response_headers](websocket::response_type& response) {
            for (const auto& header : response_headers) response.insert(header.name, header.value);
        }));
        stream_.accept(request, ec);
        // Only the TLS stream has a native SSL handle, so the plain instantiation must not compile
        // this branch. The name is null when the client sent no SNI, and server_name_ then stays
        // empty.
        if constexpr (std::is_same_v<Socket, ssl::stream<tcp::socket>>) {
            const char* name = SSL_get_servername(stream_.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
            if (name != nullptr) server_name_ = name;
        }
        return !ec;
    }

    const std::string& target() const override { return target_; }
    const std::vector<WsHeader>& request_headers() const override { return headers_; }
    const std::string& tls_server_name() const override { return server_name_; }

    // Blocks until a whole message has arrived. closed_ is set only when the stream reports a
    // WebSocket close; a connection that merely breaks also gives nullopt but leaves it false.
    std::optional<WsServerMessage> read() override {
        beast::flat_buffer buffer;
        beast::error_code ec;
        stream_.read(buffer, ec);
        if (ec == websocket::error::closed) closed_ = true;
        if (ec) return std::nullopt;
        return WsServerMessage{stream_.got_binary(), beast::buffers_to_string(buffer.data())};
    }

    bool client_closed() const override { return closed_; }

    bool write_binary(const std::string& bytes) override {
        beast::error_code ec;
        // The message type is a setting of the stream that lasts beyond one write, so both write
        // methods set it each time.
        stream_.binary(true);
        stream_.write(asio::buffer(bytes), ec);
        return !ec;
    }

    bool write_text(const std::string& text) override {
        beast::error_code ec;
        stream_.text(true);
        stream_.write(asio::buffer(text), ec);
        return !ec;
    }

    void close() override {
        beast::error_code ec;
        stream_.close(websocket::close_code::normal, ec);
    }

private:
    websocket::stream<Socket>& stream_;
    std::string target_;
    std::vector<WsHeader> headers_;
    std::string server_name_;
    bool closed_ = false;
};

// Takes a connection off the list of sockets the destructor shuts down, before the socket
// closes and its descriptor number can be reused.
struct SocketRegistration {
    std::mutex& mutex;
    std::vector<int>& sockets;
    int fd;
    ~SocketRegistration() {
        std::lock_guard lock(mutex);
        std::erase(sockets, fd);
    }
};

}  // namespace

WsTestServer::WsTestServer(Handler handler, WsServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)), state_(std::make_shared<State>()) {
    if (options_.tls) {
        state_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        state_->tls->use_certificate_chain(asio::buffer(options_.tls->first));
        state_->tls->use_private_key(asio::buffer(options_.tls->second), ssl::context::pem);
    }
    // Port 0 lets the system pick a free port; the real number is known only after bind and is
    // read back below.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    port_ = state_->acceptor.local_endpoint().port();
    // Started last, when the TLS context, the listening acceptor and the port are all in place.
    accept_thread_ = std::thread([this] { accept_loop(); });
}

WsTestServer::~WsTestServer() {
    // Set before the waking connection is made, or the accept loop would take that connection for
    // a client and block again.
    state_->stopping = true;
    {
        // Wake the blocking accept with a connection of our own.
        beast::error_code ignored;
        tcp::socket waker(state_->io);
        waker.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ignored);
        // Once this thread has ended, no socket or session can be added, so the lists taken below
        // are complete.
        accept_thread_.join();
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        // shutdown makes a blocked read or write fail but leaves the descriptor open; closing it
        // stays with the session thread that owns the socket.
        for (int fd : state_->open_sockets) ::shutdown(fd, SHUT_RDWR);
        threads = std::move(state_->session_threads);
    }
    // Joined without the lock, since each session needs the mutex to take its descriptor off the
    // list; holding it here would deadlock.
    for (auto& thread : threads) thread.join();
}

std::string WsTestServer::url(const std::string& target) const {
    return std::string(options_.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + target;
}

void WsTestServer::accept_loop() {
    while (true) {
        beast::error_code ec;
        tcp::socket socket(state_->io);
        state_->acceptor.accept(socket, ec);
        if (state_->stopping) return;
        if (ec) continue;
        socket.set_option(tcp::no_delay(true), ec);
        // Held until the thread is stored, so the destructor never sees a socket listed without
        // its thread, and a session that ends at once waits before it unregisters.
        std::lock_guard lock(state_->mutex);
        state_->open_sockets.push_back(socket.native_handle());
        auto state = state_;
        // The thread reads handler_ and options_ through this, which holds because the destructor
        // joins it before the members go away.
        state_->session_threads.emplace_back([this, state, socket = std::move(socket)]() mutable {
            // Taken before the socket is moved into the stream, after which this object no longer
            // has the descriptor.
            int fd = socket.native_handle();
            if (state->tls) {
                websocket::stream<ssl::stream<tcp::socket>> stream(std::move(socket), *state->tls);
                SocketRegistration registration{state->mutex, state->open_sockets, fd};
                beast::error_code handshake_ec;
                stream.next_layer().handshake(ssl::stream_base::server, handshake_ec);
                if (handshake_ec) return;
                SessionImpl<ssl::stream<tcp::socket>> session(stream);
                if (session.start(options_.response_headers)) handler_(session);
            } else {
                websocket::stream<tcp::socket> stream(std::move(socket));
                SocketRegistration registration{state->mutex, state->open_sockets, fd};
                SessionImpl<tcp::socket> session(stream);
                if (session.start(options_.response_headers)) handler_(session);
            }
        });
    }
}

}  // namespace murmo::test
