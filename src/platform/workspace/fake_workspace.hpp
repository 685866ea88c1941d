#pragma once
// A workspace in memory for tests: set what is in front; activations are written down.

#include <map>
#include <mutex>
#include <vector>

#include "platform/workspace/workspace.hpp"

namespace murmo::platform::workspace {

class FakeWorkspace : public Workspace {
public:
    std::int32_t frontmost_pid() override {
        std::lock_guard lock(mutex_);
        return frontmost_;
    }
    Activation activate(std::int32_t pid) override {
        std::lock_guard lock(mutex_);
        activations_.push_back(pid);
        if (!titles_.contains(pid)) return Activation::NotFound;
        if (follow_activation_) frontmost_ = pid;
        return Activation::Requested;
    }
    std::string frontmost_application_name() override {
        std::lock_guard lock(mutex_);
        return app_name_;
    }
    std::string window_title(std::int32_t pid) override {
        std::lock_guard lock(mutex_);
        auto found = titles_.find(pid);
        return found == titles_.end() ? std::string() : found->second;
    }

    // A process with a window (its title may be empty).
    void add_window(std::int32_t pid, std::string title) {
        std::lock_guard lock(mutex_);
        titles_[pid] = std::move(title);
    }
    void set_frontmost(std::int32_t pid, std::string app_name) {
        std::lock_guard lock(mutex_);
        frontmost_ = pid;
        app_name_ = std::move(app_name);
    }
    // Whether an activation makes the process the frontmost one.
    void set_follow_activation(bool follow) {
        std::lock_guard lock(mutex_);
        follow_activation_ = follow;
    }
    std::vector<std::int32_t> activations() const {
        std::lock_guard lock(mutex_);
        return activations_;
    }

private:
    mutable std::mutex mutex_;
    std::int32_t frontmost_ = 0;
    std::string app_name_;
    std::map<std::int32_t, std::string> titles_;
    std::vector<std::int32_t> activations_;
    bool follow_activation_ = true;
};

}  // namespace murmo::platform::workspace
