/*
 * Checks, without any network, how a URL is split into the parts of a connection request, which
 * URLs are turned down, and which bytes a header value may hold. The Host header is derived from
 * the finished request, so each URL case checks both steps together.
 */
#include <gtest/gtest.h>

#include "platform/websocket/request.hpp"

namespace murmo::platform::websocket {
namespace {

TEST(WsRequestTest, UrlsBecomeRequests) {
    struct Case {
        std::string url;
        std::string scheme, host, port, target, host_header;
    };
    // A missing port becomes 443 for wss and 80 for ws, and a missing path becomes "/". The Host
    // header names the port only if it is not the default: 8080 stays, 443 goes. Scheme and host
    // are lower-cased, user info and fragment are dropped, and percent escapes stay as written. An
    // IPv6 host loses its brackets, but the Host header puts them back: "::1" with port 9000 gives
    // "[::1]:9000".
    std::vector<Case> cases{
        {"wss://speech.example.com/api/v3/sauc/bigmodel_nostream", "wss", "speech.example.com", "443",
         "/api/v3/sauc/bigmodel_nostream", "speech.example.com"},
        {"ws://127.0.0.1:8080/v1/asr/volc?resource_id=a%20b", "ws", "127.0.0.1", "8080", "/v1/asr/volc?resource_id=a%20b",
         "127.0.0.1:8080"},
        {"WSS://Host.Example:443", "wss", "host.example", "443", "/", "host.example"},
        {"ws://[::1]:9000?x=1#fragment", "ws", "::1", "9000", "/?x=1", "[::1]:9000"},
        {"ws://user:pw@host/p", "ws", "host", "80", "/p", "host"},
        {"http://host/p", "http", "host", "80", "/p", "host"},  // refused later, when connecting
    };
    for (const auto& c : cases) {
        auto request = build_request(c.url);
        ASSERT_TRUE(request.has_value()) << c.url << ": " << request.error().detail();
        EXPECT_EQ(request->scheme, c.scheme) << c.url;
        EXPECT_EQ(request->host, c.host) << c.url;
        EXPECT_EQ(request->port, c.port) << c.url;
        EXPECT_EQ(request->target, c.target) << c.url;
        EXPECT_EQ(host_header(*request), c.host_header) << c.url;
    }
}

TEST(WsRequestTest, UnusableUrlsFail) {
    // Among these are a missing scheme or host, a port above 65535 or with a letter in it, an
    // unclosed bracket, a space or line feed, and a scheme that starts with a digit.
    for (const char* url : {"", "not a url", "/relative/path", "ws:///no-host", "ws://:80/", "ws://host:99999/",
                            "ws://host:8a/", "ws://[::1/", "ws://exa mple.com/", "ws://host/\npath", "1ws://host/"}) {
        auto request = build_request(url);
        EXPECT_FALSE(request.has_value()) << url;
    }
}

TEST(WsRequestTest, HeaderValueBytes) {
    EXPECT_TRUE(is_valid_header_value(""));
    EXPECT_TRUE(is_valid_header_value("Bearer abc.DEF-123_~+/="));
    EXPECT_TRUE(is_valid_header_value("tab\there"));
    EXPECT_TRUE(is_valid_header_value("应用"));  // bytes of 0x80 and more pass as they are
    // Tab is the one control character that passes. A line feed or carriage return would end the
    // header line and start another.
    for (const char* bad : {"line\nfeed", "carriage\rreturn", "nul\x01", "del\x7f"}) {
        EXPECT_FALSE(is_valid_header_value(bad)) << bad;
    }
    // The length is given because a C string would stop at the zero byte and leave the valid value
    // "nul".
    EXPECT_FALSE(is_valid_header_value(std::string("nul\0byte", 8)));

    // The stricter check also refuses bytes of 0x80 and more, which is_valid_header_value lets
    // through.
    EXPECT_TRUE(is_plain_ascii_header_value("log-id\t20261217"));
    EXPECT_FALSE(is_plain_ascii_header_value("日志"));
    EXPECT_FALSE(is_plain_ascii_header_value("a\x7f"));
}

}  // namespace
}  // namespace murmo::platform::websocket
