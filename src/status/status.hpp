#pragma once
// Whether a dictation may start: the microphone and accessibility grants, and for each one
// missing, the settings panel that fixes it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/command_context.hpp"
#include "framework/json.hpp"

namespace murmo::status {

struct AppStatusCheck {
    std::string id;
    std::string label;
    bool ok = false;
    std::optional<std::string> settings_panel;
};

struct AppStatus {
    std::vector<AppStatusCheck> checks;
    bool ready = false;
};

// `settingsPanel` only when present. The record's keys happen to be in name order, so the
// value's compact text is the record's compact form.
Json to_json(const AppStatus& status);

AppStatus build_status(bool microphone_authorized, bool accessibility_trusted);

// Reads the two grants without prompting and without blocking.
AppStatus collect_status();

struct GrantProbe {
    std::function<bool()> microphone_authorized;
    std::function<bool()> accessibility_trusted;
};
// Replaces how the grants are read (tests and the harness, which has no desktop); by
// default the process's permission layer answers.
void set_grant_probe(GrantProbe probe);

// Emits `app:status` to every window; a failure to emit is ignored.
void emit_status(framework::App& app);

framework::CommandOutcome get_app_status(framework::CommandContext& context);

}  // namespace murmo::status
