#pragma once
// The permission commands. Both are asynchronous commands: their waits (the microphone
// answer, the settings program) run on the blocking pool and never on the main thread.

#include <functional>

#include "framework/command_context.hpp"
#include "permissions/permission_gate.hpp"

namespace murmo::permissions {

// Runs the accessibility check and then the microphone check; on success emits the status
// report that `collect_status` builds as `app:status` and answers null.
framework::CommandOutcome request_platform_permissions(framework::CommandContext& context, PermissionGate& gate,
                                                       const std::function<Json()>& collect_status);

// Argument `panel`: "accessibility" or "microphone" (exactly).
framework::CommandOutcome open_privacy_settings(framework::CommandContext& context,
                                                platform::permissions::SettingsOpener& opener);

}  // namespace murmo::permissions
