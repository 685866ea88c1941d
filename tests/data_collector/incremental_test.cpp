/*
 * Checks what an incremental sync sends, given the settings and the state file left by the sync
 * before. The fixture's sync makes a new uploader each time, so what was already sent passes from
 * one call to the next through that file. Tests change the settings or the file between calls and
 * compare the items in the request body. The last test covers the cleaned copy of the settings
 * separately.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "config/types/document_io.hpp"
#include "data_collector/uploader.hpp"
#include "fixtures.hpp"
#include "support/fake_backend.hpp"
#include "support/test_env.hpp"

namespace murmo::data_collector::uploader {
namespace {

namespace fs = std::filesystem;
using test::FakeBackend;

// The quality flag is the only content that varies between entries with different IDs.
config::HistoryRecord entry(std::string id, bool poor = false) {
    config::HistoryRecord record;
    record.id = std::move(id);
    record.created_at = "2026-01-02T03:04:05Z";
    record.raw_text = "原文";
    record.injected_text = "成文";
    record.poor_quality = poor;
    return record;
}

// The text is made from the frequency, so word("w-1", 2) reads "词2" and two words with different
// frequencies also differ in text.
config::DictionaryWord word(std::string id, std::uint32_t frequency) {
    return {std::move(id), "词" + std::to_string(frequency), "auto", std::nullopt, frequency};
}

// The common starting point: four items, with no entry marked poor and word frequencies of 2 and
// 0. Several tests rely on these exact values.
config::AppConfig signed_in(std::string sub = "u-1") {
    auto settings = config::AppConfig::defaults();
    settings.auth.user = config::UserSummary{std::move(sub), "name", "a@b.c", std::nullopt, std::nullopt};
    settings.history.records = {entry("h-1"), entry("h-2")};
    settings.dictionary.words = {word("w-1", 2), word("w-2", 0)};
    return settings;
}

// What a request body sent, as "Kind id".
std::vector<std::string> sent_items(const std::string& body) {
    // Keeps the order of the body, so comparisons with this list check the sending order too.
    std::vector<std::string> items;
    const Json parsed = Json::parse(body);
    for (const auto& record : parsed["records"]) {
        items.push_back(record["type"].get<std::string>() + " " + record["data"]["id"].get<std::string>());
    }
    return items;
}

class IncrementalSyncTest : public ::testing::Test {
protected:
    fs::path data() const { return dir.path() / "data"; }
    // Each call returns a new uploader on the same collector and folder.
    DataUploader uploader(std::string base_url) { return DataUploader(collector, data(), std::move(base_url), "tok"); }
    DataUploader uploader() { return uploader(backend.base_url()); }
    // The items the sync sent (none when it made no request).
    std::vector<std::string> sync(const config::AppConfig& settings, std::string base_url = {}) {
        // The count tells a sync without a request from one with a request; otherwise the body of
        // an older request would be read as this one's. Only the last body is looked at.
        const auto before = backend.requests().size();
        auto sent = uploader(base_url.empty() ? backend.base_url() : base_url).sync_incremental(settings);
        // An EXPECT, since the fatal ASSERT form cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(sent) << sent.error().to_string();
        if (backend.requests().size() == before) return {};
        auto items = sent_items(backend.requests().back().body);
        // The returned number must match the items really in the body.
        EXPECT_EQ(items.size(), sent.value_or(0));
        return items;
    }

    test::TempDir dir;
    std::shared_ptr<DataCollector> collector = std::make_shared<DataCollector>(dir.path() / "data");
    FakeBackend backend;
    testing::LogCapture log;
};

TEST_F(IncrementalSyncTest, FirstSyncSendsEveryEntryAndWordAndRemembersThem) {
    auto settings = signed_in();
    EXPECT_EQ(sync(settings), (std::vector<std::string>{"HistoryRecord h-1", "HistoryRecord h-2", "DictionaryWord w-1",
                                                        "DictionaryWord w-2"}));
    auto request = backend.requests().back();
    EXPECT_EQ(request.path, "/v1/data/upload");
    EXPECT_EQ(request.authorization, "Bearer tok");
    EXPECT_EQ(request.body, R"({"records":[)" + to_json_text(DataRecord::history_record(entry("h-1"))) + "," +
                                to_json_text(DataRecord::history_record(entry("h-2"))) + "," +
                                to_json_text(DataRecord::dictionary_word(word("w-1", 2))) + "," +
                                to_json_text(DataRecord::dictionary_word(word("w-2", 0))) + "]}");

    // The fields are, in order, user, server, history IDs, poor-quality flags, word IDs and word
    // frequencies.
    SyncState expected{"u-1",          backend.base_url(),      {"h-1", "h-2"}, {{"h-1", false}, {"h-2", false}},
                       {"w-1", "w-2"}, {{"w-1", 2}, {"w-2", 0}}};
    EXPECT_EQ(uploader().load_sync_state(), expected);
    EXPECT_EQ(test::read_file(data() / kSyncStateFile), sync_state_file_text(expected));
    // The line above compares the file with the writer's own output, which would also pass if the
    // layout changed. This literal pins the key order and the two-space indent.
    EXPECT_TRUE(sync_state_file_text(expected).starts_with("{\n  \"user_id\": \"u-1\",\n  \"server_url\": "));

    // Unchanged: no request and the state file stays as it is.
    const auto saved_at = fs::last_write_time(data() / kSyncStateFile);
    EXPECT_TRUE(sync(settings).empty());
    // The same server written with trailing slashes is the same server.
    EXPECT_TRUE(sync(settings, backend.base_url() + "//").empty());
    EXPECT_EQ(fs::last_write_time(data() / kSyncStateFile), saved_at);
    // The summary is logged even when there is nothing to send.
    EXPECT_EQ(log.messages("murmo_lib::data_collector::uploader").back(),
              "INFO incremental sync: history_in_config=2, dict_in_config=2, synced_history=2, synced_dict=2, "
              "new_records=0");
}

TEST_F(IncrementalSyncTest, OnlyNewChangedAndRemovedItemsAreSent) {
    struct Case {
        const char* what;
        std::function<void(config::AppConfig&)> change;
        std::vector<std::string> sent;
    };
    // An entry is compared by ID and quality flag, a word by ID and frequency, so edits to text or
    // description alone send nothing. The order is changed entries, deleted entries, changed
    // words, deleted words.
    const Case cases[] = {
        {"new entry",
         [](auto& s) { s.history.records.insert(s.history.records.begin(), entry("h-0")); },
         {"HistoryRecord h-0"}},
        {"marked poor", [](auto& s) { s.history.records[1].poor_quality = true; }, {"HistoryRecord h-2"}},
        {"text edited", [](auto& s) { s.history.records[0].raw_text = "改过"; }, {}},
        {"frequency 2 to 3", [](auto& s) { s.dictionary.words[0].frequency = 3; }, {"DictionaryWord w-1"}},
        {"description only", [](auto& s) { s.dictionary.words[0].description = "说明"; }, {}},
        {"entry deleted", [](auto& s) { s.history.records.erase(s.history.records.begin()); }, {"HistoryDelete h-1"}},
        {"word deleted", [](auto& s) { s.dictionary.words.pop_back(); }, {"DictionaryDelete w-2"}},
        {"all at once",
         [](auto& s) {
             // Against the starting point, h-1 is gone, h-2 turns poor and h-3 is new; w-1 is gone
             // and w-2 rises from 0 to 1.
             s.history.records = {entry("h-2", true), entry("h-3")};
             s.dictionary.words = {word("w-2", 1)};
         },
         {"HistoryRecord h-2", "HistoryRecord h-3", "HistoryDelete h-1", "DictionaryWord w-2", "DictionaryDelete w-1"}},
        {"another account",
         [](auto& s) {
             // Another user starts from an empty state, so everything left is sent as new. The
             // missing h-2 gives no delete, because this account never had it.
             s.auth.user->sub = "u-2";
             s.history.records.pop_back();
         },
         {"HistoryRecord h-1", "DictionaryWord w-1", "DictionaryWord w-2"}},
    };
    for (const auto& c : cases) {
        // Removing the state file makes each case begin with a first sync of all four items.
        fs::remove_all(data());
        auto settings = signed_in();
        ASSERT_EQ(sync(settings).size(), 4u);
        c.change(settings);
        EXPECT_EQ(sync(settings), c.sent) << c.what;
        // Once sent, a change is not sent again.
        EXPECT_TRUE(sync(settings).empty()) << c.what;
    }
}

TEST_F(IncrementalSyncTest, TheStateBelongsToOneAccountOnOneServer) {
    const std::string server = backend.base_url();
    SyncState known{"u-1", server, {"h-1"}, {{"h-1", false}}, {}, {}};
    struct Case {
        std::string user;
        std::string url;
        bool kept;
    };
    // Trailing slashes on the requested URL are ignored, but user IDs are compared exactly, so
    // "U-1" is another account.
    const Case cases[] = {
        {"u-1", server, true},        {"u-1", server + "//", true}, {"u-2", server, false},
        {"u-1", server + "x", false}, {"U-1", server, false},
    };
    for (const auto& c : cases) {
        auto chosen = SyncState::for_account(known, c.user, c.url);
        if (c.kept) {
            EXPECT_EQ(chosen, known) << c.user << " " << c.url;
        } else {
            // A state that does not match is replaced by an empty one already carrying the new
            // user and server.
            EXPECT_EQ(chosen, (SyncState{c.user, c.url, {}, {}, {}, {}})) << c.user << " " << c.url;
        }
    }
    // A stored URL that itself ends in a slash never matches.
    auto edited = known;
    edited.server_url = server + "/";
    EXPECT_TRUE(SyncState::for_account(edited, "u-1", server).history_ids.empty());
}

TEST_F(IncrementalSyncTest, TheStateFileIsReadLeniently) {
    const SyncState full{"u-1", "https://x", {"h-1"}, {{"h-1", true}}, {"w-1"}, {{"w-1", 7}}};
    // Unknown keys are skipped and missing ones take defaults, but one bad value discards the
    // whole state, including a valid user_id. 4294967296 is one above the largest 32-bit unsigned
    // value, -1 is below zero, and 1 is a number where a boolean is needed.
    const std::pair<std::string, SyncState> cases[] = {
        {sync_state_file_text(full), full},
        {R"({"user_id":"u-1","extra":{"a":[1]}})", {"u-1", "", {}, {}, {}, {}}},
        {R"({"dictionary_ids":["w-1"]})", {"", "", {}, {}, {"w-1"}, {}}},
        {R"({"user_id":"u-1","dictionary_frequencies":{"w-1":4294967296}})", {}},
        {R"({"user_id":"u-1","dictionary_frequencies":{"w-1":-1}})", {}},
        {R"({"user_id":"u-1","history_poor_quality":{"h-1":1}})", {}},
        {R"({"user_id":7})", {}},
        {R"({"user_id":"u-1"} trailing)", {}},
        {"[]", {}},
    };
    // No sync has run in this test, so the folder has to be made before the file is written.
    fs::create_directories(data());
    for (const auto& [text, expected] : cases) {
        test::write_file(data() / kSyncStateFile, text);
        EXPECT_EQ(uploader().load_sync_state(), expected) << text;
    }
}

TEST_F(IncrementalSyncTest, AFrequencyMissingFromTheStateCountsAsZero) {
    fs::create_directories(data());
    // All IDs are known but both maps are empty. Word w-1 has frequency 2 against an assumed 0 and
    // is sent; w-2 has 0 and counts as unchanged, as do the entries, whose flags are false.
    SyncState state{"u-1", backend.base_url(), {"h-1", "h-2"}, {}, {"w-1", "w-2"}, {}};
    test::write_file(data() / kSyncStateFile, sync_state_file_text(state));
    EXPECT_EQ(sync(signed_in()), std::vector<std::string>{"DictionaryWord w-1"});
}

TEST_F(IncrementalSyncTest, FailuresLeaveTheStateAsItWas) {
    auto settings = signed_in();
    ASSERT_EQ(sync(settings).size(), 4u);
    const auto saved = test::read_file(data() / kSyncStateFile);
    // Gives each call below something new to send, so a state saved in spite of the failure would
    // differ from the stored text.
    settings.history.records.push_back(entry("h-9"));

    backend.reply(FakeBackend::kUploadPath, 503, "later");
    auto failed = uploader().sync_incremental(settings);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Polish error: incremental sync 503 Service Unavailable: later");
    EXPECT_EQ(test::read_file(data() / kSyncStateFile), saved);

    // Taken after the 503, so the equal count at the end shows that the refusals below made no
    // request.
    const auto requests = backend.requests().size();
    for (auto user :
         {std::optional<config::UserSummary>{}, std::optional<config::UserSummary>{config::UserSummary{}}}) {
        auto without = settings;
        // A missing user and a user with blank fields are refused alike.
        without.auth.user = user;
        auto refused = uploader().sync_incremental(without);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "Auth error: History sync requires a user ID");
    }
    auto no_token = DataUploader(collector, data(), backend.base_url(), "").sync_incremental(settings);
    ASSERT_FALSE(no_token);
    EXPECT_EQ(no_token.error().to_string(), "Auth error: 上传需要登录");
    EXPECT_EQ(backend.requests().size(), requests);
    EXPECT_EQ(test::read_file(data() / kSyncStateFile), saved);
}

TEST(SanitizeConfigTest, RemovesExactlyTheSecretsTheHistoryAndTheDictionary) {
    auto settings = signed_in();
    // The secrets get real values, so one that slipped through would show in the comparison.
    settings.ai.api_key = "sk-ai";
    settings.volc_asr.app_id = "volc-app";
    settings.volc_asr.access_token = "volc-token";
    settings.auth.expires_at = 1900000000;

    // Starts from the full settings and takes out just the listed keys, so equality fails both for
    // a secret left in and for a setting removed by mistake.
    Json expected = config::to_value(settings);
    expected["ai"].erase("apiKey");
    expected["volcAsr"].erase("appId");
    expected["volcAsr"].erase("accessToken");
    expected["auth"].erase("clientId");
    expected["auth"].erase("expiresAt");
    expected.erase("history");
    expected.erase("dictionary");
    const Json cleaned = sanitize_config(settings);
    EXPECT_EQ(cleaned, expected);
    // Neighbours of the removed keys must be present. The comparison alone would not notice if
    // they were absent from both sides.
    EXPECT_EQ(cleaned["auth"]["user"]["sub"], "u-1");
    EXPECT_TRUE(cleaned["auth"].contains("serverUrl"));
    EXPECT_TRUE(cleaned["auth"].contains("provider"));
    EXPECT_TRUE(cleaned["ai"].contains("baseUrl"));
}

}  // namespace
}  // namespace murmo::data_collector::uploader
