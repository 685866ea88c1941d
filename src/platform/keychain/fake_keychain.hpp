#pragma once
// An in-memory keychain for tests. It behaves like a real one (add refuses a duplicate,
// update and delete need an existing item) unless a status was scripted for the next call
// of an operation, which is then returned without touching the stored items. Every call is
// recorded.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/keychain/keychain.hpp"

namespace murmo::platform::keychain {

enum class Operation { CopyMatching, Add, Update, Remove };

struct RecordedCall {
    Operation operation;
    ItemQuery query;
    Interaction interaction;
};

class FakeKeychain : public Keychain {
public:
    ReadOutcome copy_matching(const ItemQuery& query, Interaction interaction) override;
    Status add(const ItemQuery& query, std::string_view data, Interaction interaction) override;
    Status update(const ItemQuery& query, std::string_view data, Interaction interaction) override;
    Status remove(const ItemQuery& query, Interaction interaction) override;

    // The next call of `operation` answers `code` (scripted answers are used in order).
    void script(Operation operation, Status code);
    // A successful read whose result carries no data at all.
    void script_read_without_data();

    void put_item(const ItemQuery& query, std::string data);
    std::optional<std::string> item(const ItemQuery& query) const;
    std::size_t item_count() const;

    std::vector<RecordedCall> calls() const;
    std::size_t count(Operation operation) const;
    void clear_calls();

    // Every call sleeps this long first, so that concurrent callers overlap.
    void set_call_delay(std::chrono::milliseconds delay);

    // While held, every call waits until released, as behind a prompt the user has not
    // answered yet; a call never waits longer than kLongestHold, so a test that forgets to
    // release does not hang.
    static constexpr std::chrono::seconds kLongestHold{30};
    void hold_calls();
    void release_calls();
    // How many calls wait now.
    std::size_t waiting_calls() const;

private:
    using Key = std::pair<std::string, std::string>;
    static Key key_of(const ItemQuery& query) { return {query.service, query.account}; }
    // Records the call; returns the scripted answer for it, if any. Caller holds mutex_.
    std::optional<Status> begin_call(Operation operation, const ItemQuery& query, Interaction interaction);
    void pause();

    mutable std::mutex mutex_;
    std::map<Key, std::string> items_;
    std::map<Operation, std::deque<Status>> scripted_;
    bool next_read_without_data_ = false;
    std::vector<RecordedCall> calls_;
    std::chrono::milliseconds delay_{0};
    bool held_ = false;
    std::size_t waiting_ = 0;
    std::condition_variable released_;
};

}  // namespace murmo::platform::keychain
