/*
 * Runs the four memory tools against one shared store, a temporary data folder and a clock the
 * test sets by hand. Each call goes through the fixture's run helper, and the tests check the
 * reply or error text, then the store in memory, the files on disk or both. Because ids are
 * derived from the clock, fixed times give ids that can be written out in the expectations.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "memory/prompt.hpp"
#include "memory/store.hpp"
#include "memory/tools.hpp"
#include "support/test_env.hpp"

namespace murmo::memory {
namespace {

class MemoryToolsTest : public ::testing::Test {
protected:
    // Builds a new tool for each call, so whatever carries over between calls lives in the shared
    // store and the files. The clock lambda reads the fixture's now when it is called, so a test
    // can move time by assigning to it.
    template <class T>
    tools::ToolOutcome run(Json arguments) {
        return T(data.path(), store, [this] { return now; }).execute(std::move(arguments), {});
    }
    std::string core_file() { return test::read_file(data.path() / "memory/core.json"); }
    std::string extended_file() { return test::read_file(data.path() / "memory/extended.json"); }

    test::TempDir data;
    SharedStore store = std::make_shared<runtime::Locked<MemoryStore>>();
    std::int64_t now = 0x1a3f2;  // ms mod 65536 = 0xa3f2
};

TEST_F(MemoryToolsTest, SetCoreAddsUntilTheLimit) {
    EXPECT_EQ(run<MemorySetCoreTool>({{"content", "用户使用 Debian"}}).value(), "Saved core memory [core_a3f2]. Total: 1/20");
    EXPECT_EQ(load(data.path()).core, (std::vector<CoreEntry>{{"core_a3f2", "用户使用 Debian", now}}));
    // Adds 18 entries to the one above, making 19; the next call fills the twentieth and last
    // place. The clock stands still, so each id has to step past those already taken.
    for (int i = 1; i < 19; ++i) ASSERT_TRUE(run<MemorySetCoreTool>({{"content", "f"}}));
    EXPECT_TRUE(run<MemorySetCoreTool>({{"content", "last"}}).value().ends_with("]. Total: 20/20"));
    auto before = core_file();
    EXPECT_EQ(run<MemorySetCoreTool>({{"content", "more"}}).error(),
              "Core memory is full (20/20). Use memory_forget to remove an entry first.");
    EXPECT_EQ(core_file(), before);
    // The list is still full here, yet the error is about the parameter: arguments are checked
    // before the limit. A number is treated like a missing value, not converted to text.
    EXPECT_EQ(run<MemorySetCoreTool>({{"content", 42}}).error(), "missing 'content' parameter");
}

TEST_F(MemoryToolsTest, SameMillisecondStillGivesDistinctIds) {
    ASSERT_TRUE(run<MemorySaveTool>({{"category", "note"}, {"title", "a"}, {"content", "1"}}));
    // The clock has not moved, so ext_a3f2 is taken and the id steps up by one to ext_a3f3.
    EXPECT_EQ(run<MemorySaveTool>({{"category", "fact"}, {"title", "b"}, {"content", "2"}}).value(),
              "Saved extended memory [ext_a3f3]. Total: 2");
    EXPECT_EQ(store->lock()->extended[0].category, "note");
    // Forgetting one leaves the other.
    EXPECT_EQ(run<MemoryForgetTool>({{"id", "ext_a3f2"}}).value(), "Deleted extended memory [ext_a3f2]");
    EXPECT_EQ(run<MemoryRecallTool>({{"id", "ext_a3f3"}}).value(), "[ext_a3f3] (fact) b\n\n2");
}

// The order is category, title, content, and the first one missing is reported. An array in place
// of the object, or a null value, counts as missing.
TEST_F(MemoryToolsTest, SaveChecksArgumentsInOrder) {
    EXPECT_EQ(run<MemorySaveTool>({{"category", "x"}}).error(), "missing 'title' parameter");
    EXPECT_EQ(run<MemorySaveTool>(Json::array()).error(), "missing 'category' parameter");
    EXPECT_EQ(run<MemorySaveTool>({{"category", "x"}, {"title", "t"}, {"content", nullptr}}).error(),
              "missing 'content' parameter");
}

TEST_F(MemoryToolsTest, RecallUpdatesLastAccessAndMovesTheEntryUp) {
    run<MemorySaveTool>({{"category", "fact"}, {"title", "first"}, {"content", "c1"}});
    // One millisecond later the second entry gets ext_a3f3 and is the more recently accessed, so
    // it would lead the index if the recall below changed nothing.
    now += 1;
    run<MemorySaveTool>({{"category", "fact"}, {"title", "second"}, {"content", "c2"}});
    now = 0x50000;
    EXPECT_EQ(run<MemoryRecallTool>({{"id", "ext_a3f2"}}).value(), "[ext_a3f2] (fact) first\n\nc1");
    // 327680 is 0x50000 in decimal, which shows that recall writes the new access time to disk as
    // well as to memory.
    EXPECT_NE(extended_file().find("\"last_accessed_at\": 327680"), std::string::npos);
    auto hint = build_memory_hint(store->copy()).value();
    EXPECT_LT(hint.find("first"), hint.find("second"));
    // Ids are compared with case, so the upper-case form finds nothing.
    EXPECT_EQ(run<MemoryRecallTool>({{"id", "EXT_A3F2"}}).error(), "Memory [EXT_A3F2] not found");
}

TEST_F(MemoryToolsTest, RecallSearchesExtendedOnlyAndForgetTriesCoreFirst) {
    run<MemorySetCoreTool>({{"content", "core fact"}});
    EXPECT_EQ(run<MemoryRecallTool>({{"id", "core_a3f2"}}).error(), "Memory [core_a3f2] not found");
    EXPECT_EQ(run<MemoryForgetTool>({{"id", "core_a3f2"}}).value(), "Deleted core memory [core_a3f2]");
    // Removing the last entry rewrites the file with an empty list instead of deleting it.
    EXPECT_EQ(core_file(), "{\n  \"entries\": []\n}");
    auto before = core_file();
    EXPECT_EQ(run<MemoryForgetTool>({{"id", "ext_none"}}).error(), "Memory [ext_none] not found");
    EXPECT_EQ(run<MemoryForgetTool>({{"id", 1}}).error(), "missing 'id' parameter");
}

// The tools avoid taken ids, but a loaded file may hold duplicates. One forget removes both
// core_0001 entries and leaves core_0002.
TEST_F(MemoryToolsTest, ForgetRemovesEveryMatchOfLoadedDuplicates) {
    store->lock()->core = {{"core_0001", "a", 0}, {"core_0001", "b", 0}, {"core_0002", "c", 0}};
    EXPECT_EQ(run<MemoryForgetTool>({{"id", "core_0001"}}).value(), "Deleted core memory [core_0001]");
    EXPECT_EQ(store->lock()->core.size(), 1u);
}

// A loaded list may be longer than the limit. Adding is then refused and the 25 entries stay, so
// nothing the user had stored is lost.
TEST_F(MemoryToolsTest, AFullLoadedListIsNotTrimmed) {
    for (int i = 0; i < 25; ++i) store->lock()->core.push_back({"core_" + std::to_string(i), "x", 0});
    EXPECT_EQ(run<MemorySetCoreTool>({{"content", "y"}}).error(),
              "Core memory is full (25/20). Use memory_forget to remove an entry first.");
    EXPECT_EQ(store->lock()->core.size(), 25u);
}

TEST_F(MemoryToolsTest, FailedSaveIsReportedAndKeptInMemory) {
    // A plain file where the folder belongs makes the save fail.
    test::write_file(data.path() / "memory", "not a folder");
    EXPECT_EQ(run<MemorySetCoreTool>({{"content", "x"}}).error(), "IO error: Not a directory (os error 20)");
    // The entry is not rolled back: after a failed save, memory holds one entry that the disk does
    // not.
    EXPECT_EQ(store->lock()->core.size(), 1u);
}

// The id is the low 16 bits of the time as four hex digits, so 0x1a3f2 gives a3f2. A negative time
// counts as 0, since the low bits of -7 would give fff9. When ffff is taken, the search wraps
// round to 0000.
TEST(NewId, StepsPastTakenValues) {
    auto none = [](const std::string&) { return false; };
    EXPECT_EQ(new_id("ext", 0x1a3f2, none), "ext_a3f2");
    EXPECT_EQ(new_id("core", -7, none), "core_0000");
    EXPECT_EQ(new_id("ext", 0xffff, [](const std::string& id) { return id == "ext_ffff"; }), "ext_0000");
}

}  // namespace
}  // namespace murmo::memory
