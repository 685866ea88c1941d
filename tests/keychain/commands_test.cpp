/*
 * Runs the API key command handlers directly and checks both their answers and what reaches the
 * fake keychain. Each test goes through call(), which wraps a name and JSON arguments in a request
 * and context, so argument decoding and error texts are covered along with storage. Handler and
 * name are passed separately and must match, because the name appears in argument errors. The fake
 * comes from the base fixture and serves to script failures, inspect the stored item and prove
 * that a refused command made no keychain call.
 */
#include <gtest/gtest.h>

#include "config/secure/commands.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"
#include "store_fixture.hpp"

namespace murmo::test {
namespace {

namespace commands = config::secure::commands;
using framework::CommandOutcome;
using kc::Operation;

class SecretCommandsTest : public SecretStoreTest {
protected:
    // The request and context are locals, so a handler must be finished with both by the time it
    // returns.
    CommandOutcome call(CommandOutcome (*handler)(framework::CommandContext&), const std::string& name, Json args) {
        framework::InvokeRequest request{name, std::move(args)};
        framework::CommandContext context(app, request);
        return handler(context);
    }

    framework::App app{std::make_unique<framework::headless::HeadlessBackend>(), framework::Context{}};
};

TEST_F(SecretCommandsTest, SetThenGet) {
    // A provider without a key is a success carrying null, not an error.
    EXPECT_EQ(call(commands::get_api_key, "get_api_key", {{"provider", "openai"}}).value(), Json(nullptr));
    EXPECT_EQ(call(commands::set_api_key, "set_api_key", {{"provider", "openai"}, {"key", "sk-1"}}).value(),
              Json(nullptr));
    EXPECT_EQ(call(commands::get_api_key, "get_api_key", {{"provider", "openai"}}).value(), Json("sk-1"));
    // Keys share one keychain item, a JSON object with the provider as member name.
    EXPECT_EQ(fake->item(item()), R"({"openai":"sk-1"})");
}

TEST_F(SecretCommandsTest, ReservedNamesAreRefusedWithoutTouchingTheKeychain) {
    for (const char* reserved : {"oauth_access_token", "oauth_refresh_token", "volc_asr_access_token"}) {
        SCOPED_TRACE(reserved);
        const std::string expected =
            fmt::format("Config error: Keychain secret `{}` is reserved and cannot be accessed by this command", reserved);
        auto got = call(commands::get_api_key, "get_api_key", {{"provider", reserved}});
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().text(), expected);
        auto set = call(commands::set_api_key, "set_api_key", {{"provider", reserved}, {"key", "x"}});
        ASSERT_FALSE(set.has_value());
        EXPECT_EQ(set.error().text(), expected);
    }
    // Must stay ahead of the uppercase set below, which is accepted and so would leave calls
    // behind.
    EXPECT_TRUE(fake->calls().empty());
    // Only the exact names are reserved.
    EXPECT_TRUE(call(commands::set_api_key, "set_api_key", {{"provider", "OAUTH_ACCESS_TOKEN"}, {"key", "x"}}));
}

TEST_F(SecretCommandsTest, ArgumentFailuresUseTheFrameworkTexts) {
    auto missing_key = call(commands::set_api_key, "set_api_key", {{"provider", "openai"}});
    ASSERT_FALSE(missing_key.has_value());
    EXPECT_EQ(missing_key.error().text(),
              "invalid args `key` for command `set_api_key`: command set_api_key missing required key key");
    auto wrong_type = call(commands::get_api_key, "get_api_key", {{"provider", 5}});
    ASSERT_FALSE(wrong_type.has_value());
    EXPECT_EQ(wrong_type.error().text(),
              "invalid args `provider` for command `get_api_key`: invalid type: integer `5`, expected a string");
    EXPECT_TRUE(fake->calls().empty());
}

TEST_F(SecretCommandsTest, KeychainFailuresArriveAsDisplayText) {
    // Scripted status -128 has to surface as a worded message, without the number.
    fake->script(Operation::CopyMatching, -128);
    auto got = call(commands::get_api_key, "get_api_key", {{"provider", "openai"}});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "Config error: Keychain 访问已取消");
}

}  // namespace
}  // namespace murmo::test
