#include "permissions/commands.hpp"

#include <fmt/format.h>

#include <exception>

#include "base/logging.hpp"
#include "runtime/runtime.hpp"

namespace murmo::permissions {

using framework::CommandContext;
using framework::CommandError;
using framework::CommandOutcome;
using platform::permissions::PrivacyPanel;

CommandOutcome request_platform_permissions(CommandContext& context, PermissionGate& gate,
                                            const std::function<Json()>& collect_status) {
    auto checks = runtime::run_blocking([&gate] {
        gate.ensure_accessibility_for_injection();
        return gate.ensure_microphone_for_recording();
    });
    std::expected<void, std::string> microphone;
    try {
        microphone = checks.get();
    } catch (const std::exception& failure) {
        return std::unexpected(CommandError(fmt::format("permission request failed: {}", failure.what())));
    }
    if (!microphone) return std::unexpected(CommandError(microphone.error()));
    context.app().emit("app:status", collect_status());
    return Json(nullptr);
}

CommandOutcome open_privacy_settings(CommandContext& context, platform::permissions::SettingsOpener& opener) {
    auto name = context.args().string("panel");
    if (!name) return std::unexpected(name.error());
    PrivacyPanel panel;
    if (*name == "accessibility") {
        panel = PrivacyPanel::Accessibility;
    } else if (*name == "microphone") {
        panel = PrivacyPanel::Microphone;
    } else {
        return std::unexpected(CommandError(fmt::format("unknown privacy panel: {}", *name)));
    }

    std::expected<int, std::string> opened;
    try {
        opened = runtime::run_blocking([&opener, panel] { return opener.open(panel); }).get();
    } catch (const std::exception& failure) {
        opened = std::unexpected(std::string(failure.what()));
    }
    if (!opened) return std::unexpected(CommandError(fmt::format("failed to open system settings: {}", opened.error())));
    // The front end only needs to know the settings were asked for; a settings program
    // that complains is worth a line in the log, not a failure.
    if (*opened != 0) {
        log::warn("murmo_lib::permissions", "System settings program exited with status {}", *opened);
    }
    return Json(nullptr);
}

}  // namespace murmo::permissions
