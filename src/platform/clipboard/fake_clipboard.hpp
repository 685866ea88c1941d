#pragma once
// A clipboard in memory for tests and the harness without a display.

#include <condition_variable>
#include <mutex>

#include "platform/clipboard/clipboard.hpp"

namespace murmo::platform::clipboard {

class FakeClipboard : public Clipboard {
public:
    std::expected<std::optional<std::string>, std::string> read_text() override;
    std::expected<void, std::string> write_text(const std::string& text) override;
    std::expected<Snapshot, std::string> snapshot() override;
    std::expected<void, std::string> restore(const Snapshot& snapshot) override;
    bool is_secret() override;
    std::uint64_t text_fetches() override;
    bool wait_text_fetch(std::uint64_t seen, std::chrono::milliseconds limit) override;
    void hand_over() override {}

    // What another program put on the clipboard.
    void set_content(Snapshot content);
    Snapshot content() const;
    // Another program fetches the text (as a paste does).
    std::optional<std::string> fetch_text();
    // Makes writes fail with the text (nullopt: they succeed again).
    void fail_writes(std::optional<std::string> error);
    void fail_reads(bool fail);
    // Every change of the content, oldest first.
    std::vector<Snapshot> history() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable fetched_;
    Snapshot content_;
    std::uint64_t fetches_ = 0;
    std::optional<std::string> write_error_;
    bool fail_reads_ = false;
    std::vector<Snapshot> history_;
};

}  // namespace murmo::platform::clipboard
