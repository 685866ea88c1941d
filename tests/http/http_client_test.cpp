#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/http/client.hpp"
#include "support/cut_reply.hpp"
#include "support/local_http_server.hpp"

namespace murmo::platform::http {
namespace {

using namespace std::chrono_literals;

// Answers every connection with the same bytes, written as they are (the other test server
// only writes heads it considers well formed), then hangs up.
class RawReplyServer {
public:
    explicit RawReplyServer(std::string reply) : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~RawReplyServer() {
        thread_ = {};  // stops and joins
        if (listener_ >= 0) ::close(listener_);
    }
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // The request head, read as far as it comes within a bounded wait.
            std::string request;
            char buffer[4096];
            pollfd reading{connection, POLLIN, 0};
            while (request.find("\r\n\r\n") == std::string::npos && ::poll(&reading, 1, 5000) > 0) {
                ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            (void)!::send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    std::jthread thread_;
};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_->Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Answer", "42");
            res.set_content("hello world", "application/octet-stream");
        });
        server_->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("nope", "text/plain");
        });
        server_->Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        server_->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + " " + req.get_header_value("X-Token") + " " + req.body, "text/plain");
        });
        // One megabyte in 4 KiB pieces, without a declared length.
        server_->Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= (1u << 20)) {
                    sink.done();
                    return true;
                }
                std::string piece(4096, static_cast<char>('a' + (offset / 4096) % 26));
                return sink.write(piece.data(), piece.size());
            });
        });
        // One piece, then silence until the test ends.
        server_->Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) return sink.write("first", 5);
                for (int i = 0; i < 500 && !release_.load(); ++i) std::this_thread::sleep_for(10ms);
                sink.done();
                return true;
            });
        });
        server_->Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100000, 'z'), "text/plain");
        });
        // Heads that promise 100 bytes: /held/<status> sends none and falls silent until the
        // gate opens, /cut/<status> sends "partial" and hangs up.
        server_->Get(R"(/held/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            test::serve_cut_reply(res, std::stoi(req.matches[1]), "text/plain", 100, "", [this] { gate_.wait(); });
        });
        // A redirect without a target is not followed: its head is the answer, and is held
        // like the ones above. With a second, real target it is followed.
        server_->Get("/held/nowhere", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Location", "");
            test::serve_cut_reply(res, 302, "text/plain", 100, "", [this] { gate_.wait(); });
        });
        server_->Get("/second-location", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "");
            res.set_header("Location", "/hello");
        });
        server_->Get(R"(/cut/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            test::serve_cut_reply(res, std::stoi(req.matches[1]), "text/plain", 100, "partial", {});
        });
        server_.start();
    }
    void TearDown() override {
        release_ = true;
        gate_.open();
        server_.stop();
    }

    test::LocalHttpServer server_;
    std::atomic<bool> release_{false};
    test::ReplyGate gate_;
};

TEST_F(HttpClientTest, BufferedGetReturnsStatusHeadersAndBody) {
    Client client;
    auto response = client.send(Request::get(server_.url("/hello")));
    ASSERT_TRUE(response) << response.error().to_string();
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->head.status_text(), "200 OK");
    EXPECT_EQ(response->head.header("x-answer"), "42");
    EXPECT_EQ(response->head.content_length, 11u);
    EXPECT_EQ(response->body, "hello world");
}

TEST_F(HttpClientTest, ErrorStatusIsAResponseNotAFailure) {
    Client client;
    auto response = client.send(Request::get(server_.url("/missing")));
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->head.is_success());
    EXPECT_EQ(response->head.status_text(), "404 Not Found");
    EXPECT_EQ(response->body, "nope");
}

TEST_F(HttpClientTest, FollowsRedirectsAndReportsTheFinalHead) {
    Client client;
    auto response = client.send(Request::get(server_.url("/old")));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->body, "hello world");
}

TEST_F(HttpClientTest, PostsBodyAndHeaders) {
    Client client;
    Request request = Request::get(server_.url("/echo"));
    request.method = "POST";
    request.headers = {{"X-Token", "t1"}, {"Content-Type", "text/plain"}};
    request.body = "payload";
    auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().to_string();
    EXPECT_EQ(response->body, "POST t1 payload");
}

