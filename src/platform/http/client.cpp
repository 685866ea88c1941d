/*
 * Runs HTTP requests through libcurl, one blocking transfer per call. Client::stream checks the
 * request, sets up a fresh handle and performs it; libcurl then calls back with header lines, body
 * data and progress, and these callbacks share one Transfer object. They cannot hand an error
 * through libcurl, so they store it there and abort, and stream looks at the stored state before
 * libcurl's own code. Client::send is built on stream and gathers the chunks into one body with a
 * size limit. An HTTP status such as 404 is a normal result, not a failure.
 */
#include "platform/http/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "base/nul_text.hpp"
#include "base/text.hpp"

namespace murmo::platform::http {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// Frees the whole chain from its first node, so a HeaderList must own the head of the list and
// nothing else may free a node.
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl's global setup has to come before the first handle. The once flag lets clients be
// constructed on several threads: one runs the setup and the others wait for it.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds only A to Z, so the result does not depend on the process locale. Texts of different
// length are never equal.
bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Line ends are stripped only at the back, where libcurl's header lines carry them. The result is
// a view into the caller's text and lives no longer than that text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The "user:password@" part of an address, empty when there is none.
std::string_view user_info(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    const auto authority = url.substr(scheme_end + 3);
    // The search for "@" stops at the path, query or fragment, so an "@" in a path is not taken
    // for credentials. The last "@" counts: the authority "u:p@w@host" gives "u:p@w@".
    const auto authority_end = authority.find_first_of("/?#");
    const auto at = authority.substr(0, authority_end).rfind('@');
    return at == std::string_view::npos ? std::string_view{} : authority.substr(0, at + 1);
}

// The address without its user name and password and without its query: either may carry
// secrets that do not belong in error texts or log lines.
std::string url_for_display(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const auto credentials = user_info(url);
    if (credentials.empty()) return std::string(url);
    // user_info returns a view into the same characters, which makes the pointer difference a
    // valid offset: 8 after an https scheme with its "://". The empty result has no such position
    // and must return before this.
    const auto at = static_cast<std::size_t>(credentials.data() - url.data());
    return std::string(url.substr(0, at)) + std::string(url.substr(at + credentials.size()));
}

// libcurl's own message may quote the address it was given; its credentials go.
std::string without_user_info(std::string text, std::string_view url) {
    const auto credentials = user_info(url);
    if (credentials.empty()) return text;
    // The search resumes where the text was cut, because the rest has moved down to that place. An
    // empty needle would match forever, hence the return above.
    for (auto found = text.find(credentials); found != std::string::npos; found = text.find(credentials, found)) {
        text.erase(found, credentials.size());
    }
    return text;
}

// A line break would end the header early and let the rest of the value pass as headers of
// its own; libcurl would cut the value at a NUL without a word.
bool is_safe_header_text(std::string_view text) {
    // The explicit length of 3 keeps the NUL in the search set; built from the bare literal, the
    // view would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Stops at the first bad header. The header's name is quoted only if it passes the same test
// itself, so a line break cannot get into the error text through it.
VoidResult check_headers(const std::vector<Header>& headers) {
    for (const auto& [name, value] : headers) {
        if (!is_safe_header_text(name) || !is_safe_header_text(value)) {
            // The value itself stays out of the text: it is often a credential.
            return fail(AppError::http(fmt::format(
                "invalid value for request header {}: it contains a line break or NUL character; nothing was sent",
                base::to_valid_utf8(is_safe_header_text(name) ? name : "(unprintable name)"))));
        }
    }
    return {};
}

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
    Transfer(const StreamHandlers& handlers, std::stop_token stop, const ClientOptions& options)
        : handlers(handlers), stop(std::move(stop)), decompress(options.decompress), idle_timeout(options.idle_timeout) {}

    // Held by reference: the caller's handlers must outlive the transfer, which they do because
    // stream returns only after it has ended.
    const StreamHandlers& handlers;
    std::stop_token stop;
    bool decompress = false;
    std::optional<std::chrono::milliseconds> idle_timeout;
    // Holds bytes received plus bytes sent, as last seen by on_progress; only a change in the sum
    // matters.
    curl_off_t received = 0;
    // Starts when the Transfer is built, so time spent on name lookup and connecting counts as
    // idle time too.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    bool idle_expired = false;
    ResponseHead head;
    std::string server_reason;
    bool head_delivered = false;
    bool cancelled = false;
    std::optional<AppError> handler_error;

    // The head is final once the body starts (or the transfer ends without one): earlier
    // heads belong to redirects, "100 Continue" or a proxy's tunnel answer.
    bool deliver_head() {
        // Set before the handler runs, so the head is offered at most once even when the handler
        // refuses it.
        head_delivered = true;
        auto standard = canonical_reason(head.status);
        // The standard phrase wins over the server's wording. The server's text is kept for a
        // status the table does not know, such as 299.
        head.reason = standard.empty() ? server_reason : std::string(standard);
        // When libcurl decodes the body, Content-Length still counts the encoded bytes. A body of
        // 300 bytes that unpacks to 1000 would mislead anyone comparing the length with the
        // chunks, so the length is left unset.
        bool decoded = decompress && head.header("content-encoding").has_value();
        if (auto length = head.header("content-length"); length && !decoded) {
            std::uint64_t value = 0;
            auto text = trim(*length);
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            // The whole text must be a number that fits 64 bits; "12x" or "-5" leaves the length
            // unset instead of failing the transfer.
            if (ec == std::errc() && end == text.data() + text.size()) head.content_length = value;
        }
        if (!handlers.on_head) return true;
        auto accepted = handlers.on_head(head);
        if (!accepted) {
            handler_error = std::move(accepted.error());
            return false;
        }
        return true;
    }
};

// Called by libcurl once per header line. Any return value other than the given length aborts the
// transfer, and exceptions are caught here because they must not pass through libcurl's C code.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (transfer.head_delivered) return length;  // trailers of a chunked body
    std::string_view line = trim(std::string_view(data, length));
    try {
        if (line.starts_with("HTTP/")) {
            // A status line begins a new head, so the headers of an earlier redirect or interim
            // answer are dropped and only the last head remains.
            transfer.head = ResponseHead{};
            transfer.server_reason.clear();
            auto space = line.find(' ');
            auto rest = space == std::string_view::npos ? std::string_view{} : trim(line.substr(space + 1));
            // For "HTTP/1.1 200 OK" rest is "200 OK", code_text is "200" and the reason is "OK".
            // An HTTP/2 status line has no phrase, which leaves the reason empty.
            auto code_text = rest.substr(0, rest.find(' '));
            std::from_chars(code_text.data(), code_text.data() + code_text.size(), transfer.head.status);
            transfer.server_reason = std::string(trim(rest.substr(code_text.size())));
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            // Split at the first colon, so "Host: a:80" keeps "a:80" as its value. Repeated
            // headers are all kept in order of arrival. The blank line that ends a head has no
            // colon and is ignored.
            transfer.head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                               std::string(trim(line.substr(colon + 1))));
        }
    } catch (const std::exception& error) {
        transfer.handler_error = AppError::http(error.what());
        return 0;
    }
    return length;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    try {
        // The first body data proves that the head is final, so on_head always runs before the
        // first on_chunk. Returning 0 here makes libcurl stop with a write error, which stream
        // replaces with the stored handler_error.
        if (!transfer.head_delivered && !transfer.deliver_head()) return 0;
        // An empty chunk returns 0, which equals its length and so is not an abort; the handler is
        // not called for it.
        if (!transfer.handlers.on_chunk || length == 0) return length;
        auto written = transfer.handlers.on_chunk(std::string_view(data, length));
        if (!written) {
            transfer.handler_error = std::move(written.error());
            return 0;
        }
    } catch (const std::exception& error) {
        transfer.handler_error = AppError::http(error.what());
        return 0;
    }
    return length;
}

