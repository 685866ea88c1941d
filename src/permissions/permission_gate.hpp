#pragma once
// The two checks run before recording and injecting: accessibility (which never fails,
// and asks the system at most once per process) and the microphone (which asks the user
// when the answer is not known yet and waits up to two minutes for it).

#include <atomic>
#include <expected>
#include <memory>
#include <string>

#include "permissions/microphone_status.hpp"
#include "permissions/wait_clock.hpp"
#include "platform/permissions/permission_platform.hpp"

namespace murmo::permissions {

class PermissionGate {
public:
    PermissionGate(std::shared_ptr<platform::permissions::PermissionPlatform> platform,
                   std::shared_ptr<WaitClock> clock);

    MicrophoneStatus microphone_status();
    // Blocks up to 120.2 s; run it on the blocking pool, never on the main thread.
    // Fails with "microphone permission denied", "… restricted" or "… prompt timed out".
    std::expected<void, std::string> ensure_microphone_for_recording();
    // Never blocks and never fails: a missing grant shows up in the status report.
    void ensure_accessibility_for_injection();

    platform::permissions::PermissionPlatform& platform() { return *platform_; }

private:
    // Shared with the requests queued on the main thread and their completions, which may
    // run after a waiter gave up.
    struct Signals {
        // 255: no answer yet; 1: granted; 0: denied. Stored with release, loaded with acquire.
        std::atomic<std::uint8_t> mic_access_result{255};
        std::atomic<bool> ax_prompt_requested{false};
    };

    std::shared_ptr<platform::permissions::PermissionPlatform> platform_;
    std::shared_ptr<WaitClock> clock_;
    std::shared_ptr<Signals> signals_ = std::make_shared<Signals>();
};

// The process's gate, on the system's permission layer and clock.
PermissionGate& process_permission_gate();

// The process gate's checks, for the callers that run them (dictation start, status).
MicrophoneStatus microphone_status();
std::expected<void, std::string> ensure_microphone_for_recording();
void ensure_accessibility_for_injection();

}  // namespace murmo::permissions
