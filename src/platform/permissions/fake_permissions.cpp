/*
 * Answers permission queries with values set beforehand and keeps count of what was asked. A
 * microphone request is either answered at once from the preset answer or queued until
 * answer_pending delivers one. State is read and changed under a mutex, but completions run after
 * it is released, so they may call back into the object.
 */
#include "platform/permissions/fake_permissions.hpp"

namespace murmo::platform::permissions {

std::optional<std::int32_t> FakePermissionPlatform::microphone_authorization() {
    std::lock_guard lock(mutex_);
    return microphone_;
}

void FakePermissionPlatform::request_microphone_access(std::function<void(bool granted)> completion) {
    std::optional<bool> answer;
    {
        std::lock_guard lock(mutex_);
        ++requests_;
        answer = immediate_answer_;
        // Moved away only when there is no preset answer, so the call below never uses an emptied
        // completion.
        if (!answer) pending_.push_back(std::move(completion));
    }
    if (answer) completion(*answer);
}

bool FakePermissionPlatform::accessibility_trusted() {
    std::lock_guard lock(mutex_);
    return trusted_;
}

void FakePermissionPlatform::prompt_accessibility() {
    std::lock_guard lock(mutex_);
    ++prompts_;
}

void FakePermissionPlatform::set_microphone_authorization(std::optional<std::int32_t> value) {
    std::lock_guard lock(mutex_);
    microphone_ = value;
}

void FakePermissionPlatform::set_accessibility_trusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

// Affects later requests only: completions already queued still wait for answer_pending.
void FakePermissionPlatform::set_immediate_answer(std::optional<bool> granted) {
    std::lock_guard lock(mutex_);
    immediate_answer_ = granted;
}

// Leaves the reported authorization as it was; that is set separately.
void FakePermissionPlatform::answer_pending(bool granted) {
    std::vector<std::function<void(bool)>> pending;
    {
        std::lock_guard lock(mutex_);
        // Emptying the queue first means a completion runs once, and a request queued from inside
        // one waits for the next answer.
        pending.swap(pending_);
    }
    for (auto& completion : pending) completion(granted);
}

int FakePermissionPlatform::microphone_requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int FakePermissionPlatform::accessibility_prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

std::expected<int, std::string> FakeSettingsOpener::open(PrivacyPanel panel) {
    std::lock_guard lock(mutex_);
    // Recorded even when the result is an error.
    opened_.push_back(panel);
    return result_;
}

void FakeSettingsOpener::set_result(std::expected<int, std::string> result) {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
}

std::vector<PrivacyPanel> FakeSettingsOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace murmo::platform::permissions
