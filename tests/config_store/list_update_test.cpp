// Reading a whole list sent back by a page against the live list: the result and the failure
// are the reader's whatever the edit, and the edits the pages make keep the stored records
// instead of reading them again.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/commands/list_update.hpp"
#include "config/types/document_io.hpp"

namespace murmo::config::commands {
namespace {

// Ids are unique, r0 upwards, and the fields vary with the index so that records differ in shape.
// Every third record is a chat with turns, the others hold polished text and a duration, and every
// fourth is flagged. Record 0 is a flagged chat, while record 5 is neither (5 % 3 = 2, 5 % 4 = 1),
// which is why setting its flag in the test below is a real change.
std::vector<HistoryRecord> stored_history(int count) {
    std::vector<HistoryRecord> records;
    for (int i = 0; i < count; ++i) {
        HistoryRecord record;
        record.id = "r" + std::to_string(i);
        record.created_at = "2026-01-01T00:00:00.000Z";
        record.raw_text = "text " + std::to_string(i);
        record.injected_text = record.raw_text;
        if (i % 3 == 0) {
            record.record_type = RecordType::Chat;
            record.chat_turns = {{"user", "q"}, {"assistant", "a"}};
        } else {
            record.polished_text = "Text.";
            record.duration_seconds = 1.5 + i;
        }
        record.poor_quality = i % 4 == 0;
        records.push_back(std::move(record));
    }
    return records;
}

// One change a page could make, applied in place to the JSON list before it is read.
struct Edit {
    const char* what;
    std::function<void(JsonValue&)> edit;
    int read;  // elements read rather than kept; -1: not checked
};

// The expected list comes from decoding the whole edited list with the ordinary reader, so the
// test holds no second idea of what an edit should give. The read count then tells whether records
// were really kept: flagging one of the 40 must read 1, and deleting one must read 0.
TEST(ListUpdate, GivesTheReadersListWhateverTheEdit) {
    const auto live = stored_history(40);
    JsonValue sent = JsonValue::array();
    for (const auto& record : live) sent.push_back(to_value(record));
    const JsonValue fresh = {{"id", "new"}, {"createdAt", "t"}, {"rawText", "x"}, {"injectedText", "x"}};
    const std::vector<Edit> edits = {
        {"unchanged", [](JsonValue&) {}, 0},
        {"a new record on top", [&](JsonValue& list) { list.insert(list.begin(), fresh); }, 1},
        {"one deleted", [](JsonValue& list) { list.erase(list.begin() + 7); }, 0},
        {"one flagged", [](JsonValue& list) { list[5]["poorQuality"] = true; }, 1},
        {"all cleared", [](JsonValue& list) { list = JsonValue::array(); }, 0},
        {"twenty deleted in a row", [](JsonValue& list) { list.erase(list.begin() + 5, list.begin() + 25); }, -1},
        {"reversed", [](JsonValue& list) { std::reverse(list.begin(), list.end()); }, -1},
        {"one sent twice", [](JsonValue& list) { list.insert(list.begin() + 3, list[9]); }, -1},
        {"ids repeated", [](JsonValue& list) { list[2]["id"] = "r1"; }, -1},
        {"a record in its array form", [](JsonValue& list) { list[4] = JsonValue::array({"r4", "t", "chat", "x", nullptr, "x", JsonValue::array(), nullptr}); }, -1},
    };
    for (const auto& [what, edit, read] : edits) {
        // Each edit starts from its own copy, so no case sees the changes of the one before.
        JsonValue list = sent;
        edit(list);
        const auto expected = decode_value<HistoryConfig>(JsonValue{{"records", list}}).value().records;
        auto update = ListUpdate<HistoryRecord>::read(list, live);
        ASSERT_TRUE(update) << what << ": " << update.error();
        // The check for -1 comes before the cast, which would turn it into a huge unsigned count.
        if (read >= 0) {
            EXPECT_EQ(update->read_count(), static_cast<std::size_t>(read)) << what;
        }
        // The live list is const and serves every case, so the kept records are taken out of a
        // copy.
        auto taken_from = live;
        EXPECT_EQ(std::move(*update).take_from(taken_from), expected) << what;
    }
}

// The five unchanged records come first, so the failure is met only after a run that can be kept.
TEST(ListUpdate, FailsWithTheReadersMessageAfterKeptRecords) {
    const auto live = stored_history(5);
    JsonValue list = JsonValue::array();
    for (const auto& record : live) list.push_back(to_value(record));
    list.push_back({{"id", "late"}, {"createdAt", "t"}, {"rawText", 1}, {"injectedText", "x"}});
    // This element is incomplete as well. The message must still be about the integer in the
    // element before it, so the first failure in list order wins.
    list.push_back({{"id", "later"}});
    auto update = ListUpdate<HistoryRecord>::read(list, live);
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), decode_value<HistoryConfig>(JsonValue{{"records", list}}).error());
    EXPECT_EQ(update.error(), "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace murmo::config::commands
