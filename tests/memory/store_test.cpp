/*
 * Checks how the memory store is saved to and loaded from its two JSON files, and how its content
 * becomes the hint text for the prompt. The file tests work on a temporary data folder and pin the
 * exact bytes, the handling of damaged or partly unwritable files, and the permissions. The hint
 * tests need no disk: they build a store in memory and compare the text made from it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "memory/prompt.hpp"
#include "memory/store.hpp"
#include "support/test_env.hpp"

namespace murmo::memory {
namespace {

namespace fs = std::filesystem;

// The values are chosen to stress the writer: non-ASCII text, a line break and quotes that need
// escaping, and a negative time.
MemoryStore sample() {
    MemoryStore store;
    store.core = {{"core_0001", "用户使用 Debian", 1700000000000}, {"core_0002", "line\n\"two\"", -5}};
    store.extended = {{"ext_a3f2", "fact", "标题", "全文", 1, 2}};
    return store;
}

// Pins a two-space indent, a fixed member order, unescaped non-ASCII text and no line break at the
// end of the file.
TEST(MemoryFiles, AreWrittenByteForByte) {
    test::TempDir data;
    ASSERT_TRUE(save(data.path(), sample()));
    EXPECT_EQ(test::read_file(data.path() / "memory/core.json"),
              "{\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"id\": \"core_0001\",\n"
              "      \"content\": \"用户使用 Debian\",\n"
              "      \"created_at\": 1700000000000\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"core_0002\",\n"
              "      \"content\": \"line\\n\\\"two\\\"\",\n"
              "      \"created_at\": -5\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(test::read_file(data.path() / "memory/extended.json"),
              "{\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"id\": \"ext_a3f2\",\n"
              "      \"category\": \"fact\",\n"
              "      \"title\": \"标题\",\n"
              "      \"content\": \"全文\",\n"
              "      \"created_at\": 1,\n"
              "      \"last_accessed_at\": 2\n"
              "    }\n"
              "  ]\n"
              "}");
    // Saving an empty store replaces the earlier lists with empty ones; it does not skip the write
    // or remove the files.
    ASSERT_TRUE(save(data.path(), MemoryStore{}));
    EXPECT_EQ(test::read_file(data.path() / "memory/core.json"), "{\n  \"entries\": []\n}");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(data.path() / "memory"), fs::directory_iterator()), 2);
}

TEST(MemoryFiles, LoadReadsWhatSaveWrote) {
    test::TempDir data;
    // Loading only reads here: a missing folder gives an empty store and is not created.
    EXPECT_EQ(load(data.path()), MemoryStore{});  // no folder: two empty lists
    EXPECT_FALSE(fs::exists(data.path() / "memory"));
    ASSERT_TRUE(save(data.path(), sample()));
    EXPECT_EQ(load(data.path()), sample());
}

TEST(MemoryFiles, EachFileLoadsOnItsOwnAndExtraMembersAreIgnored) {
    test::TempDir data;
    fs::create_directories(data.path() / "memory");
    // The entry lacks created_at, so the core list loads as empty. That must not affect
    // extended.json, which loads although its members are in another order and some are unknown.
    test::write_file(data.path() / "memory/core.json", R"({"entries":[{"id":"core_1","content":"x"}]})");
    test::write_file(data.path() / "memory/extended.json",
                     R"({"extra":1,"entries":[{"last_accessed_at":2,"created_at":1,"content":"c","title":"t",)"
                     R"("category":"k","id":"ext_1","more":true}]})");
    auto store = load(data.path());
    EXPECT_TRUE(store.core.empty());
    EXPECT_EQ(store.extended, (std::vector<ExtendedEntry>{{"ext_1", "k", "t", "c", 1, 2}}));
}

TEST(MemoryFiles, ABadFileIsKeptAsideNotOverwritten) {
    test::TempDir data;
    fs::create_directories(data.path() / "memory");
    // The array and the outer object are never closed, so this does not parse as JSON.
    const std::string damaged = R"({"entries":[{"id":"core_1","content":"precious","created_at":1})";
    test::write_file(data.path() / "memory/core.json", damaged);
    auto store = load(data.path());
    EXPECT_TRUE(store.core.empty());
    // The load gave an empty list, and saving it writes a new core.json. The damaged text must
    // have been set aside by then, or this save would destroy it.
    ASSERT_TRUE(save(data.path(), store));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(data.path() / "memory")) {
        // Matched by prefix because the rest of the name is not fixed.
        if (entry.path().filename().string().starts_with("core.json.bad-")) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::read_file(kept[0]), damaged);
}

// Core is written first, and its failure ends the save before extended.json is touched.
TEST(MemoryFiles, AFailedCoreWriteLeavesExtendedAlone) {
    test::TempDir data;
    ASSERT_TRUE(save(data.path(), sample()));
    auto extended_before = test::read_file(data.path() / "memory/extended.json");
    // A folder in place of core.json makes the core write fail.
    fs::remove(data.path() / "memory/core.json");
    fs::create_directories(data.path() / "memory/core.json/inside");
    // An empty store differs from the sample on disk, so a write to extended.json would show up in
    // the comparison below.
    auto saved = save(data.path(), MemoryStore{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(), "IO error: Is a directory (os error 21)");
    EXPECT_EQ(test::read_file(data.path() / "memory/extended.json"), extended_before);
}

// What the assistant remembers about the user is for the user's eyes only, from the first
// save on and for files an older version left readable to others.
TEST(MemoryFiles, AreTheUsersAlone) {
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    const auto mode_of = [](const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    test::TempDir root;
    const auto data = root.path() / "com.murmo.app";
    // With this mask, folders and files created with the usual modes would be 0755 and 0644, so
    // the 0700 and 0600 below must come from save itself. The mask belongs to the whole process
    // and is put back before the test ends.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(save(data, sample()));
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "memory"), 0700u);
    EXPECT_EQ(mode_of(data / "memory/core.json"), 0600u);
    EXPECT_EQ(mode_of(data / "memory/extended.json"), 0600u);

    ::chmod((data / "memory/extended.json").c_str(), 0644);
    // Saving the same content again is enough to tighten a file that had become readable to
    // others.
    ASSERT_TRUE(save(data, sample()));
    ::umask(old_mask);
    EXPECT_EQ(mode_of(data / "memory/extended.json"), 0600u);
}

// Closes each hint that is not empty; a store without entries gives no hint, not even this guide.
const std::string kGuide =
    "## 记忆管理\n- 发现值得长期记住的基础事实 → memory_set_core\n- 发现值得记录的具体信息 → memory_save\n"
    "- 需要某条记忆的详情 → memory_recall(id)\n- 某条记忆已过时 → memory_forget(id)";

TEST(MemoryHint, SectionsAreJoinedByBlankLines) {
    EXPECT_EQ(build_memory_hint(MemoryStore{}), std::nullopt);
    MemoryStore core_only;
    core_only.core = {{"core_1", "a", 0}, {"core_2", "b", 0}};
    EXPECT_EQ(build_memory_hint(core_only).value(), "## 用户档案（始终有效）\n- a\n- b\n\n" + kGuide);
    // The index lists the latest access first: ext_0002 with time 10 comes before ext_a3f2 with
    // time 2, though it was added later. Core content goes in unchanged, line break included.
    MemoryStore both = sample();
    both.extended.push_back({"ext_0002", "episode", "later", "x", 0, 10});
    EXPECT_EQ(build_memory_hint(both).value(),
              "## 用户档案（始终有效）\n- 用户使用 Debian\n- line\n\"two\"\n\n"
              "## 记忆索引（可用 memory_recall 查看详情）\n- [ext_0002] (episode) later\n- [ext_a3f2] (fact) 标题\n\n" +
                  kGuide);
}

// There are 51 entries for 50 places. The one accessed at time 1 drops out, and the 50 that tie at
// 100 keep the order in which they were added.
TEST(MemoryHint, IndexHoldsTheFiftyMostRecentInStableOrder) {
    MemoryStore store;
    store.extended.push_back({"ext_old", "c", "oldest", "", 0, 1});
    for (int i = 0; i < 50; ++i) store.extended.push_back({"ext_" + std::to_string(i), "c", "t", "", 0, 100});
    auto hint = build_memory_hint(store).value();
    EXPECT_EQ(hint.find("ext_old"), std::string::npos);
    // The brackets matter: a bare ext_1 would also match ext_10 to ext_19.
    EXPECT_LT(hint.find("[ext_0]"), hint.find("[ext_1]"));
    EXPECT_NE(hint.find("[ext_49]"), std::string::npos);
    EXPECT_EQ(store.extended.front().id, "ext_old");  // the store's own order is untouched
}

}  // namespace
}  // namespace murmo::memory
