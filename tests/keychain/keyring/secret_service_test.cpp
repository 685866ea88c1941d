// The secret store on a real Secret Service. Run by run-with-keyring.sh inside a private
// D-Bus session with an unlocked gnome-keyring.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "config/secure/secure_store.hpp"
#include "config/secure/testing.hpp"
#include "keychain/keyring/keyring_control.hpp"
#include "platform/keychain/secret_service_keychain.hpp"
#include "support/test_env.hpp"

namespace murmo::test {
namespace {

namespace secure = config::secure;
namespace kc = platform::keychain;
using kc::Interaction;

const kc::ItemQuery kItem{"murmo", "com.murmo.app.credentials"};

struct ToolRun {
    int exit_code;
    std::string output;
};

// What secret-tool, an independent Secret Service client, sees for our item.
ToolRun lookup_with_secret_tool() {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen("secret-tool lookup service murmo account com.murmo.app.credentials 2>/dev/null", "r"), ::pclose);
    std::string output;
    std::array<char, 256> buffer{};
    while (std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) output.append(buffer.data(), read);
    int status = ::pclose(pipe.release());
    return {WEXITSTATUS(status), output};
}

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        secure::testing::reset_process_state();
        secure::init_keychain_scope("com.murmo.app");
        (void)backend.remove(kItem, Interaction::Skip);
    }
    void TearDown() override {
        (void)backend.remove(kItem, Interaction::Skip);
        secure::testing::reset_process_state();
    }

    kc::SecretServiceKeychain backend;
};

TEST_F(SecretServiceTest, BackendAnswersTheStatusCodesOfTheContract) {
    EXPECT_EQ(backend.copy_matching(kItem, Interaction::Skip).status, kc::status::kItemNotFound);
    EXPECT_EQ(backend.update(kItem, "{}", Interaction::Skip), kc::status::kItemNotFound);
    EXPECT_EQ(backend.remove(kItem, Interaction::Skip), kc::status::kItemNotFound);

    EXPECT_EQ(backend.add(kItem, R"({"a":"1"})", Interaction::Skip), kc::status::kSuccess);
    EXPECT_EQ(backend.add(kItem, R"({"a":"2"})", Interaction::Skip), kc::status::kDuplicateItem);
    auto read = backend.copy_matching(kItem, Interaction::Skip);
    EXPECT_EQ(read.status, kc::status::kSuccess);
    EXPECT_EQ(read.data, R"({"a":"1"})");

    EXPECT_EQ(backend.update(kItem, "", Interaction::Allowed), kc::status::kSuccess);
    read = backend.copy_matching(kItem, Interaction::Allowed);
    EXPECT_EQ(read.status, kc::status::kSuccess);
    EXPECT_EQ(read.data, "");

    // Another account is another item.
    EXPECT_EQ(backend.copy_matching({"murmo", "credentials"}, Interaction::Skip).status, kc::status::kItemNotFound);
    EXPECT_EQ(backend.remove(kItem, Interaction::Skip), kc::status::kSuccess);
    EXPECT_EQ(backend.copy_matching(kItem, Interaction::Skip).status, kc::status::kItemNotFound);
}

TEST_F(SecretServiceTest, StoreReadBackAndDelete) {
    ASSERT_TRUE(secure::set_api_key("openai", "k").has_value());
    ASSERT_TRUE(secure::set_api_key("deepseek", "sk-2").has_value());
    EXPECT_EQ(lookup_with_secret_tool().output, R"({"deepseek":"sk-2","openai":"k"})");

    secure::testing::clear_cache();
    EXPECT_EQ(secure::get_api_key("openai").value(), "k");
    EXPECT_EQ(secure::get_api_key("missing").value(), std::nullopt);

    ASSERT_TRUE(secure::delete_api_key("openai").has_value());
    EXPECT_EQ(lookup_with_secret_tool().output, R"({"deepseek":"sk-2"})");
    ASSERT_TRUE(secure::delete_api_key("deepseek").has_value());
    EXPECT_NE(lookup_with_secret_tool().exit_code, 0) << "the item should be gone";

    secure::testing::clear_cache();
    EXPECT_EQ(secure::read_map().value(), config::secure::SecretMap{});
}

