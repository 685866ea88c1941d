/*
 * Runs the WebSocket client against real servers on the loopback address, with and without TLS,
 * and checks what the server receives, the exact error texts and that a stuck peer delays a call
 * only up to its bound. Tests connect through open_url, which reports URL errors and connection
 * errors in the same result. EchoServer stores the handshake under its mutex before it answers the
 * first message, so a test must complete a round trip before it reads those fields.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "platform/websocket/client.hpp"
#include "support/test_certs.hpp"
#include "support/test_env.hpp"
#include "support/ws_test_server.hpp"

namespace murmo::platform::websocket {
namespace {

using namespace std::chrono_literals;
using test::WsServerSession;
using test::WsTestServer;

// Trusts a test CA in place of the system store for the test's lifetime: OpenSSL's default
// verify paths follow SSL_CERT_FILE.
class TrustedCa {
public:
    // The variables are set before this body writes the file, so construct the object before
    // opening the connection that should trust the CA.
    explicit TrustedCa(const std::string& ca_pem) { test::write_file(dir_.path() / "ca.pem", ca_pem); }

private:
    // Declared first because both variables below take their value from its path; it is also
    // destroyed last, after they are gone.
    test::TempDir dir_;
    test::ScopedEnv cert_file_{"SSL_CERT_FILE", (dir_.path() / "ca.pem").string()};
    // Without this, certificates in the system's default folder could still verify. OpenSSL looks
    // up certificates in a folder by hashed file names, so ca.pem is found only through
    // SSL_CERT_FILE.
    test::ScopedEnv cert_dir_{"SSL_CERT_DIR", dir_.path().string()};
};

// Headers are set after build_request, in a fixed order that PlainConnectionSendsHeadersAndEchoes
// compares with what arrives.
Result<std::unique_ptr<Connection>> open_url(const std::string& url, ConnectLimits limits = {}) {
    auto request = build_request(url);
    if (!request) return fail(request.error());
    request->headers = {{"X-First", "1"}, {"X-Second", "2"}};
    return Connection::open(*request, limits);
}

// One echo round trip: once it is back, the server has recorded the connection.
void round_trip(Connection& connection) {
    std::uint8_t byte = 42;
    // A failed ASSERT leaves only this helper, so the calling test goes on and still fails at the
    // end.
    ASSERT_TRUE(connection.send_binary({&byte, 1}, std::chrono::seconds(5)));
    ASSERT_EQ(connection.read(std::chrono::seconds(5)).kind, MessageKind::Binary);
}

// Answers every binary message with the same bytes and records what it saw.
struct EchoServer {
    // The handler reaches these fields through `this`, so they are declared before the server:
    // they exist before it can run, and the server is destroyed before them.
    std::mutex mutex;
    std::string server_name;
    std::vector<test::WsHeader> headers;
    WsTestServer server;

    explicit EchoServer(test::WsServerOptions options = {})
        : server(
              [this](WsServerSession& session) {
                  {
                      // The lock is let go before the echo loop. Held for the whole session, it
                      // would block a test that reads the fields while its connection is still
                      // open.
                      std::lock_guard lock(mutex);
                      server_name = session.tls_server_name();
                      headers = session.request_headers();
                  }
                  while (auto message = session.read()) session.write_binary(message->data);
              },
              std::move(options)) {}
};

TEST(WsConnectionTest, PlainConnectionSendsHeadersAndEchoes) {
    EchoServer echo(test::WsServerOptions::with_response_headers({{"X-Tt-Logid", "abc"}}));
    auto connection = open_url(echo.server.url("/echo"));
    ASSERT_TRUE(connection.has_value()) << connection.error().detail();
    EXPECT_EQ((*connection)->response_header("X-Tt-Logid"), "abc");
    EXPECT_FALSE((*connection)->response_header("X-Missing"));
    // The explicit length keeps the leading zero byte, where a C string would end. The 0xff byte
    // is not valid in UTF-8, so the payload passes only as binary data.
    std::string payload("\x00\x01binary\xff", 9);
    ASSERT_TRUE((*connection)->send_binary({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, 1s));
    Message reply = (*connection)->read(5s);
    EXPECT_EQ(reply.kind, MessageKind::Binary);
    EXPECT_EQ(reply.data, payload);
    EXPECT_TRUE((*connection)->close(2s));

    // The echo above came after the server recorded the handshake.
    std::lock_guard lock(echo.mutex);
    std::vector<std::string> ours;
    // The handshake also carries the protocol's own headers, so only names starting with X- are
    // compared, with their order and letter case.
    for (const auto& h : echo.headers) {
        if (h.name.starts_with("X-")) ours.push_back(h.name + "=" + h.value);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"X-First=1", "X-Second=2"}));
}

TEST(WsConnectionTest, TlsVerifiesChainHostAndSendsSni) {
    // The certificate covers both the name and the address, so the by_ip and by_name connections
    // below differ only in SNI.
    auto certs = test::make_test_certificates({"localhost"}, {"127.0.0.1"});
    auto other = test::make_test_certificates({"other.example"}, {});
    EchoServer good(test::WsServerOptions::with_tls(certs.server_cert_pem, certs.server_key_pem));
    EchoServer wrong_host(test::WsServerOptions::with_tls(other.server_cert_pem, other.server_key_pem));
    std::string port = std::to_string(good.server.port());

    {
        // The system store does not know the test CA.
        auto untrusted = open_url(good.server.url());
        ASSERT_FALSE(untrusted.has_value());
        EXPECT_NE(untrusted.error().detail().find("certificate verify failed"), std::string::npos)
            << untrusted.error().detail();
    }
    {
        TrustedCa trust(certs.ca_pem);
        auto by_ip = open_url(good.server.url());
        ASSERT_TRUE(by_ip.has_value()) << by_ip.error().detail();
        // The client may finish its handshake before the server's handler has stored the name; the
        // echo proves that it has.
        round_trip(**by_ip);
        {
            // This lock needs its own block: the handler of the next connection takes the same
            // mutex before it echoes, so holding it would make that round trip time out.
            std::lock_guard lock(good.mutex);
            EXPECT_EQ(good.server_name, "");  // no SNI for an IP literal
        }
        auto by_name = open_url("wss://localhost:" + port + "/");
        ASSERT_TRUE(by_name.has_value()) << by_name.error().detail();
        round_trip(**by_name);
        std::lock_guard lock(good.mutex);
        EXPECT_EQ(good.server_name, "localhost");
    }
    {
        // A certificate from a trusted CA, but for another host.
        TrustedCa trust(other.ca_pem);
        // The chain verifies here, since the CA is trusted, so the failure can come only from the
        // host check: the certificate names other.example, the URL another host.
        auto mismatch = open_url(wrong_host.server.url());
        ASSERT_FALSE(mismatch.has_value());
        EXPECT_NE(mismatch.error().detail().find("mismatch"), std::string::npos) << mismatch.error().detail();
    }
}

TEST(WsConnectionTest, ASilentPeerCannotHoldTheCaller) {
    // A listener that never accepts: TCP connects, no handshake ever comes.
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The kernel completes TCP connects from the listen
    // queue, even without an accept.
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    std::string port = std::to_string(silent.local_endpoint().port());
    // With ws the client waits for the answer to its upgrade request, with wss already for the TLS
    // handshake; the same limit must cover both.
    for (const std::string scheme : {"ws", "wss"}) {
        auto started = std::chrono::steady_clock::now();
        // The two limits differ so that the error text shows which one ended the attempt. Together
        // they make 2.3 s, below the 3 s checked afterwards.
        auto connection = open_url(scheme + "://127.0.0.1:" + port + "/", {.connect = 2s, .handshake = 300ms});
        ASSERT_FALSE(connection.has_value());
        EXPECT_NE(connection.error().detail().find("handshake timed out after 300ms"), std::string::npos)
            << connection.error().detail();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }

    // A server that accepts and then says nothing.
    WsTestServer mute([](WsServerSession& session) {
        // Reading without answering keeps the session open until the client goes away.
        while (session.read()) {
        }
    });
    auto connection = open_url(mute.url());
    ASSERT_TRUE(connection.has_value());
    auto started = std::chrono::steady_clock::now();
    Message message = (*connection)->read(200ms);
    EXPECT_EQ(message.kind, MessageKind::Error);
    EXPECT_EQ(message.data, "no message within 200ms");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // The bound tore the connection down; nothing works on it any more.
    std::uint8_t byte = 0;
    EXPECT_FALSE((*connection)->send_binary({&byte, 1}, 1s));
}

TEST(WsConnectionTest, APeerThatStopsReadingCannotHoldASend) {
    // The handler never reads; it only waits for this flag, so the client's data piles up in the
    // socket buffers.
    std::atomic<bool> release{false};
    WsTestServer stalled([&](WsServerSession&) {
        while (!release) std::this_thread::sleep_for(10ms);
    });
    auto connection = open_url(stalled.url());
    ASSERT_TRUE(connection.has_value());
    std::vector<std::uint8_t> block(1 << 20, 0x5A);
    auto started = std::chrono::steady_clock::now();
    // Starts as a success, otherwise the loop would not run. Up to 200 blocks of 1 MiB are sent,
    // and the first failure stops the loop and is kept for the checks.
    VoidResult sent;
    // The socket buffers fill up after some megabytes; then a send must give up.
    for (int i = 0; i < 200 && sent; ++i) sent = (*connection)->send_binary(block, 300ms);
    // Set before the assertions, because a failing one leaves the test while the handler would
    // still be waiting.
    release = true;
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().detail(), "send timed out after 300ms");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(WsConnectionTest, RefusedAndUnsupported) {
    auto refused = open_url("ws://127.0.0.1:1/");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().detail(), "Connection refused");
    // The URL parses, and the scheme is refused before any connection is tried: otherwise port 1
    // would give "Connection refused" as above.
    auto scheme = open_url("https://127.0.0.1:1/");
    ASSERT_FALSE(scheme.has_value());
    EXPECT_EQ(scheme.error().detail(), "URL error: unsupported URL scheme: https");
}

}  // namespace
}  // namespace murmo::platform::websocket
