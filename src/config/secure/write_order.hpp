#pragma once
// The one order in which secrets are written and removed.
//
// A keychain call may wait for the user (an unlock prompt), so whoever changes a secret asks
// for it at one moment and reaches the keychain later. Every such change takes a turn when it
// is asked for: the turns run one after another in the order they were taken, so the change
// asked for last is the one the keychain keeps, however long the earlier ones wait.
//
// Take a turn without waiting (under the settings lock, say), then run it without any lock
// held: a turn's work must not wait for anything that waits for a later turn.

#include <chrono>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "error/app_error.hpp"

namespace murmo::config::secure {

class WriteTurn {
public:
    // How long a turn waits for the ones before it. Each of those is bounded by the keychain's
    // own limits; this only keeps a turn from waiting for ever should one of them never end.
    static constexpr std::chrono::minutes kLongestWait{5};

    // A place behind every turn taken so far.
    static WriteTurn take();

    WriteTurn() = default;
    WriteTurn(WriteTurn&& other) noexcept : number_(std::exchange(other.number_, 0)) {}
    WriteTurn& operator=(WriteTurn&& other) noexcept;
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;
    // A turn given up without running passes on, so later turns never wait for it.
    ~WriteTurn() { finish(); }

    bool taken() const { return number_ != 0; }

    // Waits until every earlier turn is over, runs the work and ends the turn. The work answers
    // a Result; when the earlier turns take longer than kLongestWait it does not run, and the
    // answer is that failure.
    template <class Work>
    auto run(Work&& work) -> std::invoke_result_t<Work> {
        if (auto waited = wait(); !waited) {
            finish();
            return fail(waited.error());
        }
        auto outcome = std::forward<Work>(work)();
        finish();
        return outcome;
    }

private:
    explicit WriteTurn(std::uint64_t number) : number_(number) {}
    VoidResult wait() const;
    void finish();

    std::uint64_t number_ = 0;  // 0: no turn (never taken, moved from, or over)
};

}  // namespace murmo::config::secure
