/*
 * Runs submitted jobs on detached threads that share one queue, with the queue and the counters
 * guarded by one mutex. Submitting wakes an idle worker or starts a new one; workers release the
 * lock while a job runs.
 */
#include "runtime/pool.hpp"

#include <pthread.h>
#include <thread>

namespace murmo::runtime {

namespace {
constexpr auto kIdleLinger = std::chrono::seconds(10);
}

ElasticPool::ElasticPool(std::string name, std::size_t keep_alive_threads, std::size_t max_threads)
    : name_(std::move(name)), keep_alive_(keep_alive_threads), max_threads_(max_threads) {}

ElasticPool::~ElasticPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
    threads_gone_.wait(lock, [&] { return threads_ == 0; });
}

void ElasticPool::submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Idle workers are weighed against the whole queue: with one idle and two jobs queued a thread
    // is added, unless the limit is reached.
    if (idle_threads_ >= queue_.size() || threads_ >= max_threads_) {
        work_ready_.notify_one();
        return;
    }
    ++threads_;
    std::thread([this] { worker_loop(); }).detach();
}

void ElasticPool::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void ElasticPool::worker_loop() {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    while (true) {
        if (queue_.empty()) {
            // A worker stops only on an empty queue, so destruction still runs the queued jobs.
            if (stopping_) break;
            ++idle_threads_;
            bool woke = work_ready_.wait_for(lock, kIdleLinger, [&] { return !queue_.empty() || stopping_; });
            --idle_threads_;
            if (!woke && threads_ > keep_alive_) break;
            continue;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        job();
        // Destroys the captures before the lock is taken again, so their destructors may submit.
        job = nullptr;
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
    --threads_;
    if (threads_ == 0) threads_gone_.notify_all();
}

}  // namespace murmo::runtime
