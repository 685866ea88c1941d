#pragma once
// A WebSocket client connection over TCP, or TLS for wss URLs. TLS always verifies the
// peer: the certificate chain against the system's CA store (OpenSSL's default paths, which
// honour SSL_CERT_FILE and SSL_CERT_DIR), the host name or IP address, and SNI.
//
// One thread may send while another reads: both hand their operation to the connection's
// own I/O thread and wait for it. Every wait can be bounded; when a bound runs out the whole
// connection is torn down, so a dead peer can never hold a caller.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "error/app_error.hpp"
#include "platform/websocket/request.hpp"

namespace murmo::platform::websocket {

struct ConnectLimits {
    std::chrono::milliseconds connect{10'000};    // name resolution and TCP connect
    std::chrono::milliseconds handshake{10'000};  // TLS and WebSocket handshakes
};

enum class MessageKind {
    Binary,
    Text,
    Close,  // the peer's close frame (the client has answered it)
    End,    // the stream ended without a close frame
    Error,  // a read error or a bound that ran out; `data` holds the description
};

struct Message {
    MessageKind kind = MessageKind::End;
    std::string data;
};

class Connection {
public:
    virtual ~Connection() = default;

    // Opens the connection (TLS for wss) and performs the handshake with the request's
    // headers. Fails with AppError::Http carrying the description.
    static Result<std::unique_ptr<Connection>> open(const Request& request, const ConnectLimits& limits);

    // A header of the handshake response, when present.
    virtual std::optional<std::string> response_header(std::string_view name) const = 0;

    virtual VoidResult send_binary(std::span<const std::uint8_t> bytes, std::optional<std::chrono::milliseconds> bound) = 0;

    // The next data message; pings and pongs are answered and skipped.
    virtual Message read(std::optional<std::chrono::milliseconds> bound) = 0;

    // Sends a close frame and waits for the peer's answer, for at most the bound.
    virtual VoidResult close(std::chrono::milliseconds bound) = 0;

    // Tears the connection down at once; pending and later operations fail.
    virtual void shutdown() = 0;
};

}  // namespace murmo::platform::websocket