TEST_F(HttpClientTest, HeadersWithLineBreaksOrNulAreRefusedBeforeSending) {
    std::atomic<int> received{0};
    server_->Post("/count", [&](const httplib::Request&, httplib::Response& res) {
        ++received;
        res.set_content("ok", "text/plain");
    });
    const std::vector<Header> bad = {
        {"Authorization", "Bearer K\r\nX-Injected: yes"},
        {"Authorization", "Bearer K\nX-Injected: yes"},
        {"Authorization", "Bearer K\rX"},
        {"Authorization", std::string("Bearer K\0tail", 13)},
        {"X-Injected: yes\r\nX-Token", "t"},
    };
    Client client;
    for (const auto& header : bad) {
        Request request = Request::get(server_.url("/count"));
        request.method = "POST";
        request.headers = {{"Content-Type", "text/plain"}, header};
        auto response = client.send(request);
        ASSERT_FALSE(response) << header.second;
        EXPECT_EQ(response.error().kind(), ErrorKind::Http);
        EXPECT_TRUE(response.error().detail().starts_with("invalid value for request header ")) << response.error().detail();
        EXPECT_EQ(response.error().detail().find("Bearer"), std::string::npos) << "the value stays out of the text";
    }
    EXPECT_EQ(received.load(), 0);

    // Tabs and text beyond ASCII pass as they are.
    Request fine = Request::get(server_.url("/echo"));
    fine.method = "POST";
    fine.headers = {{"X-Token", "a\tb"}};
    EXPECT_EQ(client.send(fine).value().body, "POST a\tb ");
}

TEST_F(HttpClientTest, AddressesAndMethodsHoldingANulAreRefusedBeforeSending) {
    std::atomic<int> received{0};
    server_->Get("/count", [&](const httplib::Request&, httplib::Response& res) {
        ++received;
        res.set_content("ok", "text/plain");
    });
    server_->Delete("/count", [&](const httplib::Request&, httplib::Response& res) {
        ++received;
        res.set_content("ok", "text/plain");
    });
    const std::string nul(1, '\0');
    const std::string base = server_.url("/count");
    struct Case {
        std::string url, method, error;
    };
    const std::string bad_url = "Invalid request URL: contains a NUL character; nothing was sent";
    const std::string bad_method = "Invalid request method: contains a NUL character; nothing was sent";
    const std::vector<Case> cases = {
        {base + nul + "/elsewhere", "GET", bad_url},
        {nul + base, "GET", bad_url},
        {base + nul, "GET", bad_url},
        {base, "DELETE" + nul + "X", bad_method},
        {base, nul + "DELETE", bad_method},
        {base, "DELETE" + nul, bad_method},
    };
    Client client;
    for (const auto& c : cases) {
        Request request = Request::get(c.url);
        request.method = c.method;
        auto response = client.send(request);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error(), AppError::http(c.error));
    }
    EXPECT_EQ(received.load(), 0);
}

TEST_F(HttpClientTest, StreamsTheBodyInChunksAfterTheHead) {
    Client client;
    std::string body;
    int heads = 0;
    int chunks = 0;
    auto head = client.stream(Request::get(server_.url("/chunked")),
                              {.on_head = [&](const ResponseHead& h) -> VoidResult {
                                   ++heads;
                                   EXPECT_EQ(h.status, 200);
                                   EXPECT_FALSE(h.content_length.has_value());
                                   EXPECT_TRUE(body.empty());
                                   return {};
                               },
                               .on_chunk = [&](std::string_view chunk) -> VoidResult {
                                   ++chunks;
                                   body.append(chunk);
                                   return {};
                               }});
    ASSERT_TRUE(head) << head.error().to_string();
    EXPECT_EQ(heads, 1);
    EXPECT_GT(chunks, 1);
    ASSERT_EQ(body.size(), 1u << 20);
    EXPECT_EQ(body[0], 'a');
    EXPECT_EQ(body[4096], 'b');
}

