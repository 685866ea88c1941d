// The settings update and the two credentials at rest when the keychain refuses them or
// keeps the caller waiting (an unlock prompt nobody answers yet).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "config/secure/secure_store.hpp"
#include "config/secure/testing.hpp"
#include "config/store/store.hpp"
#include "config/types/document_io.hpp"
#include "keychain/store_fixture.hpp"
#include "lib/command_table.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "status/status.hpp"
#include "support/eventually.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"

namespace murmo::config::commands {
namespace {

using namespace std::chrono_literals;
namespace kc = platform::keychain;
using kc::Operation;

class SettingsCredentialsTest : public test::SecretStoreTest {
protected:
    void SetUp() override {
        test::SecretStoreTest::SetUp();
        lib::register_commands(harness.app());
        state = state::AppState::create(AppConfig::defaults(), dir.path());
        harness.app().states().manage(state);
        status::set_grant_probe({[] { return true; }, [] { return true; }});
    }
    void TearDown() override {
        fake->release_calls();
        test::SecretStoreTest::TearDown();
    }

    test::CallResult update(Json patch) { return harness.call("update_config", {{"partial", std::move(patch)}}); }
    std::future<test::CallResult> update_later(Json patch) {
        return std::async(std::launch::async, [this, patch = std::move(patch)] { return update(patch); });
    }
    // A command that must not wait for the keychain: its answer, or a failure after a while.
    test::CallResult answer_soon(const std::string& command, Json args = Json::object()) {
        auto answer = std::async(std::launch::async, [&] { return harness.call(command, args); });
        if (answer.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << command << " waited for the keychain";
            fake->release_calls();
        }
        return answer.get();
    }
    Json live_ai() { return harness.call("get_config").value()["ai"]; }
    AppConfig file() { return parse_app_config(test::read_file(dir.path() / "config.json")).value(); }
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& event : harness.backend().events()) names.push_back(event.event);
        return names;
    }
    std::optional<std::string> kept(const std::string& name) {
        auto map = fake->item(item());
        if (!map) return std::nullopt;
        auto parsed = Json::parse(*map);
        if (!parsed.contains(name)) return std::nullopt;
        return parsed[name].get<std::string>();
    }

    test::TempDir dir;
    test::HeadlessApp harness;
    std::shared_ptr<state::AppState> state;
};

