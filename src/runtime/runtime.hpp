#pragma once
// The asynchronous runtime every subsystem uses: a worker pool for command handlers and
// background tasks, a blocking pool for slow work, abortable tasks and the hand-off to the
// main thread (supplied by the framework backend that owns the main loop).

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <type_traits>

namespace murmo::runtime {

// Runs a job on the worker pool; nobody waits for it.
void spawn(std::function<void()> job);

// Runs slow work (recognition, saves, child processes) on the blocking pool.
void spawn_blocking(std::function<void()> job);

template <class F>
auto run_blocking(F&& work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto future = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return future;
}

// The handle of an abortable task. Abort requests a stop; the task sees it through its
// stop token and ends at its next check. Copies share the same task.
class AbortHandle {
public:
    AbortHandle() = default;
    explicit AbortHandle(std::stop_source source) : source_(std::move(source)) {}
    void abort() const {
        if (source_.stop_possible()) source_.request_stop();
    }
    bool is_aborted() const { return source_.stop_requested(); }
    std::stop_token token() const { return source_.get_token(); }

private:
    mutable std::stop_source source_{std::nostopstate};
};

// An owner that aborts its task when dropped.
class OwnedTask {
public:
    OwnedTask() = default;
    explicit OwnedTask(AbortHandle handle) : handle_(std::move(handle)) {}
    OwnedTask(OwnedTask&&) noexcept = default;
    OwnedTask& operator=(OwnedTask&& other) noexcept {
        if (this != &other) {
            handle_.abort();
            handle_ = std::move(other.handle_);
            other.handle_ = AbortHandle{};
        }
        return *this;
    }
    ~OwnedTask() { handle_.abort(); }
    const AbortHandle& handle() const { return handle_; }
    void abort() const { handle_.abort(); }

private:
    AbortHandle handle_;
};

// Starts an abortable task on the worker pool (or the blocking pool).
AbortHandle spawn_task(std::function<void(std::stop_token)> job);
AbortHandle spawn_blocking_task(std::function<void(std::stop_token)> job);

// The handle of an abortable task that can also be awaited for a limited time. Dropping it
// neither aborts nor waits: the task runs on. Copies share the same task; a handle made
// without a task counts as finished.
class TaskHandle {
public:
    TaskHandle() = default;

    void abort() const { abort_.abort(); }
    bool is_aborted() const { return abort_.is_aborted(); }
    bool is_finished() const;
    // Waits until the task has ended or the limit has passed; true when it has ended.
    bool wait_for(std::chrono::milliseconds limit) const;

    struct Completion;

private:
    friend TaskHandle spawn_awaitable(std::function<void(std::stop_token)> job);
    friend TaskHandle spawn_blocking_awaitable(std::function<void(std::stop_token)> job);
    TaskHandle(AbortHandle abort, std::shared_ptr<Completion> done) : abort_(std::move(abort)), done_(std::move(done)) {}

    AbortHandle abort_;
    std::shared_ptr<Completion> done_;
};

// Starts an abortable, awaitable task on the worker pool (or the blocking pool).
TaskHandle spawn_awaitable(std::function<void(std::stop_token)> job);
TaskHandle spawn_blocking_awaitable(std::function<void(std::stop_token)> job);

// Sleeps for the duration unless the token is stopped first; true when it slept fully.
bool sleep_for(std::stop_token token, std::chrono::milliseconds duration);

// Calls the job on the worker pool after the delay unless aborted before.
AbortHandle call_after(std::chrono::milliseconds delay, std::function<void()> job);

// --- The main thread -------------------------------------------------------------------
// The framework backend installs how work reaches the thread that runs its event loop.
using MainPoster = std::function<void(std::function<void()>)>;
void set_main_poster(MainPoster poster);
void mark_main_thread();
bool is_main_thread();

// Queues the job on the main thread; returns at once.
void run_on_main(std::function<void()> job);

// Runs the job on the main thread and waits for it (runs inline when already there).
template <class F>
auto run_on_main_sync(F&& work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (is_main_thread()) return work();
    std::packaged_task<R()> task(std::forward<F>(work));
    auto future = task.get_future();
    run_on_main([&task] { task(); });
    return future.get();
}

// Waits until both pools have nothing queued or running (tests, orderly shutdown).
void wait_idle();

}  // namespace murmo::runtime
