#pragma once
// Turns the settings and the sign-in token into the endpoint, model and key of a
// chat-completions call, and into the endpoint and credentials of a cloud recognition
// session: through the maker's service (built-in mode) or directly with the user's own
// credentials (custom mode). No network traffic happens here.

#include <optional>
#include <string>

#include "config/types/app_config.hpp"
#include "error/app_error.hpp"

namespace murmo::proxy {

enum class ChatMode { Polish = 0, Translation = 1, Chat = 2 };

struct ChatCredentials {
    std::string base_url;
    std::string model;
    std::string api_key;
    bool via_proxy = false;
    bool operator==(const ChatCredentials&) const = default;
};

struct AsrEndpoint {
    std::string endpoint;
    std::string app_id;
    std::string access_token;
    std::string resource_id;
    std::optional<std::string> bearer_token;
    bool operator==(const AsrEndpoint&) const = default;
};

Result<ChatCredentials> resolve_with_token(const config::AppConfig& settings, ChatMode mode,
                                           const std::optional<std::string>& token);
Result<ChatCredentials> resolve_chat_credentials(const config::AppConfig& settings, ChatMode mode);

Result<AsrEndpoint> resolve_asr_with_token(const config::AppConfig& settings, const std::optional<std::string>& token);
Result<AsrEndpoint> resolve_asr_endpoint(const config::AppConfig& settings);

// The sign-in token from the keychain; an empty value counts as none.
Result<std::optional<std::string>> read_access_token();

// Byte-wise percent-encoding that keeps only unreserved characters.
std::string percent_encode(std::string_view text);

}  // namespace murmo::proxy
