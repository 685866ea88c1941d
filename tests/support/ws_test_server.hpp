#pragma once
// A WebSocket server on 127.0.0.1 with an ephemeral port, plain or TLS, for tests. Each
// accepted connection runs the given handler on a thread of its own with a blocking
// session; the server's destructor tears every connection down and joins the threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace murmo::test {

struct WsHeader {
    std::string name;
    std::string value;
};

struct WsServerMessage {
    bool binary = true;
    std::string data;
};

class WsServerSession {
public:
    virtual ~WsServerSession() = default;
    // The request target ("/path?query") and the handshake request's headers in order.
    virtual const std::string& target() const = 0;
    virtual const std::vector<WsHeader>& request_headers() const = 0;
    // The host name the client named in TLS SNI; empty without TLS or without SNI.
    virtual const std::string& tls_server_name() const = 0;
    std::optional<std::string> request_header(std::string_view name) const;

    // The next data message; nullopt once the client has closed or the connection failed
    // (`client_closed` tells which).
    virtual std::optional<WsServerMessage> read() = 0;
    virtual bool client_closed() const = 0;
    virtual bool write_binary(const std::string& bytes) = 0;
    virtual bool write_text(const std::string& text) = 0;
    virtual void close() = 0;
};

struct WsServerOptions {
    // TLS with this certificate and key (PEM) when set; plain TCP otherwise.
    std::optional<std::pair<std::string, std::string>> tls;
    std::vector<WsHeader> response_headers;

    static WsServerOptions with_tls(const std::string& cert_pem, const std::string& key_pem) {
        WsServerOptions options;
        options.tls = std::make_pair(cert_pem, key_pem);
        return options;
    }
    static WsServerOptions with_response_headers(std::vector<WsHeader> headers) {
        WsServerOptions options;
        options.response_headers = std::move(headers);
        return options;
    }
};

class WsTestServer {
public:
    using Handler = std::function<void(WsServerSession&)>;

    WsTestServer(Handler handler, WsServerOptions options = {});
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "ws://127.0.0.1:PORT" + target (or wss with TLS).
    std::string url(const std::string& target = "/") const;

private:
    struct State;
    void accept_loop();

    Handler handler_;
    WsServerOptions options_;
    std::shared_ptr<State> state_;
    std::uint16_t port_ = 0;
    std::thread accept_thread_;
};

}  // namespace murmo::test
