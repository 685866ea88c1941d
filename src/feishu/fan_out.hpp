#pragma once
// Runs one blocking job per item on the blocking pool, at most `width` at a time, and hands
// each result to the caller in the order the jobs finish. A job that throws counts as a
// failed task (its result is none). The caller's thread starts the jobs and waits; no thread
// sits idle waiting for a permit.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"

namespace murmo::feishu {

template <class Item, class R>
class FanOut {
public:
    using Work = std::function<R(const Item&)>;
    using Take = std::function<void(const Item&, std::optional<R>)>;

    // Returns once every result has been taken, or early when `stop` is requested; jobs
    // still running then finish on their own and their results are dropped.
    static void run(const std::vector<Item>& items, std::size_t width, Work work, const Take& take,
                    std::stop_token stop = {}) {
        auto finished = std::make_shared<Finished>();
        auto shared_work = std::make_shared<Work>(std::move(work));
        std::size_t started = 0;
        std::size_t taken = 0;
        auto start_next = [&] {
            const std::size_t index = started++;
            runtime::spawn_blocking([finished, shared_work, index, item = items[index]] {
                std::optional<R> result;
                try {
                    result.emplace((*shared_work)(item));
                } catch (...) {
                    result.reset();
                }
                finished->push(index, std::move(result));
            });
        };
        while (started < items.size() && started < width) start_next();
        while (taken < items.size()) {
            auto done = finished->pop(stop);
            if (!done) return;
            ++taken;
            if (started < items.size()) start_next();
            take(items[done->first], std::move(done->second));
        }
    }

private:
    struct Finished {
        std::mutex mutex;
        std::condition_variable_any ready;
        std::deque<std::pair<std::size_t, std::optional<R>>> results;

        void push(std::size_t index, std::optional<R> result) {
            {
                std::lock_guard lock(mutex);
                results.emplace_back(index, std::move(result));
            }
            ready.notify_all();
        }

        std::optional<std::pair<std::size_t, std::optional<R>>> pop(std::stop_token stop) {
            std::unique_lock lock(mutex);
            if (!ready.wait(lock, stop, [&] { return !results.empty(); })) return std::nullopt;
            auto front = std::move(results.front());
            results.pop_front();
            return front;
        }
    };
};

// Waits for a blocking job unless `stop` is requested first (the job then runs on and its
// result is dropped). A job that threw rethrows here.
template <class T>
std::optional<T> await_unless_stopped(std::future<T>& job, std::stop_token stop) {
    while (job.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stop.stop_requested()) return std::nullopt;
    }
    if (stop.stop_requested()) return std::nullopt;
    return job.get();
}

}  // namespace murmo::feishu