struct Refusal {
    const char* name;
    // The keychain's answers to one credential's calls, in order.
    std::vector<std::pair<Operation, kc::Status>> answers;
    const char* text;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RefusedCredentials : public SettingsCredentialsTest, public ::testing::WithParamInterface<Refusal> {};

// The rest of the update is saved and announced, the answer names each credential with the
// keychain's text, and neither the live document nor the next start shows them.
TEST_P(RefusedCredentials, AreReportedNotShownAndTheRestIsSaved) {
    for (int credential = 0; credential < 2; ++credential) {
        for (const auto& [operation, code] : GetParam().answers) fake->script(operation, code);
    }
    auto reply = update({{"ai", {{"apiKey", "sk-1"}}}, {"volcAsr", {{"accessToken", "vt-1"}}},
                         {"general", {{"language", "en-US"}}}});
    ASSERT_FALSE(reply);
    const std::string text = GetParam().text;
    EXPECT_EQ(reply.error(), "Config error: ai.apiKey could not be kept in the keychain: " + text +
                                 "; volcAsr.accessToken could not be kept in the keychain: " + text);

    auto live = harness.call("get_config").value();
    EXPECT_EQ(live["ai"]["apiKey"], "");
    EXPECT_EQ(live["volcAsr"]["accessToken"], "");
    EXPECT_EQ(live["general"]["language"], "en-US");
    EXPECT_EQ(file().general.language, "en-US");
    EXPECT_EQ(event_names(), (std::vector<std::string>{"config:updated", "app:status"}));

    config::secure::testing::clear_cache();  // as after a restart
    auto restarted = store::load_config(dir.path()).value();
    EXPECT_EQ(restarted.ai.api_key, "");
    EXPECT_EQ(restarted.volc_asr.access_token, "");
}

INSTANTIATE_TEST_SUITE_P(
    Keychain, RefusedCredentials,
    ::testing::Values(
        Refusal{"NoSecretService", {{Operation::CopyMatching, kc::status::kNotAvailable}},
                "Keychain error: OSStatus -25291 (no Secret Service is reachable)"},
        Refusal{"PromptDismissed",
                {{Operation::Add, kc::status::kInteractionNotAllowed}, {Operation::Add, kc::status::kUserCanceled}},
                "Keychain 访问已取消"},
        Refusal{"PromptUnanswered",
                {{Operation::Add, kc::status::kInteractionNotAllowed}, {Operation::Add, kc::status::kPromptTimedOut}},
                "Keychain error: OSStatus -25390 (the unlock prompt got no answer in time)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsCredentialsTest, AKeptKeyStaysWhenTheKeychainRefusesToReplaceOrRemoveIt) {
    ASSERT_TRUE(update({{"ai", {{"apiKey", "sk-1"}}}, {"volcAsr", {{"accessToken", "vt-1"}}}}));
    EXPECT_EQ(kept("openai"), "sk-1");

    // Replacing: the silent write meets a locked keychain, the prompt is dismissed.
    fake->script(Operation::Update, kc::status::kInteractionNotAllowed);
    fake->script(Operation::Update, kc::status::kUserCanceled);
    auto replaced = update({{"ai", {{"apiKey", "sk-2"}}}});
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "Config error: ai.apiKey could not be kept in the keychain: Keychain 访问已取消");
    EXPECT_EQ(live_ai()["apiKey"], "sk-1");

    // Removing: the smaller map cannot be written.
    fake->script(Operation::Update, kc::status::kInteractionNotAllowed);
    auto cleared = update({{"ai", {{"apiKey", ""}}}});
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(),
              "Config error: ai.apiKey could not be removed from the keychain: Keychain write blocked: OSStatus -25308");
    EXPECT_EQ(live_ai()["apiKey"], "sk-1");
    EXPECT_EQ(kept("openai"), "sk-1");

    ASSERT_TRUE(update({{"ai", {{"apiKey", ""}}}}));
    EXPECT_EQ(kept("openai"), std::nullopt);
    EXPECT_EQ(kept(std::string(secure::VOLC_ASR_ACCESS_TOKEN)), "vt-1");
}

// Only the update that changes a credential waits for the keychain, and it holds no lock
// that the settings reads, the status and other updates need meanwhile.
TEST_F(SettingsCredentialsTest, NothingElseWaitsWhileTheKeychainDoes) {
    fake->hold_calls();
    auto pending = update_later({{"ai", {{"apiKey", "sk-new"}}}});
    ASSERT_TRUE(test::eventually([&] { return fake->waiting_calls() == 1; }));

    EXPECT_EQ(answer_soon("get_config").value()["ai"]["apiKey"], "") << "the keychain does not hold the key yet";
    EXPECT_TRUE(answer_soon("get_app_status"));
    EXPECT_TRUE(answer_soon("update_config", {{"partial", {{"general", {{"language", "en-US"}}}}}}));
    // A page sends the whole section, holding the key it shows.
    EXPECT_TRUE(answer_soon("update_config", {{"partial", {{"ai", {{"model", "m2"}, {"apiKey", ""}}}}}}));
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);

    fake->release_calls();
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    auto reply = pending.get();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["ai"]["apiKey"], "sk-new");
    EXPECT_EQ((*reply)["ai"]["model"], "m2");
    EXPECT_EQ((*reply)["general"]["language"], "en-US");
    EXPECT_EQ(live_ai()["apiKey"], "sk-new");
    EXPECT_EQ(kept("openai"), "sk-new");
}

