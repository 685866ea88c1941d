/*
 * Gives the program a main loop with no display: jobs queued by post() run one at a time on the
 * thread that called run(), until exit() has set a code. One mutex guards the queue, the exit
 * code, the window map, the event list and the tray, so other threads may post and observe while
 * the loop runs. Windows and the tray are shared objects, so a lookup here sees what the program
 * did to them.
 */
#include "framework/headless/headless_backend.hpp"

#include "runtime/runtime.hpp"

namespace murmo::framework::headless {

HeadlessBackend::HeadlessBackend() = default;

int HeadlessBackend::run(App&, std::function<void()> on_ready) {
    runtime::mark_main_thread();
    runtime::set_main_poster([this](std::function<void()> job) { post(std::move(job)); });
    on_ready();
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return exit_code_.has_value() || !jobs_.empty(); });
        // The queue is drained before leaving: with three jobs waiting when exit(0) comes, all
        // three still run.
        if (jobs_.empty() && exit_code_) break;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // A job may itself call post() or exit(), which lock this same non-recursive mutex.
        lock.unlock();
        job();
        lock.lock();
    }
    runtime::set_main_poster(nullptr);
    return *exit_code_;
}

void HeadlessBackend::exit(int code) {
    std::lock_guard lock(mutex_);
    // The first code wins: exit(2) followed by exit(0) makes run() return 2.
    if (!exit_code_) exit_code_ = code;
    wake_.notify_all();
}

void HeadlessBackend::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    wake_.notify_all();
}

WindowResult<std::shared_ptr<Window>> HeadlessBackend::create_window(App&, const WindowConfig& config) {
    auto window = std::make_shared<HeadlessWindow>(config);
    std::lock_guard lock(mutex_);
    windows_.insert_or_assign(config.label, window);
    return window;
}

void HeadlessBackend::deliver_event(const std::optional<std::string>& label, const std::string& event,
                                    const Payload& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({label, event, payload.value(), payload.dump()});
}

std::shared_ptr<Tray> HeadlessBackend::tray(App&, const std::string& icon_path) {
    std::lock_guard lock(mutex_);
    if (!tray_) {
        tray_ = std::make_shared<FakeTray>();
        tray_icon_path_ = icon_path;
    }
    return tray_;
}

std::vector<DeliveredEvent> HeadlessBackend::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::shared_ptr<HeadlessWindow> HeadlessBackend::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
}

std::string HeadlessBackend::tray_icon_path() const {
    std::lock_guard lock(mutex_);
    return tray_icon_path_;
}

}  // namespace murmo::framework::headless