TEST_F(HttpClientTest, HandlerErrorsEndTheTransferUnchanged) {
    Client client;
    int chunks = 0;
    auto head = client.stream(Request::get(server_.url("/chunked")),
                              {.on_head = {}, .on_chunk = [&](std::string_view) -> VoidResult {
                                   ++chunks;
                                   return fail(AppError::stt("disk full"));
                               }});
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), AppError::stt("disk full"));
    EXPECT_EQ(chunks, 1);

    auto refused = client.stream(Request::get(server_.url("/hello")),
                                 {.on_head = [](const ResponseHead&) -> VoidResult { return fail(AppError::stt("no")); },
                                  .on_chunk = {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::stt("no"));
}

TEST_F(HttpClientTest, TheFinalHeadArrivesBeforeAnyBodyIsAwaited) {
    // Each of these answers holds its body back until the test ends: a client that waited
    // for the body before handing over the head would end with the server's hang-up instead
    // of the handler's refusal.
    struct Case {
        std::string path;
        long status;
    };
    const std::vector<Case> cases = {
        {"/held/404", 404}, {"/held/500", 500}, {"/held/200", 200}, {"/held/nowhere", 302}};
    for (const auto& [path, status] : cases) {
        SCOPED_TRACE(path);
        std::vector<ResponseHead> heads;
        Client client;
        auto refused = client.stream(Request::get(server_.url(path)),
                                     {.on_head = [&](const ResponseHead& head) -> VoidResult {
                                          heads.push_back(head);
                                          return fail(AppError::stt("not wanted"));
                                      },
                                      .on_chunk = {}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), AppError::stt("not wanted"));
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_EQ(heads[0].status, status);
        EXPECT_EQ(heads[0].content_length, 100u);
    }

    // Interim heads are not the answer: a redirect's head is passed over for the final one.
    for (const auto* path : {"/old", "/second-location"}) {
        SCOPED_TRACE(path);
        std::vector<long> statuses;
        std::string body;
        auto redirected = Client().stream(Request::get(server_.url(path)),
                                          {.on_head = [&](const ResponseHead& head) -> VoidResult {
                                               statuses.push_back(head.status);
                                               return {};
                                           },
                                           .on_chunk = [&](std::string_view chunk) -> VoidResult {
                                               body.append(chunk);
                                               return {};
                                           }});
        ASSERT_TRUE(redirected) << redirected.error().to_string();
        EXPECT_EQ(statuses, std::vector<long>{200});
        EXPECT_EQ(body, "hello world");
    }
}

TEST_F(HttpClientTest, AFoldedHeaderLineOfWhiteSpaceAloneDoesNotEndTheHead) {
    // A continuation line that holds only white space reaches the header callback on its
    // own; the head goes on after it.
    struct Case {
        std::string reply;
        long status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 404 Not Found\r\nX-A: a\r\n \r\nContent-Length: 4\r\nX-B: b\r\n\r\nnope", 404, "nope"},
        // Here the redirect's target comes after the fold: it is followed, not handed over.
        {"HTTP/1.1 302 Found\r\nX-A: a\r\n\t\r\nLocation: " + server_.url("/hello") +
             "\r\nContent-Length: 0\r\n\r\n",
         200, "hello world"},
    };
    for (const auto& [reply, status, body] : cases) {
        SCOPED_TRACE(status);
        RawReplyServer raw(reply);
        auto response = Client().send(Request::get(raw.url("/folded")));
        ASSERT_TRUE(response) << response.error().to_string();
        EXPECT_EQ(response->head.status, status);
        EXPECT_EQ(response->head.content_length, body.size());
        EXPECT_EQ(response->body, body);
    }
}

TEST_F(HttpClientTest, ABodyThatBreaksAfterTheHeadLeavesTheHeadToTheCaller) {
    ClientOptions options;
    options.idle_timeout = 1000ms;
    Client client(options);
    struct Case {
        std::string path;
        long status;
        std::string body_error;  // the start of it
    };
    const std::vector<Case> cases = {
        {"/cut/502", 502, server_.url("/cut/502") + ": transfer closed"},
        {"/cut/200", 200, server_.url("/cut/200") + ": transfer closed"},
        {"/held/503", 503, server_.url("/held/503") + ": no data received for 1 s"},
    };
    for (const auto& [path, status, body_error] : cases) {
        SCOPED_TRACE(path);
        auto reply = client.send_keeping_head(Request::get(server_.url(path)));
        ASSERT_TRUE(reply) << reply.error().to_string();
        EXPECT_EQ(reply->head.status, status);
        ASSERT_FALSE(reply->body);
        EXPECT_EQ(reply->body.error().kind(), ErrorKind::Http);
        EXPECT_TRUE(reply->body.error().detail().starts_with(body_error)) << reply->body.error().detail();
        // The plain send fails as a whole.
        auto whole = client.send(Request::get(server_.url(path)));
        ASSERT_FALSE(whole);
        EXPECT_TRUE(whole.error().detail().starts_with(body_error)) << whole.error().detail();
    }
    auto complete = client.send_keeping_head(Request::get(server_.url("/missing")));
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->head.status_text(), "404 Not Found");
    EXPECT_EQ(complete->body, "nope");
}

