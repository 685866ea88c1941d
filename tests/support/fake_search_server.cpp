#include "support/fake_search_server.hpp"

namespace murmo::test {

FakeSearchServer::FakeSearchServer() {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server_->Post("/v1/search", handler);
    server_->Post("/v1/fetch", handler);
    server_.start();
}

void FakeSearchServer::reply(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    (path == "/v1/search" ? search_ : fetch_) = {status, std::move(body)};
}

std::vector<SearchRequest> FakeSearchServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeSearchServer::handle(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    requests_.push_back({request.path, request.get_header_value("Authorization"),
                         request.get_header_value("Content-Type"), request.body});
    const auto& scripted = request.path == "/v1/search" ? search_ : fetch_;
    response.status = scripted.status;
    response.set_content(scripted.body, "application/json");
}

}  // namespace murmo::test
