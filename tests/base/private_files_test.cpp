/*
 * Checks the helpers that keep folders and files to their owner, and the clean-up of temporary
 * files from atomic writes. Each test builds a tree in a temporary folder with chosen modes, runs
 * a helper and looks at what changed. Entries that must be left alone, such as links, a pipe,
 * inner folders and lookalike names, stand beside those to change. The fixture fixes the umask, on
 * which the modes passed to `mkdir` and `mkfifo` depend.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/private_files.hpp"
#include "support/test_env.hpp"

namespace murmo::base {
namespace {

namespace fs = std::filesystem;

// The permission bits as `stat -c %a` shows them, without following a link.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    // Zero matches none of the modes the tests expect, so a path that cannot be read fails the
    // comparison.
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The explicit chmod makes the mode exact: with the mask at 022, a file asked for with 0664 would
// be created as 0644.
void plant(const fs::path& path, unsigned mode) {
    test::write_file(path, "private text");
    ::chmod(path.c_str(), mode);
}

// Folders and files are made as an older version made them: under the usual mask.
class PrivateFilesTest : public ::testing::Test {
protected:
    // The mask belongs to the whole process, so the old one is kept and put back. Under 022,
    // `mkdir` with 0755 gives 0755; an inherited 077 would give 0700 and hide what the tests
    // check.
    void SetUp() override { old_mask = ::umask(022); }
    void TearDown() override { ::umask(old_mask); }

    test::TempDir root;
    mode_t old_mask = 0;
};

TEST_F(PrivateFilesTest, NewFoldersAreTheUsersAloneAndExistingOnesKeepTheirMode) {
    ::mkdir((root.path() / "shared").c_str(), 0755);
    // Two missing levels are made in one call, and both must be 0700, not just the last.
    ASSERT_TRUE(create_private_folders(root.path() / "shared" / "app" / "memory"));
    EXPECT_EQ(mode_of(root.path() / "shared"), 0755u);
    EXPECT_EQ(mode_of(root.path() / "shared" / "app"), 0700u);
    EXPECT_EQ(mode_of(root.path() / "shared" / "app" / "memory"), 0700u);
    ASSERT_TRUE(create_private_folders(root.path() / "shared" / "app"));  // already there

    test::write_file(root.path() / "file", "");
    EXPECT_FALSE(create_private_folders(root.path() / "file"));
}

TEST_F(PrivateFilesTest, RestrictingTakesGroupAndOthersAwayWithoutFollowingLinks) {
    const auto folder = root.path() / "memory";
    ::mkdir(folder.c_str(), 0755);
    plant(folder / "extended.json", 0644);
    plant(folder / "core.json", 0664);
    plant(folder / "script", 0755);
    plant(folder / "skipped.txt", 0644);
    ::mkdir((folder / "inner").c_str(), 0755);
    // Links to files elsewhere, which are not the program's to change.
    const auto outside = root.path() / "outside.txt";
    plant(outside, 0644);
    fs::create_symlink(outside, folder / "linked.json");
    const auto elsewhere = root.path() / "elsewhere";
    ::mkdir(elsewhere.c_str(), 0755);
    fs::create_directory_symlink(elsewhere, root.path() / "linked-folder");
    ::mkfifo((folder / "pipe").c_str(), 0644);

    // Group and other bits are cleared and the owner's kept: 0664 becomes 0600, 0755 becomes 0700.
    // `linked.json` passes the name filter, so `outside` stays 0644 only if the link is not
    // followed.
    ASSERT_TRUE(restrict_to_owner(folder, [](std::string_view name) { return name != "skipped.txt"; }));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "extended.json"), 0600u);
    EXPECT_EQ(mode_of(folder / "core.json"), 0600u);
    EXPECT_EQ(mode_of(folder / "script"), 0700u);  // the owner's bits stay
    EXPECT_EQ(mode_of(folder / "skipped.txt"), 0644u);
    EXPECT_EQ(mode_of(folder / "inner"), 0755u);  // only the files directly in it
    EXPECT_EQ(mode_of(folder / "pipe"), 0644u);
    EXPECT_EQ(mode_of(outside), 0644u);

    ASSERT_FALSE(restrict_to_owner(root.path() / "linked-folder", [](std::string_view) { return true; }));
    EXPECT_EQ(mode_of(elsewhere), 0755u);
    // A missing folder counts as success: there is nothing to restrict.
    EXPECT_TRUE(restrict_to_owner(root.path() / "missing", [](std::string_view) { return true; }));
}

TEST_F(PrivateFilesTest, OnlyTheLeftoversOfAtomicWritesAreRemoved) {
    const auto folder = root.path() / "data";
    ASSERT_TRUE(create_private_folders(folder));
    test::write_file(folder / "config.json", "{}");
    struct Case {
        std::string name;
        bool leftover;
    };
    // A leftover's name is a dot, a target name, `.tmp-` and then digits up to the end.
    const std::vector<Case> cases = {
        {".config.json.tmp-123", true},
        {".extended.json.tmp-4294967295", true},
        {".a.tmp-0", true},
        {".config.json.tmp-", false},      // no number
        {".config.json.tmp-12a", false},   // not only digits
        {"config.json.tmp-123", false},    // no leading dot
        {"..tmp-1", false},                // no target name
        {".config.json.corrupt-1", false},
        {"config.json", false},
        {"sessions.jsonl", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_atomic_write_temporary(c.name), c.leftover) << c.name;
        // `config.json` was written above, and its content is compared at the end.
        if (c.name != "config.json") plant(folder / c.name, 0600);
    }
    // A link or a folder with the temporary name is not a leftover of a write.
    const auto outside = root.path() / "outside.txt";
    plant(outside, 0600);
    fs::create_symlink(outside, folder / ".linked.tmp-7");
    ::mkdir((folder / ".folder.tmp-8").c_str(), 0700);

    auto removed = remove_atomic_write_leftovers(folder);
    ASSERT_TRUE(removed) << removed.error().to_string();
    // These are the three rows marked true. The link and the folder match by name but are not
    // regular files, so they are not counted.
    EXPECT_EQ(*removed, 3u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.leftover) << c.name;
    EXPECT_TRUE(fs::is_symlink(folder / ".linked.tmp-7"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_directory(folder / ".folder.tmp-8"));
    EXPECT_EQ(test::read_file(folder / "config.json"), "{}");

    EXPECT_EQ(remove_atomic_write_leftovers(root.path() / "missing").value(), 0u);
    // The same folder reached through a link is refused, although it was cleaned by its own path.
    fs::create_directory_symlink(folder, root.path() / "linked-data");
    EXPECT_FALSE(remove_atomic_write_leftovers(root.path() / "linked-data"));
}

}  // namespace
}  // namespace murmo::base
