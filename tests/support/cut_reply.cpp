/*
 * Serves replies that end before their declared length, and provides a gate on which a thread can
 * wait until another opens it.
 */
#include "support/cut_reply.hpp"

#include <algorithm>
#include <memory>

namespace murmo::test {

void serve_cut_reply(httplib::Response& response, int status, const std::string& content_type,
                     std::size_t declared_length, std::string sent, std::function<void()> hold) {
    response.status = status;
    // The provider runs after this function has returned, so it shares ownership of the text and
    // the hook.
    auto bytes = std::make_shared<std::string>(std::move(sent));
    auto wait = std::make_shared<std::function<void()>>(std::move(hold));
    // Declares at least one byte more than is sent: 10 bytes declared as 10 become 11, so the
    // reply still ends short.
    response.set_content_provider(std::max(declared_length, bytes->size() + 1), content_type,
                                  [bytes, wait](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset < bytes->size()) {
                                          return sink.write(bytes->data() + offset, bytes->size() - offset);
                                      }
                                      if (*wait) (*wait)();
                                      return false;  // drops the connection short of the declared length
                                  });
}

void ReplyGate::open() {
    {
        std::lock_guard lock(mutex_);
        opened_ = true;
    }
    opened_changed_.notify_all();
}

void ReplyGate::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The flag makes a wait after open() return at once and ignores spurious wakeups.
    opened_changed_.wait_for(lock, limit, [&] { return opened_; });
}

}  // namespace murmo::test
