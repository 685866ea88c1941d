#include "support/local_http_server.hpp"

#include <chrono>
#include <stdexcept>

namespace murmo::test {

LocalHttpServer::LocalHttpServer() = default;

LocalHttpServer::~LocalHttpServer() { stop(); }

void LocalHttpServer::start() {
    if (thread_.joinable()) return;
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ < 0) throw std::runtime_error("local HTTP server: cannot bind to 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The server's stop() does nothing before its accept loop runs, and the loop would then
    // serve for ever: a test that ends at once must not stop it too early. A loaded machine
    // may start the thread late, so the bound is generous.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!server_.is_running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("local HTTP server: the accept loop did not start within 60 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void LocalHttpServer::stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
}

std::string LocalHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace murmo::test
