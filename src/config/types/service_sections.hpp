#pragma once
// The service and account sections: the chat-completions service, the cloud recogniser
// and the sign-in state. The user's own credentials (`ai.apiKey`, `volcAsr.accessToken`)
// are ordinary members here; keeping them out of the settings file is the store's job.

#include <cstdint>
#include <optional>
#include <string>

namespace murmo::config {
inline namespace types {

struct AiProviderConfig {
    std::string provider = "openai";
    std::string base_url;
    std::string model;
    std::string api_key;
    std::string polish_model;       // empty: `model`
    std::string translation_model;  // empty: `model`
    std::string chat_model;         // empty: `model`
    bool use_builtin = true;

    bool operator==(const AiProviderConfig&) const = default;
};

// The resource id taken when a stored `volcAsr` section has none.
std::string default_volc_resource_id();

struct VolcAsrConfig {
    bool enabled = true;
    std::string app_id;
    std::string access_token;
    std::string resource_id = "volc.seedasr.sauc.duration";
    bool use_builtin = true;

    static VolcAsrConfig defaults() { return {}; }

    bool operator==(const VolcAsrConfig&) const = default;
};

struct UserSummary {
    std::string sub;
    std::string username;
    std::string email;
    std::optional<std::string> nickname;
    std::optional<std::string> avatar_url;

    bool operator==(const UserSummary&) const = default;
};

// Base URL of the maker's web site, where the account service lives (scheme and host only).
inline constexpr const char* DEFAULT_AUTH_SERVER_URL = "https://orlenta.com";
// The application's public OAuth client id at that service.
inline constexpr const char* BUILTIN_OAUTH_CLIENT_ID = "Qv7TzLm2Hx9NpRw4Kd6YbFs3Jc8GtEa5";

// Which sign-in a stored login came from when the file does not say.
std::string default_auth_provider();

struct AuthConfig {
    std::string server_url = DEFAULT_AUTH_SERVER_URL;
    std::string client_id = BUILTIN_OAUTH_CLIENT_ID;
    std::optional<UserSummary> user;
    std::optional<std::int64_t> expires_at;  // seconds since the Unix epoch
    std::string provider = "vurn";

    static AuthConfig defaults() { return {}; }

    bool operator==(const AuthConfig&) const = default;
};

}  // namespace types
}  // namespace murmo::config
