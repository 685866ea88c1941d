/*
 * Reads the microphone and accessibility grants and reports them as a status, both as a command's
 * reply and as an event. Both routes go through collect_status, which asks the installed probe or
 * the permission layer and lets build_status turn the two answers into checks. The probe is shared
 * by the whole process and guarded by a mutex.
 */
#include "status/status.hpp"

#include <mutex>

#include "permissions/permission_gate.hpp"
#include "state/app_state.hpp"

namespace murmo::status {

namespace {

std::mutex probe_mutex;
GrantProbe installed_probe;

AppStatusCheck make_check(std::string id, std::string label, bool ok) {
    // The id is copied here and moved only in the next step, because a missing grant uses the same
    // text as its panel: a refused "microphone" check gets the settings panel "microphone".
    AppStatusCheck check{id, std::move(label), ok, std::nullopt};
    if (!ok) check.settings_panel = std::move(id);
    return check;
}

}  // namespace

AppStatus build_status(bool microphone_authorized, bool accessibility_trusted) {
    AppStatus status;
    status.checks.push_back(make_check("microphone", "麦克风", microphone_authorized));
    status.checks.push_back(make_check("accessibility", "辅助功能", accessibility_trusted));
    status.ready = microphone_authorized && accessibility_trusted;
    return status;
}

// Passing an empty GrantProbe brings the permission layer back for both grants.
void set_grant_probe(GrantProbe probe) {
    std::lock_guard lock(probe_mutex);
    installed_probe = std::move(probe);
}

AppStatus collect_status() {
    GrantProbe probe;
    {
        // Only the copy is made under the lock. The probe's functions run after it is released, so
        // one that calls set_grant_probe does not deadlock.
        std::lock_guard lock(probe_mutex);
        probe = installed_probe;
    }
    // Each function is tested by itself: a probe that sets only the microphone still leaves
    // accessibility to the permission layer.
    bool microphone = probe.microphone_authorized
                          ? probe.microphone_authorized()
                          : permissions::microphone_status() == permissions::MicrophoneStatus::Authorized;
    bool accessibility = probe.accessibility_trusted ? probe.accessibility_trusted()
                                                     : permissions::process_permission_gate().platform().accessibility_trusted();
    return build_status(microphone, accessibility);
}

Json to_json(const AppStatus& status) {
    Json checks = Json::array();
    for (const auto& check : status.checks) {
        Json item{{"id", check.id}, {"label", check.label}, {"ok", check.ok}};
        if (check.settings_panel) item["settingsPanel"] = *check.settings_panel;
        checks.push_back(std::move(item));
    }
    return Json{{"checks", std::move(checks)}, {"ready", status.ready}};
}

void emit_status(framework::App& app) { app.emit("app:status", to_json(collect_status())); }

framework::CommandOutcome get_app_status(framework::CommandContext& context) {
    // The status does not depend on the state; the lookup only makes the command fail with the
    // state's error when there is none to be had.
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    return to_json(collect_status());
}

}  // namespace murmo::status
