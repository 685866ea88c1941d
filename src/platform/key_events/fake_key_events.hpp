#pragma once
// Key sources that write down what they would send, for tests.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/key_events/key_events.hpp"

namespace murmo::platform::key_events {

// What the fake sources of one test sent, in order: "press Control", "click V",
// "release Control", "type héllo", and "drop" when a source is discarded.
class KeyLog {
public:
    void add(std::string entry);
    std::vector<std::string> entries() const;
    // The operation with this number (from 0, counting every press, release, click and
    // type) fails with the text.
    void fail_at(std::size_t operation, std::string error);
    std::optional<std::string> failure_for_next();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
    std::size_t operations_ = 0;
    std::optional<std::pair<std::size_t, std::string>> failure_;
};

class FakeKeySource : public KeySource {
public:
    explicit FakeKeySource(std::shared_ptr<KeyLog> log) : log_(std::move(log)) {}
    ~FakeKeySource() override;
    std::expected<void, std::string> press(Key key) override;
    std::expected<void, std::string> release(Key key) override;
    std::expected<void, std::string> click(Key key) override;
    std::expected<void, std::string> type_text(std::string_view text) override;

private:
    std::expected<void, std::string> record(std::string entry);
    std::shared_ptr<KeyLog> log_;
    std::vector<Key> held_;
};

// A factory whose sources share the log; with `creation_error`, creating one fails.
KeySourceFactory fake_factory(std::shared_ptr<KeyLog> log, std::optional<std::string> creation_error = std::nullopt);

}  // namespace murmo::platform::key_events
