#pragma once
// An elastic thread pool. Command handlers and background tasks block on I/O, so a fixed
// pool could starve; this one keeps a few idle threads and grows while every thread is busy.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace murmo::runtime {

class ElasticPool {
public:
    ElasticPool(std::string name, std::size_t keep_alive_threads, std::size_t max_threads);
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    void submit(std::function<void()> job);
    // Waits until no job is queued or running (for tests and orderly shutdown).
    void wait_idle();

private:
    void worker_loop();

    std::string name_;
    std::size_t keep_alive_;
    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable idle_;
    std::condition_variable threads_gone_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_threads_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

}  // namespace murmo::runtime
