/*
 * Both open calls take the mutex and share one helper, which logs the call and then answers with
 * the failure set for that kind of call, if there is one.
 */
#include "platform/opener/fake_opener.hpp"

namespace murmo::platform::opener {

// The caller must already hold mutex_, which cannot be locked twice. A call that fails is recorded
// too.
VoidResult FakeOpener::record(bool open_command, const std::string& url, const std::optional<int>& failure) {
    calls_.push_back({open_command, url});
    if (failure) return fail(AppError::io_errno(*failure));
    return {};
}

VoidResult FakeOpener::open_in_default_browser(const std::string& url) {
    std::lock_guard lock(mutex_);
    return record(false, url, browser_failure_);
}

VoidResult FakeOpener::open_with_open_command(const std::string& url) {
    std::lock_guard lock(mutex_);
    return record(true, url, command_failure_);
}

// Stays in force for later browser calls; the open command keeps its own setting.
void FakeOpener::fail_browser_call(int error_number) {
    std::lock_guard lock(mutex_);
    browser_failure_ = error_number;
}

void FakeOpener::fail_open_command(int error_number) {
    std::lock_guard lock(mutex_);
    command_failure_ = error_number;
}

std::vector<FakeOpener::Call> FakeOpener::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace murmo::platform::opener
