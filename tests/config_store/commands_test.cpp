/*
 * Drives the settings commands through the headless app's router and checks what an update or an
 * append leaves behind: the live document, config.json, the reply, the events and the stored
 * credentials. The central check is equivalence: `update_config` must give what
 * `merged_the_long_way` computes from the whole document, and `append_history_record` must store
 * what sending the whole history back would store. Some tests write their starting document
 * straight into `state->config` before each run. Sync runs are counted by the fixture's own runner
 * instead of uploading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <atomic>
#include <filesystem>
#include <thread>

#include "config/commands/commands.hpp"
#include "config/types/document_io.hpp"
#include "data_collector/uploader.hpp"
#include "keychain/store_fixture.hpp"
#include "lib/command_table.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "status/status.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"

namespace murmo::config::commands {
namespace {

// The base fixture's SetUp runs first and its TearDown last, so the app, the managed state and the
// sync runner exist only while the secret store's test setup is in place.
class SettingsCommandsTest : public test::SecretStoreTest {
protected:
    void SetUp() override {
        test::SecretStoreTest::SetUp();
        lib::register_commands(harness.app());
        state = state::AppState::create(AppConfig::defaults(), dir.path());
        harness.app().states().manage(state);
        // Fixed answers, so the status does not depend on what the machine running the tests has
        // granted.
        status::set_grant_probe({[] { return true; }, [] { return false; }});
        // The runner captures `this`, so TearDown has to clear it before the fixture is destroyed;
        // a later sync would otherwise write to a dead counter.
        data_collector::uploader::set_sync_runner(
            [this](AppConfig, std::filesystem::path, std::string, std::shared_ptr<data_collector::DataCollector>) {
                ++syncs;
            });
    }
    void TearDown() override {
        data_collector::uploader::set_sync_runner(nullptr);
        test::SecretStoreTest::TearDown();
    }

    framework::Reply update(Json patch) { return harness.call("update_config", {{"partial", std::move(patch)}}); }
    int sync_count() {
        // Wait until the runtime is idle before reading; a count taken at once could miss a sync
        // still under way.
        runtime::wait_idle();
        return syncs.load();
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& event : harness.backend().events()) names.push_back(event.event);
        return names;
    }

    // Read back through the parser, so a comparison covers what is really on disk; `value()`
    // throws if the file does not parse.
    AppConfig load_file() { return parse_app_config(test::read_file(dir.path() / "config.json")).value(); }

    test::TempDir dir;
    test::HeadlessApp harness;
    std::shared_ptr<state::AppState> state;
    std::atomic<int> syncs{0};
};

TEST_F(SettingsCommandsTest, APatchChangesOnlyWhatItNames) {
    auto reply = update({{"general", {{"language", "en-US"}}}});
    ASSERT_TRUE(reply) << reply.error();
    // One changed field on top of the defaults. The live document, the reply, `get_config` and the
    // file must all agree with it.
    auto expected = AppConfig::defaults();
    expected.general.language = "en-US";
    EXPECT_EQ(state->config->copy(), expected);
    EXPECT_EQ(*reply, to_value(expected));
    EXPECT_EQ(harness.call("get_config").value(), to_value(expected));
    EXPECT_EQ(event_names(), (std::vector<std::string>{"config:updated", "app:status"}));
    EXPECT_EQ(harness.backend().events()[0].payload, Json(nullptr));
    EXPECT_EQ(harness.backend().events()[1].payload["ready"], Json(false));
    EXPECT_EQ(load_file(), expected);
}

TEST_F(SettingsCommandsTest, ABadPatchChangesNothing) {
    ASSERT_TRUE(update({{"general", {{"language", "en-US"}}}}));
    auto before = test::read_file(dir.path() / "config.json");
    auto events_before = harness.backend().events().size();

    // The two failures differ in kind: null for a section, and text where an object belongs. In
    // both, the message comes without a `Serialization error` prefix.
    for (const Json& bad : {Json{{"history", nullptr}}, Json{{"general", "text"}}}) {
        auto reply = update(bad);
        ASSERT_FALSE(reply);
        EXPECT_FALSE(reply.error().starts_with("Serialization error")) << reply.error();
    }
    // With two bad sections the reader names the first by name order, as reading the whole
    // merged document does.
    EXPECT_EQ(update({{"general", "x"}, {"ai", 1}}).error(), "invalid type: integer `1`, expected struct AiProviderConfig");
    EXPECT_EQ(test::read_file(dir.path() / "config.json"), before);
    EXPECT_EQ(state->config->copy().general.language, "en-US");
    EXPECT_EQ(harness.backend().events().size(), events_before);
}

// What an update must make of the live document: the patch merged into the document's whole
// value form and read back, or that reading's failure.
std::expected<AppConfig, std::string> merged_the_long_way(const AppConfig& live, const Json& patch) {
    // The slow reference for the tests below. It works on its own copy and touches no shared
    // state, so it can run before the update it is compared with.
    Json value = to_value(live);
    merge_json(value, patch);
    return decode_value<AppConfig>(value);
}

TEST_F(SettingsCommandsTest, AnUpdateReadsWhatMergingTheWholeDocumentWould) {
    const auto realistic =
        parse_app_config(test::read_file(test::source_dir() / "tests/config_types/fixtures/realistic_document.json"))
            .value();
    const Json record = {{"id", "n"}, {"createdAt", "t"}, {"rawText", "x"}, {"injectedText", "x"}};
    // The stored lists as the pages send them back, edited as the pages edit them.
    Json records = Json::array();
    for (const auto& stored : realistic.history.records) records.push_back(to_value(stored));
    // `flagged` below indexes the second record, and `doubled` and `removed` need a first.
    ASSERT_GE(records.size(), 2u);
    Json words = Json::array();
    for (const auto& stored : realistic.dictionary.words) words.push_back(to_value(stored));
    // The list is taken by value, so an edit leaves the source list as it was for the next
    // variant.
    auto edited = [](Json list, auto edit) {
        edit(list);
        return list;
    };
    const Json appended = edited(records, [&](Json& list) { list.insert(list.begin(), record); });
    const Json removed = edited(records, [](Json& list) { list.erase(list.begin()); });
    const Json flagged = edited(records, [](Json& list) { list[1]["poorQuality"] = !list[1]["poorQuality"].get<bool>(); });
    const Json doubled = edited(records, [](Json& list) { list.push_back(list[0]); });
    const Json reversed = edited(records, [](Json& list) { std::reverse(list.begin(), list.end()); });
    // The bad record comes last, after the stored ones that read well; the failure must still
    // leave none of the patch in the live document.
    const Json broken = edited(records, [](Json& list) { list.push_back({{"id", "bad"}, {"createdAt", 5}}); });
    const Json new_word = {{"id", "w-new"}, {"text", "新词"}, {"source", "manual"}};
    const Json more_words = edited(words, [&](Json& list) { list.insert(list.begin(), new_word); });
    // Patches that succeed and patches that fail are mixed; which of the two a row is comes from
    // `merged_the_long_way`, not from the table.
    const std::vector<Json> patches = {
        {{"history", {{"records", appended}}}, {"stats", {{"totalCharsRaw", 9}}}},  // the append after a dictation
        {{"history", {{"records", removed}}}},
        {{"history", {{"records", flagged}}}},
        {{"history", {{"records", doubled}}}},                                // a stored record sent twice
        {{"history", {{"records", reversed}}}},
        {{"history", {{"records", broken}}}},                                 // failing after records kept
        {{"dictionary", {{"words", more_words}}}},
        {{"dictionary", {{"words", more_words}, {"autoLearnEnabled", "no"}}}},  // the other key fails first
        {{"dictionary", {{"words", edited(more_words, [](Json& list) { list.push_back(1); })}}}},
        {{"auth", {{"user", {{"nickname", "新"}}}}}},                        // a nested record merged
        {{"auth", {{"user", {{"sub", 5}}}}}},                                // ... and failing inside
        {{"auth", {{"user", {{"unknown", {{"deep", {1}}}}}}}}},              // unknown nested keys
        {{"auth", {{"user", nullptr}}}},                                     // a record replaced by null
        {{"audio", {{"device_id", "USB"}}}},                                 // second spelling beside the first
        {{"audio", {{"deviceId", {{"a", 1}}}}}},                             // an object where none was
        {{"general", {"zh-CN", true, false}}},                               // a section in array form
        {{"history", {{"records", {record}}, {"extra", 1}}}},                // the list replaced
        {{"dictionary", {{"autoLearnEnabled", true}}}},                      // the list kept
        {{"stats", {{"totalCharsRaw", -1}}}},
        {{"hotkey", {{"toggle", "Alt+X"}, {"toggleChat", nullptr}}}},
        {{"feishu", {{"contacts", Json::array()}}}, {"profile", {{"interests", {"a"}}}}},
        {{"general", {{"language", "zh-CN"}}}, {"ai", 1}},                   // the first failing section decides
    };
    // The live document is put back to the fixture before each patch, so a row's result does not
    // depend on the rows before it.
    for (const auto& patch : patches) {
        *state->config->lock() = realistic;
        const auto expected = merged_the_long_way(realistic, patch);
        const auto reply = update(patch);
        if (expected) {
            ASSERT_TRUE(reply) << patch << ": " << reply.error();
            EXPECT_EQ(state->config->copy(), *expected) << patch;
            EXPECT_EQ(*reply, to_value(*expected)) << patch;
        } else {
            // The failure must match in wording too, and leave the live document as it was.
            ASSERT_FALSE(reply) << patch;
            EXPECT_EQ(reply.error(), expected.error()) << patch;
            EXPECT_EQ(state->config->copy(), realistic) << patch;
        }
    }
}

// One random edit of a list the way a page might send it back: records added (often under
// an id the list has already), removed, repeated, moved, changed, nulled, in their array form.
void edit_randomly(Json& list, std::mt19937& random, bool history) {
    // `bound` must be at least 1: with 0, `bound - 1` wraps to the largest `size_t`. The calls
    // below pass a constant, `size() + 1`, or a size already known to be non-zero.
    auto pick = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
    auto chance = [&](int percent) { return static_cast<int>(pick(100)) < percent; };
    // Six possible ids, `r0` to `r5` or `w0` to `w5`, so that an added element often repeats one
    // already there.
    const std::string id = (history ? "r" : "w") + std::to_string(pick(6));
    const Json fresh = history ? Json{{"id", id}, {"createdAt", "t" + std::to_string(pick(3))}, {"rawText", "x"},
                                      {"injectedText", "x"}}
                               : Json{{"id", id}, {"text", "词" + std::to_string(pick(3))}, {"source", "manual"}};
    // For an empty list this is 0 and not a valid index; the cases that use it rule out an empty
    // list first.
    const std::size_t at = list.empty() ? 0 : pick(list.size());
    switch (pick(10)) {
        case 0: list.insert(list.begin() + static_cast<std::ptrdiff_t>(list.empty() ? 0 : pick(list.size() + 1)), fresh); break;
        case 1:
            if (!list.empty()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        case 2:
            if (!list.empty()) list.insert(list.begin() + static_cast<std::ptrdiff_t>(pick(list.size() + 1)), list[at]);
            break;
        case 3:
            if (list.size() > 1) std::swap(list[at], list[pick(list.size())]);
            break;
        case 4: std::shuffle(list.begin(), list.end(), random); break;
        case 5:
            // Elements need not be objects: an earlier edit of the same list may have left an
            // array form or a null here.
            if (!list.empty() && list[at].is_object()) {
                auto& element = list[at];
                if (history) {
                    element["poorQuality"] = chance(50);
                    element["polishedText"] = chance(50) ? Json(nullptr) : Json("p" + std::to_string(pick(3)));
                    if (chance(50)) element["durationSeconds"] = chance(30) ? Json(nullptr) : Json(pick(5) * 0.5);
                } else {
                    element["frequency"] = pick(4);
                    element["description"] = chance(50) ? Json(nullptr) : Json("d");
                }
            }
            break;
        case 6:
            if (!list.empty() && list[at].is_object()) list[at]["unknown"] = {{"deep", {1, 2}}};
            break;
        case 7:
            // The key taken out is one that `fresh` leaves out as well.
            if (!list.empty() && list[at].is_object()) list[at].erase(history ? "poorQuality" : "frequency");
            break;
        case 8:  // rare failures: a null element, a required key nulled, a wrong type
            // This case comes up in one edit of ten and goes on in a quarter of those, about one
            // in forty overall. That keeps failures rare, as the upper bound at the end of the
            // random test needs.
            if (!chance(25)) break;
            if (list.empty() || chance(30)) {
                list.push_back(nullptr);
            } else if (list[at].is_object()) {
                list[at][history ? "rawText" : "text"] = chance(50) ? Json(nullptr) : Json(5);
            }
            break;
        default:
            if (history) {
                // Values by position, in the order in which a test below initialises
                // `HistoryRecord`; the ninth, its closing flag, is left off.
                list.insert(list.begin(), Json::array({id, "t", "chat", "q", nullptr, "", Json::array(), nullptr}));
            } else {
                list.insert(list.begin(), Json::array({id, "词", "auto", nullptr}));
            }
    }
}

TEST_F(SettingsCommandsTest, RandomWholeListEditsReadAsTheFullMergeReads) {
    // A fixed seed repeats the same run with the same standard library; the distributions and
    // `shuffle` are not specified to give the same values across libraries. The seed and update
    // number in the trace lead back to a failing step.
    constexpr unsigned kSeed = 20260101;
    constexpr int kUpdates = 400;
    std::mt19937 random(kSeed);
    auto live = parse_app_config(test::read_file(test::source_dir() / "tests/config_types/fixtures/realistic_document.json"))
                    .value();
    *state->config->lock() = live;
    int failures = 0;
    for (int update_number = 0; update_number < kUpdates; ++update_number) {
        SCOPED_TRACE("seed " + std::to_string(kSeed) + ", update " + std::to_string(update_number));
        // Both lists are taken afresh from the live document, so the edits of earlier accepted
        // updates are still in them.
        Json records = to_value(live.history)["records"];
        Json words = to_value(live.dictionary)["words"];
        // 0 edits the history, 1 the dictionary, 2 both.
        const auto kind = std::uniform_int_distribution<int>(0, 2)(random);
        Json patch = Json::object();
        const int edits = std::uniform_int_distribution<int>(1, 3)(random);
        if (kind != 1) {
            for (int i = 0; i < edits; ++i) edit_randomly(records, random, true);
            patch["history"] = {{"records", records}};
        }
        if (kind != 0) {
            for (int i = 0; i < edits; ++i) edit_randomly(words, random, false);
            patch["dictionary"] = {{"words", words}};
        }
        const auto expected = merged_the_long_way(live, patch);
        const auto reply = update(patch);
        if (expected) {
            ASSERT_TRUE(reply) << patch << ": " << reply.error();
            ASSERT_EQ(state->config->copy(), *expected) << patch;
            ASSERT_EQ(*reply, to_value(*expected)) << patch;
            // Carry the accepted document forward; after a refused update `live` stays, matching
            // the unchanged state.
            live = *expected;
        } else {
            ++failures;
            ASSERT_FALSE(reply) << patch;
            ASSERT_EQ(reply.error(), expected.error()) << patch;
            ASSERT_EQ(state->config->copy(), live) << patch;
        }
    }
    // Both sides of the comparison were exercised.
    EXPECT_GT(failures, 0);
    // At most 199 of the 400 updates may fail.
    EXPECT_LT(failures, kUpdates / 2);
}

// A record whose counts would not fit: the update the pages made would have been refused
// (the sum past 64 bits sent as a floating-point number, an infinite total as null), and so
// is the append, changing nothing.
TEST_F(SettingsCommandsTest, AnAppendPastWhatACountHoldsChangesNothing) {
    constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
    const Json abc = {{"id", "r"}, {"createdAt", "t"}, {"rawText", "abc"}, {"injectedText", "abc"}};
    // A double holds up to about 1.8e308, so adding 1.7e308 to 1.7e308 overflows to infinity;
    // `long_back` does the same towards minus infinity.
    const Json long_one = {{"id", "r"}, {"createdAt", "t"}, {"rawText", ""}, {"injectedText", ""}, {"durationSeconds", 1.7e308}};
    const Json long_back = {{"id", "r"}, {"createdAt", "t"}, {"rawText", ""}, {"injectedText", ""}, {"durationSeconds", -1.7e308}};
    struct Case {
        const char* name;
        std::uint64_t chars;
        double seconds;
        Json record;
        std::optional<Json> page_stats;  // what the page would have sent; none: the append fits
    };
    // `abc` adds 3. From the maximum less 3 the sum is exactly the maximum and fits; from the
    // maximum less 2 it is one too many. As a double, the maximum already rounds to 2^64, and
    // adding 1.0 leaves it there.
    const std::vector<Case> cases = {
        {"the last characters that fit", kMost - 3, 0.0, abc, std::nullopt},
        {"characters past 64 bits", kMost - 2, 0.0, abc, Json{{"totalCharsRaw", static_cast<double>(kMost) + 1.0}}},
        {"seconds past the largest number", 0, 1.7e308, long_one, Json{{"totalDictationSeconds", nullptr}}},
        {"seconds past the smallest number", 0, -1.7e308, long_back, Json{{"totalDictationSeconds", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty history and the given totals, set through the update
        // command, so that file and live document agree before the snapshots are taken.
        ASSERT_TRUE(update({{"history", {{"records", Json::array()}}},
                            {"stats", {{"totalCharsRaw", c.chars}, {"totalDictationSeconds", c.seconds}}}}));
        const auto document = state->config->copy();
        const auto file = test::read_file(dir.path() / "config.json");
        const auto events = harness.backend().events().size();
        auto reply = harness.call("append_history_record", {{"record", c.record}}, "floating");
        if (!c.page_stats) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(state->config->copy().stats.total_chars_raw, kMost);
            continue;
        }
        ASSERT_FALSE(reply);
        EXPECT_EQ(test::read_file(dir.path() / "config.json"), file);
        EXPECT_EQ(state->config->copy(), document);
        EXPECT_EQ(harness.backend().events().size(), events);
        // Sent last, because it is an update of its own: it must fail with the same words as the
        // append.
        EXPECT_EQ(reply.error(), update({{"stats", *c.page_stats}}).error());
    }
}

TEST_F(SettingsCommandsTest, ANonObjectPatchStillSavesAndNotifies) {
    // A patch that is no object changes no setting, yet the command still goes through saving and
    // notifying: this call creates the file.
    ASSERT_TRUE(update(Json(5)));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "config.json"));
    EXPECT_EQ(event_names(), (std::vector<std::string>{"config:updated", "app:status"}));
    ASSERT_TRUE(update({{"unknownMember", 1}}));
    // The unknown key is accepted without an error but does not reach the file.
    EXPECT_EQ(test::read_file(dir.path() / "config.json").find("unknownMember"), std::string::npos);
}

TEST_F(SettingsCommandsTest, SyncStartsWhenSyncTurnsOnOrHistoryChangesWithSyncOn) {
    const Json record = {{"id", "r"}, {"createdAt", "t"}, {"rawText", "x"}, {"injectedText", "x"}};
    ASSERT_TRUE(update({{"history", {{"records", Json::array()}}}}));
    ASSERT_TRUE(harness.call("append_history_record", {{"record", record}}));
    // The zero is meaningful because `sync_count` has waited for pending work.
    EXPECT_EQ(sync_count(), 0);  // sync off
    ASSERT_TRUE(update({{"general", {{"cloudSyncEnabled", true}}}}));
    EXPECT_EQ(sync_count(), 1);  // turned on
    ASSERT_TRUE(update({{"general", {{"cloudSyncEnabled", true}}}}));
    EXPECT_EQ(sync_count(), 1);  // already on, history untouched
    ASSERT_TRUE(update({{"history", {{"records", Json::array()}}}}));
    EXPECT_EQ(sync_count(), 2);  // history touched while on
    ASSERT_TRUE(harness.call("append_history_record", {{"record", record}}));
    EXPECT_EQ(sync_count(), 3);  // a record appended while on
}

TEST_F(SettingsCommandsTest, CredentialsStayOutOfTheFileAndClearingOneForgetsIt) {
    ASSERT_TRUE(update({{"ai", {{"apiKey", "sk-1"}}}, {"volcAsr", {{"accessToken", "vt"}}}}));
    auto file = test::read_file(dir.path() / "config.json");
    EXPECT_EQ(file.find("sk-1"), std::string::npos);
    // Searched with its quotes, since the two bare letters could occur inside another word of the
    // file.
    EXPECT_EQ(file.find("\"vt\""), std::string::npos);
    EXPECT_EQ(secure::get_api_key("openai").value(), "sk-1");
    EXPECT_EQ(secure::get_api_key(secure::VOLC_ASR_ACCESS_TOKEN).value(), "vt");

    ASSERT_TRUE(update({{"ai", {{"apiKey", ""}}}}));
    EXPECT_EQ(secure::get_api_key("openai").value(), std::nullopt);
    // Forgetting one credential leaves the other stored.
    EXPECT_EQ(secure::get_api_key(secure::VOLC_ASR_ACCESS_TOKEN).value(), "vt");
}

// The history append as the pages made it before the native append existed: the whole
// history sent back with the record on top, and the two counts computed from the stored ones.
Json whole_history_append(const AppConfig& live, const HistoryRecord& record, std::uint64_t utf16_length) {
    // The new record goes first, as the stored list runs newest first.
    Json records = Json::array({to_value(record)});
    for (const auto& stored : live.history.records) records.push_back(to_value(stored));
    // A record without a duration, such as the chat one below, adds 0.0 seconds. The text length
    // is passed in by the caller, so this reference does not rely on the program's own counting.
    return {{"history", {{"records", records}}},
            {"stats",
             {{"totalCharsRaw", live.stats.total_chars_raw + utf16_length},
              {"totalDictationSeconds", live.stats.total_dictation_seconds + record.duration_seconds.value_or(0.0)}}}};
}

TEST_F(SettingsCommandsTest, AnAppendStoresWhatSendingTheWholeHistoryStored) {
    auto realistic =
        parse_app_config(test::read_file(test::source_dir() / "tests/config_types/fixtures/realistic_document.json"))
            .value();
    realistic.general.cloud_sync_enabled = false;
    // The fixture's count stands at the largest value; adding to it is refused (tested below).
    realistic.stats.total_chars_raw = 1234;
    HistoryRecord dictation{"1767225600000-a1b2c3", "2026-01-01T00:00:00.000Z", RecordType::Transcription,
                            "你好 world", std::string("你好，world。"), "你好，world。", {}, 2.75, false};
    HistoryRecord chat{"1767225600001-x", "2026-01-01T00:00:01.000Z", RecordType::Chat, "😀 ok?", std::nullopt, "",
                       {{"user", "😀 ok?"}, {"assistant", "ok"}}, std::nullopt, false};
    // Lengths in UTF-16 code units: one for each Chinese character, two for the emoji.
    const std::vector<std::pair<HistoryRecord, std::uint64_t>> cases = {{dictation, 8}, {chat, 6}};
    for (const auto& [record, length] : cases) {
        *state->config->lock() = realistic;
        auto events_before = harness.backend().events().size();
        ASSERT_TRUE(update(whole_history_append(realistic, record, length)));
        // Results of the whole-history update, taken before the document is reset for the append.
        const auto expected_document = state->config->copy();
        const auto expected_file = test::read_file(dir.path() / "config.json");
        const auto expected_events = harness.backend().events().size() - events_before;

        *state->config->lock() = realistic;
        // Removing the file makes sure that the one compared below was written by the append, not
        // left by the update.
        std::filesystem::remove(dir.path() / "config.json");
        events_before = harness.backend().events().size();
        auto reply = harness.call("append_history_record", {{"record", to_value(record)}}, "floating");
        ASSERT_TRUE(reply) << reply.error();
        // The append answers null, whereas an update answers with the whole document.
        EXPECT_EQ(*reply, Json(nullptr));
        EXPECT_EQ(state->config->copy(), expected_document) << record.id;
        EXPECT_EQ(test::read_file(dir.path() / "config.json"), expected_file) << record.id;
        const auto events = harness.backend().events();
        // Counted from `events_before`, since the backend's list still holds the events of the
        // earlier runs.
        ASSERT_EQ(events.size() - events_before, expected_events);
        EXPECT_EQ(events[events_before].event, "config:updated");
        EXPECT_EQ(events[events_before].payload, Json(nullptr));
        EXPECT_EQ(events[events_before + 1].event, "app:status");
    }
}

TEST_F(SettingsCommandsTest, ABadAppendChangesNothingAndSaysWhatTheUpdateWouldHaveSaid) {
    ASSERT_TRUE(update({{"general", {{"language", "en-US"}}}}));
    const auto before = test::read_file(dir.path() / "config.json");
    const auto document = state->config->copy();
    const auto events_before = harness.backend().events().size();
    // A number for the time, a missing `rawText`, and null in place of a record.
    for (const Json& bad : {Json{{"id", "r"}, {"createdAt", 5}, {"rawText", "a"}, {"injectedText", "a"}},
                            Json{{"id", "r"}, {"createdAt", "t"}, {"injectedText", "a"}}, Json(nullptr)}) {
        auto reply = harness.call("append_history_record", {{"record", bad}});
        ASSERT_FALSE(reply) << bad;
        // The matching update fails too, so the two calls together still leave file, document and
        // events untouched.
        EXPECT_EQ(reply.error(), update({{"history", {{"records", Json::array({bad})}}}}).error()) << bad;
    }
    EXPECT_FALSE(harness.call("append_history_record", Json::object()));
    EXPECT_EQ(test::read_file(dir.path() / "config.json"), before);
    EXPECT_EQ(state->config->copy(), document);
    EXPECT_EQ(harness.backend().events().size(), events_before);
}

TEST_F(SettingsCommandsTest, AppendsFromTwoWindowsAtOnceKeepEveryRecord) {
    constexpr int kEach = 20;
    // Ids such as `chat0` carry the window's name and a running number, so the order can be
    // checked for each window afterwards.
    auto append_from = [this](const std::string& window) {
        for (int i = 0; i < kEach; ++i) {
            Json record = {{"id", window + std::to_string(i)}, {"createdAt", "t"}, {"rawText", "ab"}, {"injectedText", "ab"},
                           {"durationSeconds", 0.5}};
            EXPECT_TRUE(harness.call("append_history_record", {{"record", record}}, window));
        }
    };
    // The second window runs on the main thread while `chat` runs on its own. If two appends read
    // the same stored history before either wrote, one record would be lost.
    std::thread chat([&] { append_from("chat"); });
    append_from("floating");
    // Wait for the other thread before reading the file, or its last records could be missing.
    chat.join();
    const auto stored = load_file();
    ASSERT_EQ(stored.history.records.size(), 2u * kEach);
    // Two windows, two characters, twenty records: 80. The seconds come to exactly 20.0, because
    // 0.5 has an exact binary form.
    EXPECT_EQ(stored.stats.total_chars_raw, 2u * 2 * kEach);
    EXPECT_EQ(stored.stats.total_dictation_seconds, 0.5 * 2 * kEach);
    // Each window's records in the order it sent them, newest on top.
    for (const std::string window : {"chat", "floating"}) {
        // Counts down from 19, as the list runs newest first, and ends at -1 when all twenty were
        // met. Neither window name is a prefix of the other, so `starts_with` keeps them apart.
        int expected = kEach - 1;
        for (const auto& record : stored.history.records) {
            if (record.id.starts_with(window)) {
                EXPECT_EQ(record.id, window + std::to_string(expected--));
            }
        }
        EXPECT_EQ(expected, -1) << window;
    }
}

TEST_F(SettingsCommandsTest, ExportWritesTheWordsWhereTheUserChose) {
    auto target = dir.path() / "words.txt";
    // The dialog's answer has to be set before the command runs; a path means that the user chose
    // a file.
    harness.backend().fake_dialogs()->set_answer(std::optional<std::string>(target.string()));
    EXPECT_EQ(harness.call("export_dictionary", {{"words", {"a", "b"}}}).value(), Json(true));
    // Words are joined by line breaks, with none after the last.
    EXPECT_EQ(test::read_file(target), "a\nb");
    EXPECT_EQ(harness.backend().fake_dialogs()->requests().at(0).default_name, "murmo-dictionary.txt");

    // No path means the dialog was cancelled: the reply is false, not an error.
    harness.backend().fake_dialogs()->set_answer(std::optional<std::string>{});
    EXPECT_EQ(harness.call("export_dictionary", {{"words", {"a"}}}).value(), Json(false));

    // The parent folder does not exist and the export does not create it, so writing fails with
    // ENOENT, which is 2.
    harness.backend().fake_dialogs()->set_answer(std::optional<std::string>((dir.path() / "no" / "dir.txt").string()));
    EXPECT_EQ(harness.call("export_dictionary", {{"words", Json::array()}}).error(),
              "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace murmo::config::commands
