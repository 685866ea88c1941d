/*
 * Turns key operations into text entries in a KeyLog that sources share through a shared_ptr. Each
 * operation goes through record, which asks the log whether this one must fail and appends an
 * entry only if not. Because the log also owns the operation counter, numbering runs on from one
 * source to the next.
 */
#include "platform/key_events/fake_key_events.hpp"

#include <algorithm>

namespace murmo::platform::key_events {

void KeyLog::add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

std::vector<std::string> KeyLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void KeyLog::fail_at(std::size_t operation, std::string error) {
    std::lock_guard lock(mutex_);
    failure_ = {operation, std::move(error)};
}

// The counter moves on even when the operation fails, so a planned failure strikes once: after
// fail_at(1, ...) the first operation passes, the second fails and the third passes.
std::optional<std::string> KeyLog::failure_for_next() {
    std::lock_guard lock(mutex_);
    auto number = operations_++;
    if (failure_ && failure_->first == number) return failure_->second;
    return std::nullopt;
}

// Goes straight to add, so these entries neither use up an operation number nor can be made to
// fail.
FakeKeySource::~FakeKeySource() {
    // Whatever is still held goes up when the source goes away.
    for (Key key : held_) log_->add("release " + std::string(to_string(key)));
    log_->add("drop");
}

std::expected<void, std::string> FakeKeySource::record(std::string entry) {
    if (auto failure = log_->failure_for_next()) return std::unexpected(*failure);
    log_->add(std::move(entry));
    return {};
}

std::expected<void, std::string> FakeKeySource::press(Key key) {
    auto done = record("press " + std::string(to_string(key)));
    if (done) held_.push_back(key);
    return done;
}

std::expected<void, std::string> FakeKeySource::release(Key key) {
    auto done = record("release " + std::string(to_string(key)));
    if (done) std::erase(held_, key);
    return done;
}

std::expected<void, std::string> FakeKeySource::click(Key key) { return record("click " + std::string(to_string(key))); }

std::expected<void, std::string> FakeKeySource::type_text(std::string_view text) {
    return record("type " + std::string(text));
}

KeySourceFactory fake_factory(std::shared_ptr<KeyLog> log, std::optional<std::string> creation_error) {
    return [log, creation_error]() -> std::expected<std::unique_ptr<KeySource>, std::string> {
        if (creation_error) return std::unexpected(*creation_error);
        return std::make_unique<FakeKeySource>(log);
    };
}

}  // namespace murmo::platform::key_events