TEST_F(HttpClientTest, BufferedBodyIsCapped) {
    ClientOptions options;
    options.max_buffered_body = 1000;
    Client client(options);
    auto response = client.send(Request::get(server_.url("/chunked")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), ErrorKind::Http);
    EXPECT_NE(response.error().detail().find("exceeds the limit of 1000 bytes"), std::string::npos);
}

TEST_F(HttpClientTest, StopTokenCancelsAWaitingStream) {
    Client client;
    std::stop_source stop;
    auto started = std::chrono::steady_clock::now();
    auto head = client.stream(Request::get(server_.url("/stall")),
                              {.on_head = {}, .on_chunk = [&](std::string_view) -> VoidResult {
                                   stop.request_stop();
                                   return {};
                               }},
                              stop.get_token());
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), AppError::http("request cancelled"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(HttpClientTest, IdleTimeoutEndsAStalledStream) {
    ClientOptions options;
    options.idle_timeout = 500ms;
    Client client(options);
    auto head = client.stream(Request::get(server_.url("/stall")), {});
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), AppError::http(server_.url("/stall") + ": no data received for 500 ms"));
}

TEST_F(HttpClientTest, CompressedBodiesAreDecodedAndHaveNoDeclaredLength) {
    Client client;
    auto response = client.send(Request::get(server_.url("/text")));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, std::string(100000, 'z'));
    if (response->head.header("content-encoding")) {
        EXPECT_FALSE(response->head.content_length.has_value());
    }
}

TEST(HttpClientErrors, ConnectionFailureNamesTheAddressWithoutCredentialsOrQuery) {
    // Bind and close to find a port nobody listens on.
    test::LocalHttpServer server;
    server.start();
    const auto port = std::to_string(server.port());
    server.stop();
    ClientOptions options;
    options.connect_timeout = 2000ms;
    Client client(options);
    for (const std::string& url : {"http://127.0.0.1:" + port + "/x?token=secret",
                                  "http://me:secret@127.0.0.1:" + port + "/x",
                                  "http://secret@127.0.0.1:" + port + "/x#secret"}) {
        auto response = client.send(Request::get(url));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind(), ErrorKind::Http);
        EXPECT_TRUE(response.error().detail().starts_with("http://127.0.0.1:" + port + "/x: ")) << response.error().detail();
        EXPECT_EQ(response.error().detail().find("secret"), std::string::npos) << response.error().detail();
        EXPECT_TRUE(response.error().to_string().starts_with("HTTP error: "));
    }
}

TEST(HttpClientErrors, OnlyHttpSchemesAreAllowed) {
    Client client;
    auto response = client.send(Request::get("file:///etc/hostname"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), ErrorKind::Http);
}

}  // namespace
}  // namespace murmo::platform::http