// libcurl calls this often, also while waiting for data: the place to notice a stop.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.stop.stop_requested()) {
        transfer.cancelled = true;
        return 1;
    }
    auto now = std::chrono::steady_clock::now();
    // Sent bytes count as activity, so a long upload does not expire while the server is silent.
    // Testing for any difference, not just growth, also covers counters that start again for a
    // redirected request.
    if (received + sent != transfer.received) {
        transfer.received = received + sent;
        transfer.last_activity = now;
    } else if (transfer.idle_timeout && now - transfer.last_activity > *transfer.idle_timeout) {
        transfer.idle_expired = true;
        return 1;
    }
    return 0;
}

}  // namespace

// The first match wins when a header is repeated. The value is returned as a copy, independent of
// the head.
std::optional<std::string> ResponseHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

// Gives "404 Not Found", or just the number when neither the table nor the server supplied a
// phrase.
std::string ResponseHead::status_text() const {
    if (reason.empty()) return std::to_string(status);
    return fmt::format("{} {}", status, reason);
}

Client::Client(ClientOptions options) : options_(std::move(options)) { init_curl_once(); }

// Blocks until the transfer ends. The handle, header list and Transfer are local to the call, so
// calls share nothing here but the read-only options_, and no connection is kept for the next
// request.
Result<ResponseHead> Client::stream(const Request& request, const StreamHandlers& handlers,
                                    std::stop_token stop) const {
    EasyHandle easy(curl_easy_init());
    if (!easy) return fail(AppError::http("could not create an HTTP transfer"));
    CURL* h = easy.get();

    // These checks come before anything is sent, which is what lets their messages say that
    // nothing was.
    if (auto headers_ok = check_headers(request.headers); !headers_ok) return fail(std::move(headers_ok.error()));
    // libcurl would read the address and the method only up to a NUL.
    for (const auto& [what, text] : {std::pair<const char*, std::string_view>{"request URL", request.url},
                                      {"request method", request.method}}) {
        if (auto refused = base::nul_refusal(what, text)) return fail(AppError::http(*refused + "; nothing was sent"));
    }
    Transfer transfer(handlers, stop, options_);
    char error_buffer[CURL_ERROR_SIZE] = {};

    HeaderList header_list;
    for (const auto& [name, value] : request.headers) {
        // libcurl reads "Name:" without a value as an order to remove that header; the form
        // "Name;" sends it with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        // Append returns the head of the list, normally the same pointer as before, or null with
        // the old list intact. Ownership is therefore given up before the reset; a plain reset to
        // the same pointer would free the list still in use. On failure header_list still owns the
        // old nodes and frees them.
        curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
        if (extended == nullptr) return fail(AppError::http("out of memory while building request headers"));
        (void)header_list.release();
        header_list.reset(extended);
    }

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its timeouts, since those would affect the whole
    // process and its other threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    // Other schemes that libcurl may support, such as file, are refused, both here and for
    // redirects in the next option.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, options_.https_redirects_only ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // HTTP/2 is offered only over TLS; plain http stays with HTTP/1.1.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options_.decompress) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    // Without a total timeout a transfer may run as long as it keeps moving; a stalled one is then
    // ended only by the idle timeout, if set, or a stop.
    if (options_.total_timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout->count()));

    // A HEAD request has no body in either direction, so request.body is ignored for it. A GET
    // without a body needs no option, being libcurl's default.
    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || !request.body.empty()) {
        if (request.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
        } else {
            // Replaces only the method's name; the POSTFIELDS option below still makes libcurl
            // send a body. A GET that has a body comes this way as well.
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        // With the explicit size the body may contain NUL bytes, and an empty one is sent with
        // length 0.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // libcurl keeps this pointer without copying, so request.body must stay unchanged until
        // the transfer is over.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        // A body goes out at once instead of after a "100 Continue" pause.
        curl_slist* extended = curl_slist_append(header_list.get(), "Expect:");
        // Failure is tolerated here: without this line the request is still correct, only possibly
        // slower.
        if (extended != nullptr) {
            (void)header_list.release();
            header_list.reset(extended);
        }
    }
    if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // Progress reports are off by default; without this on_progress would never run, and neither a
    // stop nor the idle timeout would be noticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    // A stop requested beforehand ends the call without opening a connection.
    if (stop.stop_requested()) return fail(AppError::http("request cancelled"));
    CURLcode code = curl_easy_perform(h);

    // The callbacks' own reasons are tested first. Each of them also makes libcurl return an error
    // code, and its general message would hide the real cause.
    if (transfer.handler_error) return fail(std::move(*transfer.handler_error));
    if (transfer.cancelled) return fail(AppError::http("request cancelled"));
    if (transfer.idle_expired) {
        return fail(AppError::http(fmt::format("{}: no data received for {} ms", url_for_display(request.url),
                                               transfer.idle_timeout->count())));
    }
    // A refused redirect target stops libcurl before a new request, so the last head parsed is
    // still the redirect: 302 / 100 is 3, and its Location names the target.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && options_.https_redirects_only && transfer.head.status / 100 == 3) {
        return fail(AppError::http(fmt::format("{}: redirect to {} refused: only https addresses are followed",
                                               url_for_display(request.url),
                                               url_for_display(transfer.head.header("location").value_or("?")))));
    }
    if (code != CURLE_OK) {
        // The buffer was zeroed, so an empty first byte means libcurl wrote no detail and the
        // general text for the code is used.
        std::string detail = error_buffer[0] != '\0' ? std::string(trim(error_buffer)) : curl_easy_strerror(code);
        return fail(AppError::http(
            fmt::format("{}: {}", url_for_display(request.url), without_user_info(std::move(detail), request.url))));
    }
    // With no body data on_body_data never delivered the head, as for a HEAD request or a 204, so
    // it happens here. A refusal by on_head still fails the call.
    if (!transfer.head_delivered && !transfer.deliver_head()) return fail(std::move(*transfer.handler_error));
    return std::move(transfer.head);
}

// Leaves on_head unset and takes the head from stream's result. If stream fails, the part of the
// body already gathered is discarded.
Result<Response> Client::send(const Request& request, std::stop_token stop) const {
    Response response;
    const std::uint64_t cap = options_.max_buffered_body;
    StreamHandlers handlers;
    handlers.on_chunk = [&](std::string_view chunk) -> VoidResult {
        // Tested before appending, so the body never grows past the cap; with a cap of 100, 90
        // bytes plus 10 pass and 90 plus 20 fail. The bytes are counted after libcurl's decoding,
        // which bounds a small compressed answer that unpacks to a huge one.
        if (response.body.size() + chunk.size() > cap) {
            return fail(AppError::http(
                fmt::format("{}: response body exceeds the limit of {} bytes", url_for_display(request.url), cap)));
        }
        response.body.append(chunk);
        return {};
    };
    auto head = stream(request, handlers, stop);
    if (!head) return fail(std::move(head.error()));
    response.head = std::move(*head);
    return response;
}

// The views point at string literals and stay valid for the whole program. The empty result for an
// unlisted status is what tells deliver_head to keep the server's phrase.
std::string_view canonical_reason(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        default: return "";
    }
}

}  // namespace murmo::platform::http
