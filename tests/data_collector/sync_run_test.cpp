/*
 * Runs the whole background sync against a fake backend and a scripted keychain, and compares the
 * requests and the log lines exactly. Records go to disk through the collector, while history and
 * dictionary entries come from the config. A run first passes a gate, then uploads the collected
 * records, then the new history and dictionary entries, then the profile settings. Progress is
 * kept under the fixture's data directory, so a second run in one test starts from what the first
 * one left. The access token comes from the keychain, not from the config, and has to be stored
 * before a run can pass the gate.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "config/secure/secure_store.hpp"
#include "config/secure/testing.hpp"
#include "config/store/store.hpp"
#include "data_collector/uploader.hpp"
#include "fixtures.hpp"
#include "keychain/store_fixture.hpp"
#include "support/fake_backend.hpp"
#include "support/test_env.hpp"

namespace murmo::data_collector::uploader {
namespace {

namespace fs = std::filesystem;
namespace kc = platform::keychain;
using test::FakeBackend;

// Log target that picks out the lines to compare. The comparisons are exact, so a line added under
// this target breaks them even if behaviour is unchanged.
constexpr const char* kUploader = "murmo_lib::data_collector::uploader";
// The gate takes the current time as an argument, which lets the expiry cases be exact to the
// second.
constexpr std::int64_t kNow = 1'900'000'000;

// A config that passes the gate once a token is in the keychain. The expiry lies far ahead because
// whole runs are given no time to compare with. One history record and one dictionary word make
// the incremental phase report new_records=2.
config::AppConfig signed_in() {
    auto settings = config::AppConfig::defaults();
    settings.general.cloud_sync_enabled = true;
    settings.auth.user = config::UserSummary{"u-1", "name", "a@b.c", std::nullopt, std::nullopt};
    settings.auth.expires_at = 4'000'000'000;
    config::HistoryRecord entry;
    entry.id = "h-1";
    entry.raw_text = "你好";
    settings.history.records = {entry};
    settings.dictionary.words = {{"w-1", "Murmo", "auto", std::nullopt, 2}};
    return settings;
}

class SyncRunTest : public test::SecretStoreTest {
protected:
    // The base set-up comes first, then the token is stored on top of it. If that store fails, the
    // fatal assertion in SetUp keeps the test body from running.
    void SetUp() override {
        test::SecretStoreTest::SetUp();
        ASSERT_TRUE(config::secure::set_api_key(config::secure::OAUTH_ACCESS_TOKEN, "acc-token"));
    }
    // Must name the same directory the collector was built with, or a run would look for records
    // where none are written.
    fs::path data() const { return dir.path() / "data"; }
    void run(const config::AppConfig& settings) {
        try_sync_if_logged_in(settings, data(), backend.base_url(), collector);
    }
    // Two sessions and one judge sample, hence new_records=3 in the logs. A failed assertion in
    // here leaves only this helper, and the calling test goes on.
    void write_records() {
        ASSERT_TRUE(collector->record_session(testing::session("s-1")));
        ASSERT_TRUE(collector->record_session(testing::session("s-2")));
        ASSERT_TRUE(collector->record_judge_sample(testing::judge("j-1", {"A"})));
    }

    // Declared before the collector because members are initialised in order and the collector's
    // path comes from it. Destruction goes the other way, so the directory outlives the fixture's
    // hold on the collector.
    test::TempDir dir;
    std::shared_ptr<DataCollector> collector = std::make_shared<DataCollector>(dir.path() / "data");
    FakeBackend backend;
};

// Each case starts from a state that would pass and breaks one condition, so the logged reason can
// be tied to that condition.
TEST_F(SyncRunTest, TheGateSkipsWithOneDebugLineAndSendsNothing) {
    const std::string not_logged_in = "DEBUG data sync: skipped (not logged in per config)";
    const std::string expired = "DEBUG data sync: skipped (session expired per config)";
    const std::string no_token = "DEBUG data sync: skipped (no access token in keychain)";
    struct Case {
        const char* what;
        std::function<void(config::AppConfig&)> change;
        std::function<void()> keychain;
        std::string line;
    };
    // Neutral halves of a case: one leaves the config alone, the other leaves the stored token
    // alone.
    auto keep = [](config::AppConfig&) {};
    auto stored = [] {};
    // The expiry has to be later than now: kNow and kNow - 1 are both refused, and kNow + 1 passes
    // after the loop. A deleted token, an empty one and a failing keychain all give the same line.
    const Case cases[] = {
        {"no user", [](auto& s) { s.auth.user.reset(); }, stored, not_logged_in},
        {"no expiry", [](auto& s) { s.auth.expires_at.reset(); }, stored, expired},
        {"expires this second", [](auto& s) { s.auth.expires_at = kNow; }, stored, expired},
        {"expired", [](auto& s) { s.auth.expires_at = kNow - 1; }, stored, expired},
        {"no token", keep, [] { ASSERT_TRUE(config::secure::delete_api_key(config::secure::OAUTH_ACCESS_TOKEN)); },
         no_token},
        {"empty token", keep, [] { ASSERT_TRUE(config::secure::set_api_key(config::secure::OAUTH_ACCESS_TOKEN, "")); },
         no_token},
        {"keychain fails", keep,
         [this] {
             // Without this the token stored at the top of the loop could be answered from the
             // cache, and the scripted failure would not be reached.
             config::secure::testing::clear_cache();
             fake->script(kc::Operation::CopyMatching, kc::status::kInternalComponent);
         },
         no_token},
    };
    for (const auto& c : cases) {
        // Stored again for each case, because the deleting and emptying cases leave no usable
        // token behind.
        ASSERT_TRUE(config::secure::set_api_key(config::secure::OAUTH_ACCESS_TOKEN, "acc-token"));
        auto settings = signed_in();
        c.change(settings);
        c.keychain();
        // Opened after the case has been set up, so it holds what the gate logs and not what the
        // keychain changes may log. Comparing the whole list also proves there is exactly one
        // line.
        testing::LogCapture log;
        EXPECT_FALSE(pass_gate(settings, kNow)) << c.what;
        EXPECT_EQ(log.messages(kUploader), std::vector<std::string>{c.line}) << c.what;
    }
    // The positive side of the boundary. The token is not stored again here, so this also relies
    // on the scripted keychain failure being used up by the last case.
    auto settings = signed_in();
    settings.auth.expires_at = kNow + 1;
    EXPECT_EQ(pass_gate(settings, kNow), "acc-token");

    // Through the whole run: nothing is read, written or sent.
    write_records();
    // Three records are waiting on disk, so an empty request list means that the gate stopped the
    // run and not that there was nothing to send.
    auto without_user = signed_in();
    without_user.auth.user.reset();
    run(without_user);
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_FALSE(fs::exists(data() / kOffsetsFile));
}

// The same settings are run twice: first with everything new, then with progress already recorded.
TEST_F(SyncRunTest, ARunGoesThroughAllThreePhasesAndLogsEachOutcome) {
    write_records();
    const auto settings = signed_in();
    {
        // The inner scope ends this capture before the second run opens its own, which keeps the
        // two lists apart.
        testing::LogCapture log;
        run(settings);
        EXPECT_EQ(log.messages(kUploader),
                  (std::vector<std::string>{
                      "INFO data sync: total on disk sessions=2, judges=1, corrections=0, offsets=UploadOffsets { "
                      "sessions: 0, judge_samples: 0, corrections: 0 }, new_records=3",
                      "INFO data sync: uploaded 3 records",
                      "INFO incremental sync: history_in_config=1, dict_in_config=1, synced_history=0, synced_dict=0, "
                      "new_records=2",
                      "INFO incremental sync: synced 2 records",
                      "DEBUG profile sync: ok",
                  }));
    }
    // The records and the incremental entries go as two separate requests to the upload path, and
    // the profile comes last as a PUT.
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].method, "PUT");
    EXPECT_EQ(requests[2].path, "/v1/profile/sync");
    EXPECT_EQ(requests[2].authorization, "Bearer acc-token");
    // The body is the sanitised config, not the settings as passed in.
    EXPECT_EQ(Json::parse(requests[2].body), (Json{{"config", sanitize_config(settings)}}));

    {
        // The offsets now read 2, 1 and 0 against the same totals on disk, so 3 - 3 = 0 records
        // are new. The synced counts have gone from 0 to 1 each, which leaves 2 - 2 = 0
        // incremental entries.
        testing::LogCapture log;
        run(settings);
        EXPECT_EQ(log.messages(kUploader),
                  (std::vector<std::string>{
                      "INFO data sync: total on disk sessions=2, judges=1, corrections=0, offsets=UploadOffsets { "
                      "sessions: 2, judge_samples: 1, corrections: 0 }, new_records=0",
                      "DEBUG data sync: nothing new to upload",
                      "INFO incremental sync: history_in_config=1, dict_in_config=1, synced_history=1, synced_dict=1, "
                      "new_records=0",
                      "DEBUG incremental sync: nothing new",
                      "DEBUG profile sync: ok",
                  }));
    }
    // The settings go again on every run; nothing else does.
    EXPECT_EQ(backend.requests_to(FakeBackend::kUploadPath).size(), 2u);
    EXPECT_EQ(backend.requests_to(FakeBackend::kProfilePath).size(), 2u);
}

TEST_F(SyncRunTest, AFailingPhaseIsLoggedAndTheNextOneStillRuns) {
    write_records();
    backend.reply(FakeBackend::kUploadPath, 500, "down");
    backend.reply(FakeBackend::kProfilePath, 502, "bad");
    testing::LogCapture log;
    run(signed_in());
    // The user is still present, so the gate lets the run through. Only the id is empty, which the
    // incremental phase refuses.
    auto without_sub = signed_in();
    without_sub.auth.user->sub.clear();
    // Replaces the profile reply alone. The upload path goes on answering 500, as it already did
    // for two requests in the first run.
    backend.reply(FakeBackend::kProfilePath, 200, "");
    run(without_sub);
    auto lines = log.messages(kUploader);
    // Five lines from the first run and four from the second. With no user id the incremental
    // phase fails before it logs its counts, so its warning is at index 7, right after the two
    // lines of the records phase.
    ASSERT_EQ(lines.size(), 9u) << log.text();
    EXPECT_EQ(lines[1], "WARN data sync failed: Polish error: upload 500 Internal Server Error: down");
    EXPECT_EQ(lines[3], "WARN incremental sync failed: Polish error: incremental sync 500 Internal Server Error: down");
    EXPECT_EQ(lines[4], "WARN profile sync failed: Polish error: profile sync 502 Bad Gateway: bad");
    EXPECT_EQ(lines[7], "WARN incremental sync failed: Auth error: History sync requires a user ID");
    EXPECT_EQ(lines[8], "DEBUG profile sync: ok");
}

// Every credential the settings store keeps in the keychain, both sign-in tokens and the
// cloud recogniser's app id: none of them may travel in a body or reach the log.
TEST_F(SyncRunTest, NoSecretLeavesInAnyBody) {
    // The values are distinct, so a match tells which credential got out, and the key names it in
    // the failure message.
    const std::map<std::string, std::string> secrets = {
        {"access token", "SECRET-access-1"}, {"refresh token", "SECRET-refresh-2"}, {"ai key", "SECRET-ai-3"},
        {"volc token", "SECRET-volc-4"},     {"volc app id", "SECRET-app-5"},
    };
    ASSERT_TRUE(config::secure::set_api_key(config::secure::OAUTH_ACCESS_TOKEN, secrets.at("access token")));
    ASSERT_TRUE(config::secure::set_api_key(config::secure::OAUTH_REFRESH_TOKEN, secrets.at("refresh token")));
    auto settings = signed_in();
    settings.ai.provider = "openai";
    settings.ai.api_key = secrets.at("ai key");
    settings.volc_asr.access_token = secrets.at("volc token");
    settings.volc_asr.app_id = secrets.at("volc app id");
    // The copy a run gets is the live settings, credentials filled in from the keychain (where
    // a settings update keeps them; the save itself leaves the keychain alone).
    ASSERT_TRUE(config::secure::set_api_key("openai", secrets.at("ai key")));
    ASSERT_TRUE(config::secure::set_api_key(config::secure::VOLC_ASR_ACCESS_TOKEN, secrets.at("volc token")));
    ASSERT_TRUE(config::store::save_config(dir.path(), settings));
    auto live = config::store::load_config(dir.path()).value();
    // These checks keep the test from passing for the wrong reason: if loading did not fill in the
    // credentials, there would be nothing to find in the bodies.
    ASSERT_EQ(live.ai.api_key, secrets.at("ai key"));
    ASSERT_EQ(live.volc_asr.access_token, secrets.at("volc token"));
    write_records();

    testing::LogCapture log;
    run(live);
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        for (const auto& [name, secret] : secrets) {
            EXPECT_EQ(request.body.find(secret), std::string::npos) << name << " in " << request.path;
        }
        // The access token has to be sent somewhere: it belongs in this header and not in the body
        // searched above.
        EXPECT_EQ(request.authorization, "Bearer " + secrets.at("access token"));
    }
    for (const auto& [name, secret] : secrets) EXPECT_FALSE(log.contains(secret)) << name;
}

// Two runs started together: the second waits for the first and then finds nothing new.
TEST_F(SyncRunTest, RunsStartedTogetherSendEachRecordOnce) {
    write_records();
    // Holds an upload open for 300 ms so that the two runs overlap. If the second did not wait, it
    // could read the old offsets in that time and send the same records again.
    backend.stall(FakeBackend::kUploadPath, std::chrono::milliseconds(300));
    const auto settings = signed_in();
    std::thread first([&] { run(settings); });
    std::thread second([&] { run(settings); });
    first.join();
    second.join();

    // Counts how often each id was sent over all upload requests. A duplicate would show as 2 and
    // a lost record as a missing key, so the comparison catches both.
    std::map<std::string, int> sent;
    for (const auto& request : backend.requests_to(FakeBackend::kUploadPath)) {
        const Json body = Json::parse(request.body);
        for (const auto& record : body["records"]) ++sent[record["data"]["id"].get<std::string>()];
    }
    EXPECT_EQ(sent, (std::map<std::string, int>{{"s-1", 1}, {"s-2", 1}, {"j-1", 1}, {"h-1", 1}, {"w-1", 1}}));
    // The profile has no progress to compare with, so both runs send it.
    EXPECT_EQ(backend.requests_to(FakeBackend::kProfilePath).size(), 2u);
}

TEST_F(SyncRunTest, AnInstalledRunnerReplacesTheRun) {
    int calls = 0;
    // The runner captures local variables by reference and stays installed after this statement,
    // so it has to be removed before the test ends.
    set_sync_runner([&](config::AppConfig, fs::path, std::string url, std::shared_ptr<DataCollector>) {
        ++calls;
        EXPECT_EQ(url, backend.base_url());
    });
    write_records();
    run(signed_in());
    set_sync_runner(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(backend.requests().empty());
    // With the runner gone the normal run is back. Three requests also show that the replaced run
    // moved no offsets, since the records phase still had something to upload.
    run(signed_in());
    EXPECT_EQ(backend.requests().size(), 3u);
}

}  // namespace
}  // namespace murmo::data_collector::uploader
