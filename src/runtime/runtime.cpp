/*
 * Puts jobs on two process-wide pools and gives callers ways to stop, await or delay them. An
 * abortable task gets a token from a fresh stop source whose handle goes back to the caller; an
 * awaitable one also shares a completion record that is marked when the job ends. Main-thread work
 * goes through the installed poster, or runs on the calling thread while there is none.
 */
#include "runtime/runtime.hpp"

#include <condition_variable>
#include <memory>
#include <new>
#include <mutex>
#include <thread>

#include "runtime/never_destroyed.hpp"
#include "runtime/pool.hpp"

namespace murmo::runtime {

namespace {

// The pools live until the process ends and are never destroyed: a job still blocked at
// exit must not make the exit wait for it.
ElasticPool& worker_pool() {
    // Idle threads beyond 4 end after lingering; at most 256 exist at once.
    static NeverDestroyed<ElasticPool> pool("murmo-worker", 4, 256);
    return pool.get();
}

ElasticPool& blocking_pool() {
    static NeverDestroyed<ElasticPool> pool("murmo-blocking", 1, 512);
    return pool.get();
}

std::mutex main_mutex;
MainPoster main_poster;
// Until it is set it equals no running thread's id, so is_main_thread gives false.
std::thread::id main_thread_id;

}  // namespace

void spawn(std::function<void()> job) { worker_pool().submit(std::move(job)); }

void spawn_blocking(std::function<void()> job) { blocking_pool().submit(std::move(job)); }

AbortHandle spawn_task(std::function<void(std::stop_token)> job) {
    AbortHandle handle{std::stop_source{}};
    spawn([job = std::move(job), token = handle.token()] { job(token); });
    return handle;
}

AbortHandle spawn_blocking_task(std::function<void(std::stop_token)> job) {
    AbortHandle handle{std::stop_source{}};
    spawn_blocking([job = std::move(job), token = handle.token()] { job(token); });
    return handle;
}

struct TaskHandle::Completion {
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;

    void finish() {
        {
            // The flag changes under the mutex, so a waiter cannot miss the notification between
            // its check and its sleep.
            std::lock_guard lock(mutex);
            finished = true;
        }
        ended.notify_all();
    }
};

namespace {

// Wraps the job so that its completion is marked however it ends.
std::function<void()> awaitable_job(std::function<void(std::stop_token)> job, std::stop_token token,
                                    std::shared_ptr<TaskHandle::Completion> done) {
    return [job = std::move(job), token = std::move(token), done = std::move(done)] {
        struct MarkDone {
            TaskHandle::Completion& done;
            // Runs when the job returns, before the pool drops the closure, so a waiter may go on
            // while the job's captures still exist.
            ~MarkDone() { done.finish(); }
        } mark{*done};
        job(token);
    };
}

}  // namespace

bool TaskHandle::is_finished() const {
    if (!done_) return true;
    std::lock_guard lock(done_->mutex);
    return done_->finished;
}

bool TaskHandle::wait_for(std::chrono::milliseconds limit) const {
    if (!done_) return true;
    std::unique_lock lock(done_->mutex);
    return done_->ended.wait_for(lock, limit, [this] { return done_->finished; });
}

TaskHandle spawn_awaitable(std::function<void(std::stop_token)> job) {
    AbortHandle abort{std::stop_source{}};
    auto done = std::make_shared<TaskHandle::Completion>();
    spawn(awaitable_job(std::move(job), abort.token(), done));
    return TaskHandle(std::move(abort), std::move(done));
}

TaskHandle spawn_blocking_awaitable(std::function<void(std::stop_token)> job) {
    AbortHandle abort{std::stop_source{}};
    auto done = std::make_shared<TaskHandle::Completion>();
    spawn_blocking(awaitable_job(std::move(job), abort.token(), done));
    return TaskHandle(std::move(abort), std::move(done));
}

bool sleep_for(std::stop_token token, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // The predicate is never true, so the wait ends on the timeout or a stop and returns false
    // either way; the token tells the two apart.
    return !cv.wait_for(lock, token, duration, [] { return false; }) && !token.stop_requested();
}

AbortHandle call_after(std::chrono::milliseconds delay, std::function<void()> job) {
    return spawn_task([delay, job = std::move(job)](std::stop_token token) {
        // The delay occupies a worker thread, and an abort after it no longer reaches the job.
        if (sleep_for(token, delay)) job();
    });
}

void set_main_poster(MainPoster poster) {
    std::lock_guard lock(main_mutex);
    main_poster = std::move(poster);
}

void mark_main_thread() {
    std::lock_guard lock(main_mutex);
    main_thread_id = std::this_thread::get_id();
}

bool is_main_thread() {
    std::lock_guard lock(main_mutex);
    return main_thread_id == std::this_thread::get_id();
}

void run_on_main(std::function<void()> job) {
    MainPoster poster;
    {
        std::lock_guard lock(main_mutex);
        // Copied out so that the lock is free during the call: the poster or the job may ask
        // is_main_thread, which takes the same mutex.
        poster = main_poster;
    }
    if (poster) {
        poster(std::move(job));
    } else {
        // No event loop yet (early start-up, tools): the caller's thread stands in.
        job();
    }
}

void wait_idle() {
    // Workers go first, so blocking work submitted by their jobs is already queued when the second
    // wait begins.
    worker_pool().wait_idle();
    blocking_pool().wait_idle();
}

}  // namespace murmo::runtime
