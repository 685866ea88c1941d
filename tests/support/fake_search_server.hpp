#pragma once
// A fake of the maker's web search and fetch endpoints (POST /v1/search, POST /v1/fetch)
// on 127.0.0.1. Each path answers with the scripted status and body and records the
// requests it received.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/cut_reply.hpp"
#include "support/local_http_server.hpp"

namespace murmo::test {

struct SearchRequest {
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string body;
};

class FakeSearchServer {
public:
    FakeSearchServer();
    ~FakeSearchServer();
    FakeSearchServer(const FakeSearchServer&) = delete;
    FakeSearchServer& operator=(const FakeSearchServer&) = delete;

    void reply(const std::string& path, int status, std::string body);
    // A head with `status` that promises `declared_length` bytes, then only `sent`; the
    // connection is then dropped at once, or (`hold`) only when the server ends or a minute
    // has passed.
    void reply_cut(const std::string& path, int status, std::size_t declared_length, std::string sent, bool hold);
    // No head at all until the server ends (or a minute passes).
    void never_answer(const std::string& path);
    std::vector<SearchRequest> requests() const;
    // The origin to put into MURMO_BACKEND_URL.
    std::string base_url() const { return server_.base_url(); }

private:
    struct Scripted {
        int status = 200;
        std::string body;
        std::optional<std::size_t> declared_length;  // set: the body stops short
        bool hold = false;                           // silence before the connection drops
        bool silent = false;
    };
    void handle(const httplib::Request& request, httplib::Response& response);

    mutable std::mutex mutex_;
    Scripted search_{200, R"({"results":[]})", std::nullopt, false, false};
    Scripted fetch_{200, R"({"content":""})", std::nullopt, false, false};
    std::vector<SearchRequest> requests_;
    ReplyGate ending_;
    LocalHttpServer server_;
};

}  // namespace murmo::test
