/*
 * Calls the data-collection commands by name through a headless app, with records in a temporary
 * folder and a fake backend taking the uploads. The fixture shares one application state between
 * the commands and the test body, so a test can write records or change settings directly and then
 * check the reply, the files and the requests received. Tests that upload call sign_in first,
 * since a sync needs the server address, the user and the stored token together.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/secure/secure_store.hpp"
#include "config/secure/testing.hpp"
#include "data_collector/uploader.hpp"
#include "fixtures.hpp"
#include "keychain/store_fixture.hpp"
#include "lib/command_table.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/fake_backend.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"

namespace murmo::data_collector::commands {
namespace {

namespace fs = std::filesystem;
namespace kc = platform::keychain;
using test::FakeBackend;

// Builds on the secret store fixture because the access token lives in the key store, outside the
// config.
class CollectionCommandsTest : public test::SecretStoreTest {
protected:
    // The base set-up runs first. The state is then handed to the app as the same shared pointer
    // the test keeps, so both sides see one config and one collector.
    void SetUp() override {
        test::SecretStoreTest::SetUp();
        lib::register_commands(harness.app());
        state = state::AppState::create(config::AppConfig::defaults(), dir.path());
        harness.app().states().manage(state);
    }
    fs::path data() const { return dir.path() / "data"; }
    // Here data_dir points to the collector itself; the folder path comes from data().
    DataCollector& collector() { return *state->data_dir; }
    // Can be called again within a test to restore the address, user and token that an earlier
    // step removed.
    void sign_in(bool cloud_sync = true) {
        auto live = state->config->lock();
        live->general.cloud_sync_enabled = cloud_sync;
        live->auth.server_url = backend.base_url();
        live->auth.user = config::UserSummary{"u-1", "name", "a@b.c", std::nullopt, std::nullopt};
        live->auth.expires_at = 4'000'000'000;
        ASSERT_TRUE(config::secure::set_api_key(config::secure::OAUTH_ACCESS_TOKEN, "acc-token"));
    }

    // Members are destroyed in reverse order, so the folder outlives the app and the state that
    // work in it.
    test::TempDir dir;
    test::HeadlessApp harness;
    std::shared_ptr<state::AppState> state;
    FakeBackend backend;
};

TEST_F(CollectionCommandsTest, CountsAndExportInTheirDeclaredForms) {
    EXPECT_EQ(harness.call_text("get_collection_stats").value(),
              R"({"totalSessions":0,"totalJudgeSamples":0,"totalCorrections":0})");
    EXPECT_EQ(harness.call_text("export_collected_data").value(), "[]");

    // The second session is written last on purpose: the export below groups by kind (sessions,
    // judge samples, corrections), so s-2 comes out ahead of j-1 and c-1.
    ASSERT_TRUE(collector().record_judge_sample(testing::judge("j-1", {"A"})));
    ASSERT_TRUE(collector().record_session(testing::session("s-1")));
    ASSERT_TRUE(collector().record_correction(testing::correction("c-1")));
    ASSERT_TRUE(collector().record_session(testing::session("s-2")));
    EXPECT_EQ(harness.call_text("get_collection_stats").value(),
              R"({"totalSessions":2,"totalJudgeSamples":1,"totalCorrections":1})");
    EXPECT_EQ(
        harness.call_text("export_collected_data").value(),
        to_json_array_text({DataRecord::session(testing::session("s-1")), DataRecord::session(testing::session("s-2")),
                            DataRecord::judge_sample(testing::judge("j-1", {"A"})),
                            DataRecord::correction(testing::correction("c-1"))}));

    // A directory in place of the file makes the read fail even for root, which a permission
    // change would not. One unreadable file fails the whole command instead of counting as empty.
    fs::remove(data() / kJudgeSamplesFile);
    fs::create_directories(data() / kJudgeSamplesFile);
    for (const char* command : {"get_collection_stats", "export_collected_data"}) {
        auto reply = harness.call(command);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "read judge_samples.jsonl: Is a directory (os error 21)");
    }
}

// Records written after a clear must still go up, so the upload cursor goes with the
// records; the incremental state stays.
TEST_F(CollectionCommandsTest, ClearingRemovesTheRecordsAndTheUploadCursor) {
    sign_in();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(collector().record_session(testing::session("old-" + std::to_string(i))));
    ASSERT_EQ(harness.call("sync_collected_data").value(), Json(3));
    ASSERT_TRUE(fs::exists(data() / uploader::kOffsetsFile));
    // Overwrites whatever the sync left, so the file surely exists before the clear and its
    // survival can be checked.
    test::write_file(data() / uploader::kSyncStateFile, "{}");

    EXPECT_EQ(harness.call_text("clear_collected_data").value(), "null");
    EXPECT_FALSE(fs::exists(data() / kSessionsFile));
    EXPECT_FALSE(fs::exists(data() / uploader::kOffsetsFile));
    EXPECT_TRUE(fs::exists(data() / uploader::kSyncStateFile));

    // The cursor stood at 3 after the first sync. Had it been kept, it would point past the single
    // record now in the new file, and new-1 would not be sent.
    ASSERT_TRUE(collector().record_session(testing::session("new-1")));
    EXPECT_EQ(harness.call("sync_collected_data").value(), Json(1));
    const Json body = Json::parse(backend.requests_to(FakeBackend::kUploadPath).back().body);
    EXPECT_EQ(body["records"][0]["data"]["id"], "new-1");

    // Nothing to clear is fine too.
    EXPECT_EQ(harness.call_text("clear_collected_data").value(), "null");
}

TEST_F(CollectionCommandsTest, ManualSyncRefusals) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;
    };
    // The cases share one fixture and run in order, so each begins with sign_in to undo what the
    // case before it broke.
    const Case cases[] = {
        {"cloud sync off, although signed in", [this] { sign_in(false); }, "云端同步已关闭"},
        {"no token",
         [this] {
             sign_in();
             ASSERT_TRUE(config::secure::delete_api_key(config::secure::OAUTH_ACCESS_TOKEN));
         },
         "未登录，无法同步数据"},
        {"empty token",
         [this] {
             sign_in();
             ASSERT_TRUE(config::secure::set_api_key(config::secure::OAUTH_ACCESS_TOKEN, ""));
         },
         "未登录，无法同步数据"},
        {"keychain fails",
         [this] {
             sign_in();
             // A cached token would answer the lookup; clearing the cache makes it reach the key
             // store, which is scripted to fail.
             config::secure::testing::clear_cache();
             fake->script(kc::Operation::CopyMatching, kc::status::kInternalComponent);
         },
         "get access_token: Config error: "},
        {"no account service",
         [this] {
             sign_in();
             state->config->lock()->auth.server_url.clear();
         },
         "Auth error: 上传需要登录"},
    };
    // Leaves something to upload, so the empty request list at the end shows that each refusal
    // came before any request.
    ASSERT_TRUE(collector().record_session(testing::session("s-1")));
    for (const auto& c : cases) {
        c.arrange();
        auto reply = harness.call("sync_collected_data");
        ASSERT_FALSE(reply) << c.what;
        // Only the start is compared, because the key store error goes on with further detail.
        EXPECT_EQ(reply.error().substr(0, c.error.size()), c.error) << c.what << ": " << reply.error();
    }
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(CollectionCommandsTest, ManualSyncAnswersTheSumOfBothPhases) {
    sign_in();
    for (const char* id : {"s-1", "s-2", "s-3"}) ASSERT_TRUE(collector().record_session(testing::session(id)));
    ASSERT_TRUE(collector().record_judge_sample(testing::judge("j-1", {"A"})));
    {
        // The block gives the config lock back before the sync command runs.
        auto live = state->config->lock();
        live->history.records.resize(2);
        live->history.records[0].id = "h-1";
        live->history.records[1].id = "h-2";
        live->dictionary.words = {{"w-1", "Murmo", "auto", std::nullopt, 1}};
    }
    testing::LogCapture log;
    // Three sessions and one judge sample make 4 in the first phase, two history entries and one
    // word make 3 in the second: 7 in all, with one upload request per phase. The repeat answers 0
    // because both phases remember what they sent.
    EXPECT_EQ(harness.call_text("sync_collected_data").value(), "7");
    EXPECT_EQ(backend.requests_to(FakeBackend::kUploadPath).size(), 2u);
    EXPECT_TRUE(backend.requests_to(FakeBackend::kProfilePath).empty());
    EXPECT_EQ(log.messages("murmo_lib::data_collector::uploader").size(), 2u) << log.text();
    EXPECT_EQ(harness.call_text("sync_collected_data").value(), "0");
}

TEST_F(CollectionCommandsTest, WithoutAUserTheRecordsStillGoUp) {
    sign_in();
    // Only the second phase needs the user ID. The first has already uploaded the session and
    // saved its cursor when the command fails, so an error reply does not mean that nothing was
    // sent.
    state->config->lock()->auth.user.reset();
    ASSERT_TRUE(collector().record_session(testing::session("s-1")));
    auto reply = harness.call("sync_collected_data");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Auth error: History sync requires a user ID");
    EXPECT_EQ(backend.requests_to(FakeBackend::kUploadPath).size(), 1u);
    EXPECT_EQ(test::read_file(data() / uploader::kOffsetsFile),
              "{\n  \"sessions\": 1,\n  \"judge_samples\": 0,\n  \"corrections\": 0\n}");
}

// Switching cloud sync on starts a run against the built-in backend, here the fake.
TEST_F(CollectionCommandsTest, TurningCloudSyncOnSyncsWithTheBuiltInBackend) {
    // Set before the switch is turned on, because the run that follows takes its address from
    // here.
    test::ScopedEnv backend_url("MURMO_BACKEND_URL", backend.base_url());
    sign_in(false);
    ASSERT_TRUE(collector().record_session(testing::session("s-1")));
    ASSERT_TRUE(harness.call("update_config", {{"partial", {{"general", {{"cloudSyncEnabled", true}}}}}}));
    // The command's reply does not wait for the run it starts, so the requests can be counted only
    // once the runtime is idle.
    runtime::wait_idle();
    EXPECT_EQ(backend.requests_to(FakeBackend::kUploadPath).size(), 1u);
    EXPECT_EQ(backend.requests_to(FakeBackend::kProfilePath).size(), 1u);
}

}  // namespace
}  // namespace murmo::data_collector::commands
