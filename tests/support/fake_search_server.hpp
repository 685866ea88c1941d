#pragma once
// A fake of the maker's web search and fetch endpoints (POST /v1/search, POST /v1/fetch)
// on 127.0.0.1. Each path answers with the scripted status and body and records the
// requests it received.

#include <mutex>
#include <string>
#include <vector>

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

    void reply(const std::string& path, int status, std::string body);
    std::vector<SearchRequest> requests() const;
    // The origin to put into MURMO_BACKEND_URL.
    std::string base_url() const { return server_.base_url(); }

private:
    struct Scripted {
        int status = 200;
        std::string body;
    };
    void handle(const httplib::Request& request, httplib::Response& response);

    mutable std::mutex mutex_;
    Scripted search_{200, R"({"results":[]})"};
    Scripted fetch_{200, R"({"content":""})"};
    std::vector<SearchRequest> requests_;
    LocalHttpServer server_;
};

}  // namespace murmo::test
