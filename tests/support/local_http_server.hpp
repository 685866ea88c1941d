#pragma once
// A real HTTP server on 127.0.0.1 with an ephemeral port, for tests that talk to fake
// services. Add routes through server() (or ->), then start(); the destructor stops it.
//
//   murmo::test::LocalHttpServer server;
//   server->Get("/hello", [](const httplib::Request&, httplib::Response& res) {
//       res.set_content("hi", "text/plain");
//   });
//   server.start();
//   auto url = server.url("/hello");

#include <httplib.h>

#include <string>
#include <string_view>
#include <thread>

namespace murmo::test {

class LocalHttpServer {
public:
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    httplib::Server& server() { return server_; }
    httplib::Server* operator->() { return &server_; }

    // Binds to a free port on 127.0.0.1 and serves on a thread of its own until stop().
    void start();
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    std::string url(std::string_view path) const { return base_url() + std::string(path); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
};

}  // namespace murmo::test
