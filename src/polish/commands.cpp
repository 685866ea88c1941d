/*
 * Serves a window's request in one pass: the arguments are decoded, hotwords and credentials are
 * gathered from the settings, and a client built for this single call does the polishing. Lower
 * layers report typed errors, which are flattened to display text on the way up and wrapped as a
 * command error at the end. The token is read first, the settings lock is held next, and the
 * client runs last, so the lock is never held while the keychain or the service is waited for.
 */
#include "polish/commands.hpp"

#include "polish/prompt.hpp"
#include "polish/wire.hpp"
#include "proxy/resolve.hpp"
#include "state/app_state.hpp"

namespace murmo::polish {

std::expected<PolishCredentials, std::string> resolve_polish_credentials(const config::AppConfig& settings) {
    return resolve_polish_credentials(settings, proxy::read_access_token());
}

std::expected<PolishCredentials, std::string> resolve_polish_credentials(
    const config::AppConfig& settings, const Result<std::optional<std::string>>& token) {
    // Only a failed read ends here. A read that succeeded without finding a token is passed on for
    // resolve_with_token to judge.
    if (!token) return std::unexpected(token.error().to_string());
    auto resolved = proxy::resolve_with_token(settings, proxy::ChatMode::Polish, *token);
    if (!resolved) return std::unexpected(resolved.error().to_string());
    return PolishCredentials{std::move(resolved->base_url), std::move(resolved->model), std::move(resolved->api_key)};
}

std::expected<PolishResult, std::string> inner_polish_text(state::AppState& state, std::string_view text,
                                                           const PolishConfig& options, ClientLimits limits) {
    std::vector<std::string> entries;
    // A default-built expected counts as a success with empty credentials, so the locked block
    // must assign it before the check below means anything.
    std::expected<PolishCredentials, std::string> credentials;
    const auto token = proxy::read_access_token();
    {
        // The dictionary and the service come from one hold of the lock, so a settings change
        // cannot slip in between.
        auto settings = state.config->lock();
        entries.reserve(settings->dictionary.words.size());
        for (const auto& word : settings->dictionary.words) entries.push_back(prompt::format_dictionary_entry(word));
        credentials = resolve_polish_credentials(*settings, token);
    }
    if (!credentials) return std::unexpected(std::move(credentials.error()));

    const PolishClient client(std::move(credentials->base_url), std::move(credentials->model),
                              std::move(credentials->api_key), limits);
    // The caller's options are const, so the prompt is cleared in a copy.
    PolishConfig config = options;
    config.custom_prompt.clear();
    auto result = client.polish(text, config, entries, std::nullopt, std::nullopt, std::nullopt);
    if (!result) return std::unexpected(result.error().to_string());
    return std::move(*result);
}

framework::CommandOutcome polish_text(framework::CommandContext& context) {
    auto text = context.args().string("text");
    if (!text) return std::unexpected(text.error());
    auto options = context.args().record<PolishConfig>("config", decode_polish_config);
    if (!options) return std::unexpected(options.error());
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    auto result = inner_polish_text(**state, *text, *options);
    if (!result) return std::unexpected(framework::CommandError(std::move(result.error())));
    return framework::Payload::from_text(to_json_text(*result));
}

framework::CommandOutcome get_default_polish_prompt(framework::CommandContext&) {
    return Json(std::string(prompt::DEFAULT_POLISH_PROMPT));
}

}  // namespace murmo::polish
