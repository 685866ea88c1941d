#pragma once
// The polish command (one text polished on request of a window, always with the built-in
// prompt and the dictionary's hotwords) and the credential resolution of polish-mode
// requests, which the dictionary judge uses too.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/types/app_config.hpp"
#include "error/app_error.hpp"
#include "framework/command.hpp"
#include "framework/command_context.hpp"
#include "polish/client.hpp"
#include "polish/types.hpp"

namespace murmo::state {
struct AppState;
}

namespace murmo::polish {

struct PolishCredentials {
    std::string base_url;
    std::string model;
    std::string api_key;

    bool operator==(const PolishCredentials&) const = default;
};

// Reads the sign-in token from the keychain (synchronously, on the calling thread) and
// resolves the polish-mode endpoint; the failure is the error's display text.
std::expected<PolishCredentials, std::string> resolve_polish_credentials(const config::AppConfig& settings);
// The same with the token already read (proxy::read_access_token): a keychain read may wait
// for an unlock prompt, so it is made before the settings lock is taken, never under it.
std::expected<PolishCredentials, std::string> resolve_polish_credentials(
    const config::AppConfig& settings, const Result<std::optional<std::string>>& token);

// The body of polish_text. The argument's custom prompt is never used.
std::expected<PolishResult, std::string> inner_polish_text(state::AppState& state, std::string_view text,
                                                           const PolishConfig& options, ClientLimits limits = {});

// Command polish_text {text, config} -> {raw, polished, duration_ms}.
framework::CommandOutcome polish_text(framework::CommandContext& context);
// Command get_default_polish_prompt -> the built-in prompt.
framework::CommandOutcome get_default_polish_prompt(framework::CommandContext& context);

}  // namespace murmo::polish
