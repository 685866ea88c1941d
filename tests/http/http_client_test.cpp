#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/http/client.hpp"
#include "support/local_http_server.hpp"

namespace murmo::platform::http {
namespace {

using namespace std::chrono_literals;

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
        server_.start();
    }
    void TearDown() override {
        release_ = true;
        server_.stop();
    }

    test::LocalHttpServer server_;
    std::atomic<bool> release_{false};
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
