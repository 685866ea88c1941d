#pragma once
// A fake of the maker's sync endpoints (POST /v1/data/upload, PUT /v1/profile/sync) on
// 127.0.0.1. Each path answers with its scripted status and body, optionally after a
// stall, and every request is recorded with its Authorization header and body.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/local_http_server.hpp"

namespace murmo::test {

struct BackendRequest {
    std::string method;
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string body;
};

class FakeBackend {
public:
    static constexpr const char* kUploadPath = "/v1/data/upload";
    static constexpr const char* kProfilePath = "/v1/profile/sync";

    FakeBackend();
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    // How the path answers from now on (by default 200 with {"accepted":0} or {}).
    void reply(const std::string& path, int status, std::string body);
    // Requests to the path wait this long (or until the backend goes) before answering.
    void stall(const std::string& path, std::chrono::milliseconds delay);

    std::vector<BackendRequest> requests() const;
    std::vector<BackendRequest> requests_to(const std::string& path) const;
    // The origin to use as a base URL or in MURMO_BACKEND_URL.
    std::string base_url() const { return server_.base_url(); }

private:
    struct Scripted {
        int status = 200;
        std::string body;
        std::chrono::milliseconds stall{0};
    };
    Scripted& scripted_for(const std::string& path) { return path == kUploadPath ? upload_ : profile_; }
    void handle(const httplib::Request& request, httplib::Response& response);

    mutable std::mutex mutex_;
    std::condition_variable closing_cv_;
    bool closing_ = false;
    Scripted upload_{200, R"({"accepted":0})"};
    Scripted profile_{200, "{}"};
    std::vector<BackendRequest> requests_;
    LocalHttpServer server_;
};

}  // namespace murmo::test
