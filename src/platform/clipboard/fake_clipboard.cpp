/*
 * Keeps the clipboard's content, a fetch counter and switchable failures in memory under one
 * mutex. Writes go through restore(), which also records them in the history, while set_content()
 * plays the other program and leaves the history alone. fetch_text() raises the counter that
 * wait_text_fetch() waits on.
 */
#include "platform/clipboard/fake_clipboard.hpp"

#include <algorithm>

namespace murmo::platform::clipboard {

std::expected<std::optional<std::string>, std::string> FakeClipboard::read_text() {
    std::lock_guard lock(mutex_);
    if (fail_reads_) return std::unexpected(std::string("the clipboard did not answer in time"));
    return content_.text();
}

std::expected<void, std::string> FakeClipboard::write_text(const std::string& text) {
    // Takes no lock here: restore() locks the same mutex, which is not recursive.
    return restore(text_snapshot(text));
}

std::expected<Snapshot, std::string> FakeClipboard::snapshot() {
    std::lock_guard lock(mutex_);
    if (fail_reads_) return std::unexpected(std::string("the clipboard did not answer in time"));
    return content_;
}

std::expected<void, std::string> FakeClipboard::restore(const Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    // Tested before the write error, so restoring an empty snapshot succeeds even while writes are
    // set to fail.
    if (snapshot.empty()) return {};
    if (write_error_) return std::unexpected(*write_error_);
    content_ = snapshot;
    history_.push_back(snapshot);
    return {};
}

bool FakeClipboard::is_secret() {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(content_.targets, [](const TargetData& target) {
        return target.target == kSecretHintTarget && target.bytes == "secret";
    });
}

std::uint64_t FakeClipboard::text_fetches() {
    std::lock_guard lock(mutex_);
    return fetches_;
}

bool FakeClipboard::wait_text_fetch(std::uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // A fetch that came before the wait counts too: with seen 2 and a count of 3 this returns true
    // at once.
    return fetched_.wait_for(lock, limit, [&] { return fetches_ > seen; });
}

void FakeClipboard::set_content(Snapshot content) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
}

Snapshot FakeClipboard::content() const {
    std::lock_guard lock(mutex_);
    return content_;
}

std::optional<std::string> FakeClipboard::fetch_text() {
    std::lock_guard lock(mutex_);
    // Counts even when the content has no text form, and ignores fail_reads().
    ++fetches_;
    fetched_.notify_all();
    return content_.text();
}

void FakeClipboard::fail_writes(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
}

void FakeClipboard::fail_reads(bool fail) {
    std::lock_guard lock(mutex_);
    fail_reads_ = fail;
}

std::vector<Snapshot> FakeClipboard::history() const {
    std::lock_guard lock(mutex_);
    return history_;
}

}  // namespace murmo::platform::clipboard
