#include "status/status.hpp"

#include <mutex>

#include "permissions/permission_gate.hpp"
#include "state/app_state.hpp"

namespace murmo::status {

namespace {

std::mutex probe_mutex;
GrantProbe installed_probe;

AppStatusCheck make_check(std::string id, std::string label, bool ok) {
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

void set_grant_probe(GrantProbe probe) {
    std::lock_guard lock(probe_mutex);
    installed_probe = std::move(probe);
}

AppStatus collect_status() {
    GrantProbe probe;
    {
        std::lock_guard lock(probe_mutex);
        probe = installed_probe;
    }
    bool microphone = probe.microphone_authorized
                          ? probe.microphone_authorized()
                          : permissions::microphone_status() == permissions::MicrophoneStatus::Authorized;
    bool accessibility = probe.accessibility_trusted ? probe.accessibility_trusted()
                                                     : permissions::process_permission_gate().platform().accessibility_trusted();
    return build_status(microphone, accessibility);
}

Json to_json(const AppStatus& status) { return Json::parse(to_compact_json(status)); }

std::string to_compact_json(const AppStatus& status) {
    // Written by hand to keep the key order of the record.
    std::string text = "{\"checks\":[";
    for (std::size_t i = 0; i < status.checks.size(); ++i) {
        const auto& check = status.checks[i];
        if (i > 0) text += ',';
        text += "{\"id\":" + Json(check.id).dump() + ",\"label\":" + Json(check.label).dump(-1, ' ', false) +
                ",\"ok\":" + (check.ok ? "true" : "false");
        if (check.settings_panel) text += ",\"settingsPanel\":" + Json(*check.settings_panel).dump();
        text += '}';
    }
    text += "],\"ready\":";
    text += status.ready ? "true" : "false";
    text += '}';
    return text;
}

void emit_status(framework::App& app) { app.emit("app:status", to_json(collect_status())); }

framework::CommandOutcome get_app_status(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    return to_json(collect_status());
}

}  // namespace murmo::status