// An older update still in the keychain cannot undo a newer one: here it is refused after
// the newer one has arrived, which then keeps its own key.
TEST_F(SettingsCredentialsTest, ANewerKeyWinsOverAnOlderOneStillWaiting) {
    ASSERT_TRUE(update({{"ai", {{"apiKey", "sk-0"}}}}));
    fake->hold_calls();
    fake->script(Operation::Update, kc::status::kInteractionNotAllowed);
    fake->script(Operation::Update, kc::status::kUserCanceled);
    auto older = update_later({{"ai", {{"apiKey", "sk-A"}}}});
    ASSERT_TRUE(test::eventually([&] { return fake->waiting_calls() == 1; }));
    auto newer = update_later({{"ai", {{"apiKey", "sk-B"}}}, {"general", {{"language", "en-US"}}}});
    // The newer update has reached the keychain's turn once its file is written.
    ASSERT_TRUE(test::eventually([&] { return file().general.language == "en-US"; }));

    fake->release_calls();
    ASSERT_EQ(older.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(newer.wait_for(20s), std::future_status::ready);
    auto older_reply = older.get();
    ASSERT_FALSE(older_reply);
    EXPECT_EQ(older_reply.error(), "Config error: ai.apiKey could not be kept in the keychain: Keychain 访问已取消");
    auto newer_reply = newer.get();
    ASSERT_TRUE(newer_reply) << newer_reply.error();
    EXPECT_EQ((*newer_reply)["ai"]["apiKey"], "sk-B");
    EXPECT_EQ(live_ai()["apiKey"], "sk-B");
    EXPECT_EQ(kept("openai"), "sk-B");
}

// An older settings file still holds the API key in the clear. Saves that change no
// credential (here the history append) hand it to the keychain without waiting for it and
// answer for themselves; a keychain that refuses it leaves the key in the live document and
// in the file, which is the only place that holds it until the keychain takes it.
class ClearKeyFromAnOlderFile : public SettingsCredentialsTest {
protected:
    void SetUp() override {
        SettingsCredentialsTest::SetUp();
        auto older = AppConfig::defaults();
        older.ai.api_key = "sk-legacy";
        test::write_file(dir.path() / "config.json", to_file_text(older));
    }
    // Starts as the program does: load the file, hand the document to the state.
    void start() {
        auto loaded = store::load_config(dir.path());
        ASSERT_TRUE(loaded) << loaded.error().to_string();
        EXPECT_EQ(loaded->ai.api_key, "sk-legacy");
        *state->config->lock() = *loaded;
    }
    test::CallResult append(const std::string& id) {
        Json record = {{"id", id}, {"createdAt", "t"}, {"rawText", "ab"}, {"injectedText", "ab"}};
        return harness.call("append_history_record", {{"record", record}}, "floating");
    }
    std::string api_key_in_file() { return file().ai.api_key; }
};

TEST_F(ClearKeyFromAnOlderFile, ARefusingKeychainNeitherFailsTheAppendNorLosesTheKey) {
    for (int read = 0; read < 4; ++read) fake->script(Operation::CopyMatching, kc::status::kNotAvailable);
    start();
    auto reply = append("r1");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, Json(nullptr));
    EXPECT_EQ(event_names(), (std::vector<std::string>{"config:updated", "app:status"}));
    runtime::wait_idle();  // the keychain's refusal has come
    EXPECT_EQ(live_ai()["apiKey"], "sk-legacy");
    EXPECT_EQ(api_key_in_file(), "sk-legacy");
    EXPECT_EQ(file().history.records.size(), 1u);

    // The next append is not refused either, and the key is not handed over again.
    const auto calls = fake->calls().size();
    ASSERT_TRUE(append("r2"));
    runtime::wait_idle();
    EXPECT_EQ(fake->calls().size(), calls);
    EXPECT_EQ(api_key_in_file(), "sk-legacy");
    EXPECT_EQ(live_ai()["apiKey"], "sk-legacy");
}

TEST_F(ClearKeyFromAnOlderFile, TheKeyLeavesTheFileOnceTheKeychainHasIt) {
    start();
    fake->hold_calls();
    // The append answers while the keychain still waits for the user.
    EXPECT_TRUE(answer_soon("append_history_record",
                            {{"record", {{"id", "r1"}, {"createdAt", "t"}, {"rawText", "a"}, {"injectedText", "a"}}}}));
    EXPECT_EQ(api_key_in_file(), "sk-legacy") << "not in the keychain yet";
    fake->release_calls();
    runtime::wait_idle();
    EXPECT_EQ(kept("openai"), "sk-legacy");

    ASSERT_TRUE(append("r2"));
    EXPECT_EQ(api_key_in_file(), "");
    EXPECT_EQ(live_ai()["apiKey"], "sk-legacy");
    config::secure::testing::clear_cache();  // as after a restart
    EXPECT_EQ(store::load_config(dir.path()).value().ai.api_key, "sk-legacy");
}

TEST_F(ClearKeyFromAnOlderFile, AKeyTheUserChangesIsNeverWrittenToTheFile) {
    for (int read = 0; read < 4; ++read) fake->script(Operation::CopyMatching, kc::status::kNotAvailable);
    start();
    runtime::wait_idle();
    auto reply = update({{"ai", {{"apiKey", "sk-typed"}}}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(api_key_in_file(), "");
    ASSERT_TRUE(append("r1"));
    runtime::wait_idle();
    EXPECT_EQ(api_key_in_file(), "");
}

}  // namespace
}  // namespace murmo::config::commands
