/*
 * Decides where a chat or speech call goes and which credentials it carries. The two outer
 * resolvers read the stored token first and hand it to their _with_token halves, so a token read
 * error is returned in either mode. In built-in mode a missing token is refused; in custom mode
 * the token is ignored and the user's own fields must be filled in.
 */
#include "proxy/resolve.hpp"

#include <fmt/format.h>

#include "config/secure/secure_store.hpp"
#include "base/logging.hpp"
#include "proxy/endpoints.hpp"
#include "base/text.hpp"

namespace murmo::proxy {

namespace {

constexpr const char* kTarget = "murmo_lib::proxy";

std::string trim(std::string_view text) { return std::string(base::trim_ascii_white_space(text)); }

std::string_view builtin_model(ChatMode mode) {
    switch (mode) {
        case ChatMode::Polish: return "polish";
        case ChatMode::Translation: return "translation";
        case ChatMode::Chat: return "chat";
    }
    // Reached only for a value outside the three enumerators.
    return "polish";
}

// Returns a reference into ai, so the result is valid only while the settings live.
const std::string& mode_model_setting(const config::AiProviderConfig& ai, ChatMode mode) {
    switch (mode) {
        case ChatMode::Polish: return ai.polish_model;
        case ChatMode::Translation: return ai.translation_model;
        case ChatMode::Chat: return ai.chat_model;
    }
    return ai.model;
}

std::string sign_in_request(std::string_view feature) {
    return fmt::format("请先登录 {} 账号以使用{}", ACCOUNT_SITE_DOMAIN, feature);
}

}  // namespace

// Bytes are read as unsigned, so one above 0x7F still gives two hex digits: a/b becomes a%2Fb and
// é becomes %C3%A9.
std::string percent_encode(std::string_view text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (unsigned char byte : text) {
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                          byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            encoded += static_cast<char>(byte);
        } else {
            encoded += fmt::format("%{:02X}", byte);
        }
    }
    return encoded;
}

Result<std::optional<std::string>> read_access_token() {
    auto token = config::secure::get_api_key("oauth_access_token");
    if (!token) return fail(token.error());
    // No entry and an empty entry both become nullopt; an error from the store was already passed
    // on above.
    if (!*token || (*token)->empty()) return std::optional<std::string>{};
    return *token;
}

Result<ChatCredentials> resolve_with_token(const config::AppConfig& settings, ChatMode mode,
                                           const std::optional<std::string>& token) {
    const auto& ai = settings.ai;
    if (ai.use_builtin) {
        if (!token || token->empty()) return fail(AppError::auth(sign_in_request(" AI 功能")));
        auto model = std::string(builtin_model(mode));
        log::write(log::Level::Info, kTarget, "AI credentials resolved (use_builtin=true)",
                   {{"via_proxy", "true"}, {"model", model}});
        return ChatCredentials{builtin_backend_url() + "/v1", model, *token, true};
    }
    const auto& chosen = mode_model_setting(ai, mode);
    auto model = trim(chosen.empty() ? ai.model : chosen);
    // A setting of only spaces passes the empty test above and is trimmed to nothing, so the
    // general model is taken here: polish_model "  " with model "m1" gives "m1".
    if (model.empty()) model = ai.model;
    auto base_url = trim(ai.base_url);
    auto key = trim(ai.api_key);
    // Tested after trimming, so a field of only spaces counts as not filled in.
    if (key.empty() || base_url.empty()) return fail(AppError::config("自定义配置下请填写 API 地址和 API Key"));
    if (base_url.starts_with("http://")) {
        log::warn(kTarget, "The custom AI base URL uses plain http; the API key travels unencrypted");
    }
    log::write(log::Level::Info, kTarget, "AI credentials resolved (use_builtin=false)", {{"via_proxy", "false"}});
    return ChatCredentials{base_url, model, key, false};
}

Result<ChatCredentials> resolve_chat_credentials(const config::AppConfig& settings, ChatMode mode) {
    auto token = read_access_token();
    if (!token) return fail(token.error());
    return resolve_with_token(settings, mode, *token);
}

Result<AsrEndpoint> resolve_asr_with_token(const config::AppConfig& settings, const std::optional<std::string>& token) {
    const auto& volc = settings.volc_asr;
    std::string resource_id = volc.resource_id.empty() ? std::string(DEFAULT_RESOURCE_ID) : volc.resource_id;
    if (volc.use_builtin) {
        if (!token || token->empty()) return fail(AppError::auth(sign_in_request("语音识别")));
        std::string endpoint = builtin_websocket_scheme() + "://" + builtin_backend_host();
        while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
        // Encoding keeps an & or = inside the id from starting another query parameter.
        endpoint += "/v1/asr/volc?resource_id=" + percent_encode(resource_id);
        log::info(kTarget, "ASR endpoint: proxy (use_builtin=true)");
        // The sign-in token travels as the bearer token, while app_id and access_token stay empty.
        // The resource id is given twice, in the query and as a field.
        return AsrEndpoint{endpoint, "", "", resource_id, *token};
    }
    auto app_id = trim(volc.app_id);
    auto access_token = trim(volc.access_token);
    if (app_id.empty() || access_token.empty()) {
        return fail(AppError::config("自定义配置下请填写 App ID 和 Access Token"));
    }
    log::info(kTarget, "ASR endpoint: direct (use_builtin=false)");
    // Here the user's own pair is filled in and the bearer token is absent, the reverse of the
    // proxy case.
    return AsrEndpoint{std::string(VOLC_DIRECT_ENDPOINT), app_id, access_token, resource_id, std::nullopt};
}

Result<AsrEndpoint> resolve_asr_endpoint(const config::AppConfig& settings) {
    auto token = read_access_token();
    if (!token) return fail(token.error());
    return resolve_asr_with_token(settings, *token);
}

}  // namespace murmo::proxy
