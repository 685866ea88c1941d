/*
 * Sends both routes through one handler, which records the request and copies the reply scripted
 * for its path under the mutex, then serves the copy with the lock released. A waiting reply
 * therefore does not block a test that scripts or reads requests meanwhile. A script is not used
 * up: it answers each later request on its path until it is replaced.
 */
#include "support/fake_search_server.hpp"

namespace murmo::test {

FakeSearchServer::FakeSearchServer() {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server_->Post("/v1/search", handler);
    server_->Post("/v1/fetch", handler);
    // Started only after both routes are registered, so no request can arrive before its handler
    // exists.
    server_.start();
}

FakeSearchServer::~FakeSearchServer() {
    // Held replies end first, or stopping the server would wait for them.
    ending_.open();
    server_.stop();
}

// Any path other than "/v1/search" sets the fetch reply. A fresh Scripted replaces the old one
// whole, so an earlier cut or silent setting does not linger.
void FakeSearchServer::reply(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    Scripted scripted;
    scripted.status = status;
    scripted.body = std::move(body);
    (path == "/v1/search" ? search_ : fetch_) = std::move(scripted);
}

void FakeSearchServer::reply_cut(const std::string& path, int status, std::size_t declared_length, std::string sent,
                                 bool hold) {
    std::lock_guard lock(mutex_);
    Scripted scripted;
    scripted.status = status;
    scripted.body = std::move(sent);
    scripted.declared_length = declared_length;
    scripted.hold = hold;
    (path == "/v1/search" ? search_ : fetch_) = std::move(scripted);
}

void FakeSearchServer::never_answer(const std::string& path) {
    std::lock_guard lock(mutex_);
    Scripted scripted;
    scripted.silent = true;
    (path == "/v1/search" ? search_ : fetch_) = std::move(scripted);
}

std::vector<SearchRequest> FakeSearchServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeSearchServer::handle(const httplib::Request& request, httplib::Response& response) {
    Scripted scripted;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the reply is chosen, so requests() also shows a request that is still
        // waiting for its answer.
        requests_.push_back({request.path, request.get_header_value("Authorization"),
                             request.get_header_value("Content-Type"), request.body});
        scripted = request.path == "/v1/search" ? search_ : fetch_;
    }
    if (scripted.silent) {
        ending_.wait();
        return;
    }
    if (scripted.declared_length) {
        serve_cut_reply(response, scripted.status, "application/json", *scripted.declared_length,
                        std::move(scripted.body), [this, hold = scripted.hold] {
                            // The hold flag is captured by value, so the callback does not depend
                            // on the local scripted.
                            if (hold) ending_.wait();
                        });
        return;
    }
    response.status = scripted.status;
    response.set_content(scripted.body, "application/json");
}

}  // namespace murmo::test
