#pragma once
// Scriptable stand-ins for the permission layer: tests set what the system answers and
// when the user responds, and read back what was asked.

#include <mutex>
#include <vector>

#include "platform/permissions/permission_platform.hpp"

namespace murmo::platform::permissions {

class FakePermissionPlatform : public PermissionPlatform {
public:
    std::optional<std::int32_t> microphone_authorization() override;
    void request_microphone_access(std::function<void(bool granted)> completion) override;
    bool accessibility_trusted() override;
    void prompt_accessibility() override;

    void set_microphone_authorization(std::optional<std::int32_t> value);
    void set_accessibility_trusted(bool trusted);
    // The user's answer given at once to every request; nullopt leaves requests pending.
    void set_immediate_answer(std::optional<bool> granted);
    // Answers the pending requests as the user would.
    void answer_pending(bool granted);

    int microphone_requests() const;
    int accessibility_prompts() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::int32_t> microphone_ = kMicrophoneAuthorized;
    bool trusted_ = true;
    std::optional<bool> immediate_answer_;
    std::vector<std::function<void(bool)>> pending_;
    int requests_ = 0;
    int prompts_ = 0;
};

class FakeSettingsOpener : public SettingsOpener {
public:
    std::expected<int, std::string> open(PrivacyPanel panel) override;
    void set_result(std::expected<int, std::string> result);
    std::vector<PrivacyPanel> opened() const;

private:
    mutable std::mutex mutex_;
    std::expected<int, std::string> result_ = 0;
    std::vector<PrivacyPanel> opened_;
};

}  // namespace murmo::platform::permissions
