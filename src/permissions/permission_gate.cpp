#include "permissions/permission_gate.hpp"

#include <thread>

#include "base/logging.hpp"
#include "platform/permissions/linux_permissions.hpp"
#include "runtime/runtime.hpp"

namespace murmo::permissions {

namespace {

constexpr std::string_view kLogTarget = "murmo_lib::permissions";
constexpr auto kAnswerDeadline = std::chrono::seconds(120);
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kSettleAfterGrant = std::chrono::milliseconds(200);

class SystemWaitClock : public WaitClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

std::expected<void, std::string> refusal(MicrophoneStatus status) {
    switch (status) {
        case MicrophoneStatus::Authorized: return {};
        case MicrophoneStatus::Denied: return std::unexpected("microphone permission denied");
        case MicrophoneStatus::Restricted: return std::unexpected("microphone permission restricted");
        case MicrophoneStatus::NotDetermined: return std::unexpected("microphone permission prompt timed out");
    }
    return {};
}

}  // namespace

std::shared_ptr<WaitClock> system_wait_clock() { return std::make_shared<SystemWaitClock>(); }

PermissionGate::PermissionGate(std::shared_ptr<platform::permissions::PermissionPlatform> platform,
                               std::shared_ptr<WaitClock> clock)
    : platform_(std::move(platform)), clock_(std::move(clock)) {}

MicrophoneStatus PermissionGate::microphone_status() {
    return to_microphone_status(platform_->microphone_authorization());
}

std::expected<void, std::string> PermissionGate::ensure_microphone_for_recording() {
    MicrophoneStatus status = microphone_status();
    if (status != MicrophoneStatus::NotDetermined) return refusal(status);

    signals_->mic_access_result.store(255, std::memory_order_release);
    // The request is queued for the main thread and not waited for there.
    runtime::run_on_main([platform = platform_, signals = signals_] {
        platform->request_microphone_access([signals](bool granted) {
            signals->mic_access_result.store(granted ? 1 : 0, std::memory_order_release);
            if (granted) {
                log::info(kLogTarget, "Microphone permission: granted");
            } else {
                log::warn(kLogTarget, "Microphone permission: user denied");
            }
        });
    });

    const auto deadline = clock_->now() + kAnswerDeadline;
    while (clock_->now() < deadline) {
        switch (signals_->mic_access_result.load(std::memory_order_acquire)) {
            case 0:
                log::warn(kLogTarget, "Microphone permission: user denied");
                return std::unexpected("microphone permission denied");
            case 1:
                log::info(kLogTarget, "Microphone permission: granted");
                clock_->sleep(kSettleAfterGrant);
                return {};
            default: clock_->sleep(kPollInterval);
        }
    }
    // The user may have changed the setting elsewhere meanwhile.
    return refusal(microphone_status());
}

void PermissionGate::ensure_accessibility_for_injection() {
    if (platform_->accessibility_trusted()) {
        log::info(kLogTarget, "Accessibility permission: trusted");
        return;
    }
    if (signals_->ax_prompt_requested.exchange(true)) {
        log::debug(kLogTarget, "Accessibility prompt already requested this session");
        return;
    }
    log::info(kLogTarget, "Accessibility permission: not trusted \u2014 triggering system prompt");
    platform_->prompt_accessibility();
}

PermissionGate& process_permission_gate() {
    static PermissionGate gate(std::make_shared<platform::permissions::LinuxPermissionPlatform>(),
                               system_wait_clock());
    return gate;
}

MicrophoneStatus microphone_status() { return process_permission_gate().microphone_status(); }

std::expected<void, std::string> ensure_microphone_for_recording() {
    return process_permission_gate().ensure_microphone_for_recording();
}

void ensure_accessibility_for_injection() { process_permission_gate().ensure_accessibility_for_injection(); }

}  // namespace murmo::permissions
