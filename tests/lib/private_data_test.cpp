// The application data folder at start-up, through the real harness process: made for the
// user alone, tightened when an older version left it open to others, and rid of the
// temporary files that a save killed mid-way left behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "config/types/document_io.hpp"
#include "support/line_child.hpp"
#include "support/test_env.hpp"

namespace murmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

void plant(const fs::path& path, const std::string& content, unsigned mode) {
    test::write_file(path, content);
    ::chmod(path.c_str(), mode);
}

// Starts the harness on the data folder, waits until it is ready and lets it end.
void start_once(const fs::path& data, const fs::path& home) {
    test::LineChild harness({(test::binary_dir() / "bin" / "murmo-harness").string(), "--data-dir", data.string(),
                             "--home", home.string()});
    harness.write_line(R"({"cmd":"app_is_ready","args":{}})");
    bool ready = false;
    while (auto line = harness.read_line(20s)) {
        if (*line == R"({"ok":true})") {
            ready = true;
            break;
        }
    }
    EXPECT_TRUE(ready);
    harness.close_input();
    EXPECT_EQ(harness.wait_exit(20s), 0);
}

TEST(PrivateDataAtStart, ANewDataFolderIsTheUsersAlone) {
    test::TempDir root;
    const auto data = root.path() / "share" / "com.murmo.app";
    start_once(data, root.path());
    EXPECT_EQ(mode_of(data), 0700u);
}

TEST(PrivateDataAtStart, AnOlderFolderIsTightenedAndInterruptedSavesAreCleared) {
    test::TempDir root;
    const auto data = root.path() / "com.murmo.app";
    const auto settings = config::to_file_text(config::AppConfig::defaults());
    const std::string memories = R"({"entries":[{"id":"ext_0001","category":"fact","title":"t",)"
                                 R"("content":"user's bank PIN hint","created_at":1,"last_accessed_at":1}]})";
    fs::create_directories(data / "memory");
    fs::create_directories(data / "data");
    for (const auto& folder : {data, data / "memory", data / "data"}) ::chmod(folder.c_str(), 0755);
    plant(data / "config.json", settings, 0644);
    plant(data / "config.json.corrupt-20250101T000000Z", "{", 0644);
    plant(data / "memory/extended.json", memories, 0644);
    plant(data / "memory/core.json", R"({"entries":[]})", 0644);
    plant(data / "data/sessions.jsonl", "{}\n", 0644);
    // What saves killed before their rename left: full copies of what they wrote.
    plant(data / ".config.json.tmp-123", settings, 0600);
    plant(data / "memory/.extended.json.tmp-77", memories, 0644);
    plant(data / "data/.sync_state.json.tmp-5", "{}", 0600);
    // Links are not the program's files: neither they nor what they point to change.
    plant(root.path() / "outside.txt", "not ours", 0644);
    fs::create_symlink(root.path() / "outside.txt", data / "memory/linked.json");
    fs::create_symlink(root.path() / "outside.txt", data / ".linked.tmp-9");

    start_once(data, root.path());

    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "config.json"), 0600u);
    EXPECT_EQ(mode_of(data / "config.json.corrupt-20250101T000000Z"), 0600u);
    EXPECT_EQ(mode_of(data / "memory"), 0700u);
    EXPECT_EQ(mode_of(data / "memory/extended.json"), 0600u);
    EXPECT_EQ(mode_of(data / "memory/core.json"), 0600u);
    EXPECT_EQ(mode_of(data / "data"), 0700u);
    EXPECT_EQ(mode_of(data / "data/sessions.jsonl"), 0600u);
    EXPECT_EQ(test::read_file(data / "memory/extended.json"), memories);

    EXPECT_FALSE(fs::exists(data / ".config.json.tmp-123"));
    EXPECT_FALSE(fs::exists(data / "memory/.extended.json.tmp-77"));
    EXPECT_FALSE(fs::exists(data / "data/.sync_state.json.tmp-5"));
    EXPECT_TRUE(fs::is_symlink(data / "memory/linked.json"));
    EXPECT_TRUE(fs::is_symlink(data / ".linked.tmp-9"));
    EXPECT_EQ(mode_of(root.path() / "outside.txt"), 0644u);
    EXPECT_EQ(test::read_file(root.path() / "outside.txt"), "not ours");
}

}  // namespace
}  // namespace murmo