// The real Secret Service, except that deleting the item is refused.
class RefusingDelete : public kc::SecretServiceKeychain {
public:
    kc::Status remove(const kc::ItemQuery&, Interaction) override { return kc::status::kInteractionNotAllowed; }
};

TEST_F(SecretServiceTest, RefusedItemDeleteLeavesTheEmptyMap) {
    secure::install_keychain(std::make_shared<RefusingDelete>());
    ASSERT_TRUE(secure::set_api_key("oauth_refresh_token", "rt-1").has_value());
    ASSERT_TRUE(secure::delete_api_key("oauth_refresh_token").has_value());
    EXPECT_EQ(lookup_with_secret_tool().output, "{}");
    secure::testing::clear_cache();
    EXPECT_EQ(secure::get_api_key("oauth_refresh_token").value(), std::nullopt);
}

TEST_F(SecretServiceTest, ReadsAnItemWrittenByAnotherClient) {
    int stored = std::system(
        "printf %s '{\"openai\":\"from-tool\"}' | secret-tool store --label=t service murmo account "
        "com.murmo.app.credentials");
    ASSERT_EQ(stored, 0);
    EXPECT_EQ(secure::get_api_key("openai").value(), "from-tool");
    ASSERT_TRUE(secure::set_api_key("openai", "mine").has_value());
    EXPECT_EQ(lookup_with_secret_tool().output, R"({"openai":"mine"})");
}

// With no prompter on the bus the unlock prompt cannot be shown, which the service reports
// as a dismissed prompt. The keyring is unlocked again afterwards, so the tests that follow in
// the same session find it as they expect.
class LockedKeyring : public SecretServiceTest {
protected:
    void TearDown() override {
        unlock_default_collection();
        SecretServiceTest::TearDown();
    }
};

TEST_F(LockedKeyring, NeedsTheUserAndADismissedPromptCancels) {
    ASSERT_TRUE(secure::set_api_key("openai", "k").has_value());
    lock_default_collection();
    EXPECT_EQ(backend.copy_matching(kItem, Interaction::Skip).status, kc::status::kInteractionNotAllowed);
    EXPECT_EQ(backend.update(kItem, "{}", Interaction::Skip), kc::status::kInteractionNotAllowed);
    EXPECT_EQ(backend.add({"murmo", "other"}, "{}", Interaction::Skip), kc::status::kInteractionNotAllowed);

    secure::testing::clear_cache();
    auto read = secure::get_api_key("openai");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().to_string(), "Config error: Keychain 访问已取消");
    auto write = secure::set_api_key("openai", "k2");
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error().to_string(), "Config error: Keychain 访问已取消");
}

// What the store answers with no Secret Service on the bus; empty when all is as expected.
std::string without_secret_service_problems(const std::filesystem::path& scratch) {
    secure::testing::reset_process_state();
    secure::init_keychain_scope("com.murmo.app");
    const std::string expected = "Config error: Keychain error: OSStatus -25291 (no Secret Service is reachable)";
    std::string problems;
    auto set = secure::set_api_key("openai", "sk-VERYSECRET");
    if (set.has_value() || set.error().to_string() != expected) {
        problems += "set_api_key answered " + (set ? std::string("success") : set.error().to_string()) + "\n";
    }
    auto got = secure::get_api_key("openai");
    if (got.has_value() || got.error().to_string() != expected) {
        problems += "get_api_key answered " + (got ? std::string("a value") : got.error().to_string()) + "\n";
    }
    if (!std::filesystem::is_empty(scratch)) problems += "a file was written\n";
    secure::testing::reset_process_state();
    return problems;
}

// The D-Bus library keeps the first connection to the session bus for the life of the
// process, so the checks run in a fresh copy of this test program (started the way death
// tests are), where nothing has connected yet, whatever ran before in this one.
TEST(NoSecretService, OperationsFailWithAClearTextAndWriteNoFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir scratch;
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch.path() / "no-bus").string());
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv home("HOME", scratch.path().string());
    ScopedEnv data("XDG_DATA_HOME", (scratch.path() / "data").string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.path().string());
    EXPECT_EXIT(
        {
            const auto problems = without_secret_service_problems(scratch.path());
            std::fputs(problems.empty() ? "all as expected\n" : problems.c_str(), stderr);
            std::_Exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "all as expected");
}

}  // namespace
}  // namespace murmo::test
