#pragma once
// A reply that promises more body than it sends, for tests of answers that stop short: the
// head declares `declared_length` bytes, `sent` follows at once, then the connection stays
// silent while `hold` runs (it returns when the test, or the server's end, lets it) and is
// dropped without the rest.
//
//   serve_cut_reply(response, 404, "text/plain", 100, "", [&] { gate.wait(); });

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace murmo::test {

void serve_cut_reply(httplib::Response& response, int status, const std::string& content_type,
                     std::size_t declared_length, std::string sent, std::function<void()> hold);

// Held replies wait here until opened (or the bound passes, so a test that forgets to open
// it still ends).
class ReplyGate {
public:
    void open();
    // Until opened, at most `limit`.
    void wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    std::mutex mutex_;
    std::condition_variable opened_changed_;
    bool opened_ = false;
};

}  // namespace murmo::test
