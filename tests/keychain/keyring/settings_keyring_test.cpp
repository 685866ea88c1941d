// The settings update with its credentials on a real gnome-keyring whose collection the
// screen lock has locked: the unlock prompt is dismissed (no prompter on the bus), or never
// answered (murmo-unanswered-prompter). Run by run-with-keyring.sh.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "config/secure/secure_store.hpp"
#include "config/secure/testing.hpp"
#include "keychain/keyring/keyring_control.hpp"
#include "lib/command_table.hpp"
#include "platform/keychain/secret_service_keychain.hpp"
#include "state/app_state.hpp"
#include "status/status.hpp"
#include "support/headless_app.hpp"
#include "support/line_child.hpp"
#include "support/test_env.hpp"

namespace murmo::test {
namespace {

using namespace std::chrono_literals;
namespace secure = config::secure;
namespace kc = platform::keychain;

// Short, so that the unanswered prompt gives up within the test.
constexpr auto kKeychainTimeLimit = 3s;

// Runs settings commands through a headless app whose credentials go to the real keyring. The
// keyring and the secure store's process state outlive a single test, so both are cleaned before
// and after; the config directory and app are new for each test.
class SettingsOnKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        secure::testing::reset_process_state();
        secure::init_keychain_scope("com.murmo.app");
        // The store under test gets the short limit; the cleanup calls use separate backends of
        // their own.
        secure::install_keychain(std::make_shared<kc::SecretServiceKeychain>(kKeychainTimeLimit));
        (void)kc::SecretServiceKeychain().remove(kItem, kc::Interaction::Skip);
        lib::register_commands(harness.app());
        state = state::AppState::create(config::AppConfig::defaults(), dir.path());
        harness.app().states().manage(state);
        status::set_grant_probe({[] { return true; }, [] { return true; }});
    }
    // Runs even when a test stopped at a failed ASSERT with the keyring still locked. Unlocking
    // comes first because the removal skips interaction and so cannot ask for an unlock itself.
    void TearDown() override {
        unlock_default_collection();
        (void)kc::SecretServiceKeychain().remove(kItem, kc::Interaction::Skip);
        secure::testing::reset_process_state();
    }

    CallResult update(Json patch) { return harness.call("update_config", {{"partial", std::move(patch)}}); }
    // A command that must not wait for the keychain: its answer, or a failure after a while.
    CallResult answer_soon(const std::string& command, Json args = Json::object()) {
        // The lambda borrows command and args, which is sound because get() below waits for it
        // before they go out of scope. A timeout therefore only records a failure; the function
        // still returns the late answer.
        auto answer = std::async(std::launch::async, [&] { return harness.call(command, args); });
        if (answer.wait_for(10s) != std::future_status::ready) ADD_FAILURE() << command << " waited for the keychain";
        return answer.get();
    }

    static inline const kc::ItemQuery kItem{"murmo", "com.murmo.app.credentials"};
    TempDir dir;
    HeadlessApp harness;
    std::shared_ptr<state::AppState> state;
};

TEST_F(SettingsOnKeyring, ADismissedUnlockPromptKeepsTheKeyTheKeyringHolds) {
    ASSERT_TRUE(update({{"ai", {{"apiKey", "sk-old"}}}}));
    lock_default_collection();
    auto reply = update({{"ai", {{"apiKey", "sk-new"}}}, {"general", {{"language", "en-US"}}}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Config error: ai.apiKey could not be kept in the keychain: Keychain 访问已取消");
    // An update that reports an error may still have been applied in part: the language changes
    // while the key stays. The collection is still locked here, so the old key is shown without
    // being read from it.
    auto live = harness.call("get_config").value();
    EXPECT_EQ(live["ai"]["apiKey"], "sk-old");
    EXPECT_EQ(live["general"]["language"], "en-US");
}

TEST_F(SettingsOnKeyring, AnUnansweredUnlockPromptHoldsOnlyTheUpdateThatWaitsForIt) {
    const char* prompter_name = std::getenv("GNOME_KEYRING_TEST_PROMPTER");
    if (prompter_name == nullptr) GTEST_SKIP() << "needs the keyring of run-with-keyring.sh, which names its prompter";
    ASSERT_TRUE(update({{"ai", {{"apiKey", "sk-old"}}}}));
    // The prompter must own its name before the keyring is locked and the update starts; with none
    // on the bus the prompt would be dismissed at once, as in the test above.
    LineChild prompter({MURMO_UNANSWERED_PROMPTER, prompter_name});
    ASSERT_EQ(prompter.read_line(), "ready");
    lock_default_collection();

    // If a later ASSERT returns early, this future's destructor waits for the update to end before
    // the prompter and the fixture are destroyed.
    auto pending = std::async(std::launch::async, [this] { return update({{"ai", {{"apiKey", "sk-new"}}}}); });
    // Seeing this line proves the update has reached its prompt, so the commands below really run
    // while it waits.
    ASSERT_EQ(prompter.read_line(20s), "prompt");
    EXPECT_EQ(answer_soon("get_config").value()["ai"]["apiKey"], "sk-old");
    EXPECT_TRUE(answer_soon("get_app_status"));
    EXPECT_TRUE(answer_soon("update_config", {{"partial", {{"general", {{"language", "en-US"}}}}}}));

    // Once the keychain's time for the prompt is up, the update answers.
    ASSERT_EQ(pending.wait_for(kKeychainTimeLimit + 30s), std::future_status::ready);
    auto reply = pending.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              "Config error: ai.apiKey could not be kept in the keychain: Keychain error: OSStatus -25390 (the unlock "
              "prompt got no answer in time)");
    // The late failure must not roll back the language that the other update set in the meantime.
    auto live = harness.call("get_config").value();
    EXPECT_EQ(live["ai"]["apiKey"], "sk-old");
    EXPECT_EQ(live["general"]["language"], "en-US");

    // Unlocked again, the same key is kept.
    unlock_default_collection();
    ASSERT_TRUE(update({{"ai", {{"apiKey", "sk-new"}}}}));
    // Without this the read could be answered from memory and prove nothing about the keyring.
    secure::testing::clear_cache();
    EXPECT_EQ(secure::get_api_key("openai").value(), "sk-new");
}

}  // namespace
}  // namespace murmo::test
