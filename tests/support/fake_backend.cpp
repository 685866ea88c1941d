/*
 * Answers two sync routes through one handler that records the request, picks the script for its
 * path and may stall before replying. Tests change scripts and read records from other threads, so
 * both are kept under mutex_.
 */
#include "support/fake_backend.hpp"

namespace murmo::test {

FakeBackend::FakeBackend() {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server_->Post(kUploadPath, handler);
    server_->Put(kProfilePath, handler);
    server_.start();
}

// Sets closing_ before stopping the server, so stalled handlers wake at once instead of sitting
// out their delay.
FakeBackend::~FakeBackend() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    closing_cv_.notify_all();
    server_.stop();
}

void FakeBackend::reply(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    auto& scripted = scripted_for(path);
    scripted.status = status;
    scripted.body = std::move(body);
}

void FakeBackend::stall(const std::string& path, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    scripted_for(path).stall = delay;
}

std::vector<BackendRequest> FakeBackend::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<BackendRequest> FakeBackend::requests_to(const std::string& path) const {
    std::vector<BackendRequest> matching;
    for (auto& request : requests()) {
        if (request.path == path) matching.push_back(std::move(request));
    }
    return matching;
}

void FakeBackend::handle(const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    // Recorded before the stall, so a test can see a request that is still waiting for its answer.
    requests_.push_back({request.method, request.path, request.get_header_value("Authorization"),
                         request.get_header_value("Content-Type"), request.body});
    // A copy, because wait_for releases mutex_ and reply() may change the script meanwhile; this
    // request keeps the answer it arrived to.
    const Scripted scripted = scripted_for(request.path);
    if (scripted.stall.count() > 0) closing_cv_.wait_for(lock, scripted.stall, [this] { return closing_; });
    response.status = scripted.status;
    response.set_content(scripted.body, "application/json");
}

}  // namespace murmo::test
