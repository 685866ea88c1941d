#pragma once
// The program's one HTTP client (libcurl underneath): HTTP/1.1 and 2, proxies from the
// environment, redirects, compressed bodies, TLS with peer verification. A request either
// buffers its body (up to a cap) or streams it chunk by chunk to a callback, which is how
// downloads and server-sent events read. Transport failures are AppError::Http.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"

namespace murmo::platform::http {

using Header = std::pair<std::string, std::string>;

struct ClientOptions {
    std::chrono::milliseconds connect_timeout{30'000};
    // The whole exchange, head and body; none by default (downloads may run for long).
    std::optional<std::chrono::milliseconds> total_timeout;
    // A transfer that receives nothing for this long ends with an error; none by default.
    std::optional<std::chrono::milliseconds> idle_timeout;
    // Buffered bodies larger than this fail instead of growing without bound.
    std::uint64_t max_buffered_body = 64ull << 20;
    bool follow_redirects = true;
    // Redirects may lead to https addresses only (never from a public https host to plain
    // http, where anyone on the way could answer instead).
    bool https_redirects_only = false;
    // Ask for gzip/deflate/brotli and decode transparently.
    bool decompress = true;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;

    static Request get(std::string url) {
        Request request;
        request.url = std::move(url);
        return request;
    }
};

struct ResponseHead {
    long status = 0;
    // The standard reason phrase of the status (the server's own when the code is unusual).
    std::string reason;
    std::vector<Header> headers;
    // The declared body length; none when the server sent none or the body is decoded.
    std::optional<std::uint64_t> content_length;

    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    bool is_success() const { return status >= 200 && status <= 299; }
    // "404 Not Found".
    std::string status_text() const;
};

struct Response {
    ResponseHead head;
    std::string body;
};

// A reply whose head arrived: its body, or why the body could not be read whole (cut off,
// stalled, over the cap, cancelled).
struct HeadAndBody {
    ResponseHead head;
    Result<std::string> body;
};

// A handler's failure ends the transfer; the client returns that error unchanged.
struct StreamHandlers {
    // Called once with the final head (after redirects) as soon as it is complete, before
    // any of the body is awaited.
    std::function<VoidResult(const ResponseHead&)> on_head;
    std::function<VoidResult(std::string_view chunk)> on_chunk;
};

class Client {
public:
    explicit Client(ClientOptions options = {});

    // Sends the request and buffers the whole body.
    Result<Response> send(const Request& request, std::stop_token stop = {}) const;
    // As send, but a body that fails after the head arrived leaves the head to the caller;
    // fails only when no head arrived.
    Result<HeadAndBody> send_keeping_head(const Request& request, std::stop_token stop = {}) const;
    // Sends the request and hands the body over as it arrives; returns the head at the end.
    Result<ResponseHead> stream(const Request& request, const StreamHandlers& handlers,
                                std::stop_token stop = {}) const;

    const ClientOptions& options() const { return options_; }

private:
    ClientOptions options_;
};

// "Not Found" for 404; empty for codes without a standard phrase.
std::string_view canonical_reason(long status);

}  // namespace murmo::platform::http
