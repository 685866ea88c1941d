/*
 * Checks how settings and a sign-in token turn into the endpoint and credentials for chat and
 * speech recognition. Each resolver takes one of two routes: the built-in one needs the token and
 * ignores custom keys, the custom one reads the user's settings and ignores the token. Missing
 * input gives an error with a fixed text. The last test covers the environment variable that can
 * replace the built-in backend address.
 */
#include <gtest/gtest.h>

#include "proxy/endpoints.hpp"
#include "proxy/resolve.hpp"
#include "support/test_env.hpp"

namespace murmo::proxy {
namespace {

// Starts from the defaults so that a test sets only the fields it is about; the models stay at
// their default values until a test changes them.
config::AppConfig custom_ai(std::string base_url, std::string key) {
    auto config = config::AppConfig::defaults();
    config.ai.use_builtin = false;
    config.ai.base_url = std::move(base_url);
    config.ai.api_key = std::move(key);
    return config;
}

TEST(ResolveChatTest, BuiltinModeNeedsTheSignInToken) {
    auto config = config::AppConfig::defaults();
    config.ai.use_builtin = true;
    // An empty token is treated like an absent one, so it cannot end up as an empty bearer value.
    for (const std::optional<std::string>& token : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        auto resolved = resolve_with_token(config, ChatMode::Chat, token);
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().to_string(), "Auth error: 请先登录 orlenta.com 账号以使用 AI 功能");
    }
    auto resolved = resolve_with_token(config, ChatMode::Translation, "tok");
    ASSERT_TRUE(resolved);
    // In built-in mode the model is named after the chat mode, here "translation", and the last
    // field marks the credentials as built-in.
    EXPECT_EQ(*resolved, (ChatCredentials{"https://api.orlenta.com/v1", "translation", "tok", true}));
}

TEST(ResolveChatTest, CustomModePicksAndTrimsSettings) {
    auto config = custom_ai("  https://llm.example/v1  ", " key ");
    config.ai.model = " base-model ";
    config.ai.chat_model = " chat-model ";
    EXPECT_EQ(resolve_with_token(config, ChatMode::Chat, std::nullopt).value(),
              (ChatCredentials{"https://llm.example/v1", "chat-model", "key", false}));
    // Polishing takes the general model, trimmed, and the token plays no part.
    EXPECT_EQ(resolve_with_token(config, ChatMode::Polish, "ignored").value().model, "base-model");

    // No model at all is not an error: resolving succeeds with an empty name.
    config.ai.model = "";
    config.ai.chat_model = "";
    EXPECT_EQ(resolve_with_token(config, ChatMode::Chat, std::nullopt).value().model, "");

    // A mode model of blanks only falls back to the stored general model as it is.
    config.ai.model = " m ";
    // The blanks count as empty after trimming, so the general model is used, this time with its
    // own spaces left in: " m ", not "m".
    config.ai.translation_model = "   ";
    EXPECT_EQ(resolve_with_token(config, ChatMode::Translation, std::nullopt).value().model, " m ");
}

TEST(ResolveChatTest, CustomModeNeedsAddressAndKey) {
    // Empty and blank-only values are equally missing, and one missing value is enough to refuse.
    for (const auto& config : {custom_ai("", "k"), custom_ai("https://x", "  "), custom_ai(" ", " ")}) {
        auto resolved = resolve_with_token(config, ChatMode::Polish, "tok");
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().to_string(), "Config error: 自定义配置下请填写 API 地址和 API Key");
    }
}

TEST(ResolveAsrTest, BuiltinModeEncodesTheResourceId) {
    auto config = config::AppConfig::defaults();
    config.volc_asr.use_builtin = true;
    // The id becomes a query value, so the space turns into %20 and the slash into %2F, while the
    // tilde is allowed as it is.
    config.volc_asr.resource_id = "a b/c~";
    auto resolved = resolve_asr_with_token(config, "tok").value();
    EXPECT_EQ(resolved.endpoint, "wss://api.orlenta.com/v1/asr/volc?resource_id=a%20b%2Fc~");
    EXPECT_EQ(resolved.bearer_token, "tok");
    EXPECT_EQ(resolved.app_id, "");

    auto missing = resolve_asr_with_token(config, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Auth error: 请先登录 orlenta.com 账号以使用语音识别");
}

TEST(ResolveAsrTest, CustomModeUsesTheVendorEndpoint) {
    auto config = config::AppConfig::defaults();
    config.volc_asr.use_builtin = false;
    config.volc_asr.app_id = " app ";
    config.volc_asr.access_token = " token ";
    // An empty id selects the default resource, which appears in the expected value below.
    config.volc_asr.resource_id = "";
    auto resolved = resolve_asr_with_token(config, "ignored").value();
    EXPECT_EQ(resolved, (AsrEndpoint{std::string(VOLC_DIRECT_ENDPOINT), "app", "token", "volc.seedasr.sauc.duration",
                                     std::nullopt}));

    config.volc_asr.resource_id = "  ";  // blanks are a value, kept as they are
    EXPECT_EQ(resolve_asr_with_token(config, std::nullopt).value().resource_id, "  ");

    // The app id is still set here, so the missing access token alone causes the refusal.
    config.volc_asr.access_token = "";
    EXPECT_EQ(resolve_asr_with_token(config, std::nullopt).error().to_string(),
              "Config error: 自定义配置下请填写 App ID 和 Access Token");
}

TEST(BackendOverrideTest, OnlyLoopbackAddressesAreAccepted) {
    {
        // The final slash is dropped, which lets paths be appended with their own slash. The host
        // keeps its port, and a plain http address leads to the "ws" scheme.
        test::ScopedEnv override_url(kBackendOverrideVariable, "http://127.0.0.1:8123/");
        EXPECT_EQ(builtin_backend_url(), "http://127.0.0.1:8123");
        EXPECT_EQ(builtin_backend_host(), "127.0.0.1:8123");
        EXPECT_EQ(builtin_websocket_scheme(), "ws");
    }
    // The host is compared as a whole, so one that merely begins with the loopback digits does not
    // match, nor does an address with user information. A refused value falls back to the built-in
    // address without an error.
    for (const char* refused : {"https://evil.example", "http://127.0.0.1.evil.example", "http://user@127.0.0.1:1@evil"}) {
        test::ScopedEnv override_url(kBackendOverrideVariable, refused);
        EXPECT_EQ(builtin_backend_url(), BUILTIN_BACKEND_URL) << refused;
    }
}

}  // namespace
}  // namespace murmo::proxy
