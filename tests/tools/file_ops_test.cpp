/*
 * Runs the five file tools directly, without registry or confirmation, on real files in a
 * temporary folder made for each test. Arguments go in as JSON, and what comes back is either a
 * text for the model or an error text, both compared word for word. Changing a message, a size
 * limit or the order of the parameter checks therefore breaks a test. After the changing tools,
 * the disk is read again to see that the right things moved, vanished or stayed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_env.hpp"
#include "tools/builtin/file_ops.hpp"

namespace murmo::tools::builtin::file_ops {
namespace {

namespace fs = std::filesystem;

class FileOpsTest : public ::testing::Test {
protected:
    // Gives the absolute path as a string, the form in which the tools take it and repeat it in
    // their messages.
    std::string at(const std::string& name) const { return (dir.path() / name).string(); }
    test::TempDir dir;
};

TEST_F(FileOpsTest, ListDirectorySortsAndMarksFolders) {
    test::write_file(dir.path() / "b", "");
    test::write_file(dir.path() / "A", "");
    test::write_file(dir.path() / ".hidden", "");
    fs::create_directory(dir.path() / "c");
    fs::create_directory_symlink(dir.path() / "c", dir.path() / "link");
    ListDirectory tool;
    // Names are sorted by byte value, so "." (0x2E) comes before "A" (0x41) and "A" before "b"
    // (0x62). A real folder gets a slash; a link to a folder does not.
    EXPECT_EQ(tool.execute({{"path", dir.path().string()}}, {}).value(), ".hidden\nA\nb\nc/\nlink");
    // An empty folder yields a fixed text instead of an empty string.
    EXPECT_EQ(tool.execute({{"path", at("c")}}, {}).value(), "(empty directory)");
    EXPECT_EQ(tool.execute({{"path", at("b")}}, {}).error(), "path is not a directory: " + at("b"));
    EXPECT_EQ(tool.execute({{"path", at("none")}}, {}).error(), "path does not exist: " + at("none"));
    // A null value is treated like an absent parameter.
    EXPECT_EQ(tool.execute({{"path", nullptr}}, {}).error(), "missing 'path' parameter");
}

TEST_F(FileOpsTest, ReadFileLimitsAndChecks) {
    ReadFile tool;
    // The limit is 100 * 1024 = 102400 bytes and is inclusive: this file is read whole, and the
    // next one, a single byte longer, is refused.
    test::write_file(dir.path() / "exact", std::string(102400, 'x'));
    test::write_file(dir.path() / "big", std::string(102401, 'x'));
    // The byte 0xFF cannot occur in UTF-8, so the file is refused rather than returned with
    // replaced characters.
    test::write_file(dir.path() / "bad", "a\xff");
    test::write_file(dir.path() / "text", "中文\n");
    EXPECT_EQ(tool.execute({{"path", at("exact")}}, {}).value().size(), 102400u);
    EXPECT_EQ(tool.execute({{"path", at("big")}}, {}).error(), "file too large (102401 bytes, max 102400 bytes)");
    EXPECT_EQ(tool.execute({{"path", at("bad")}}, {}).error(), "cannot read file: stream did not contain valid UTF-8");
    EXPECT_EQ(tool.execute({{"path", at("text")}}, {}).value(), "中文\n");
    EXPECT_EQ(tool.execute({{"path", dir.path().string()}}, {}).error(), "path is not a file: " + dir.path().string());
    EXPECT_EQ(tool.execute({{"path", at("none")}}, {}).error(),
              "cannot access file: No such file or directory (os error 2)");
}

TEST_F(FileOpsTest, WriteFileCreatesParentsAndReplaces) {
    WriteFile tool;
    auto path = at("new/deeper/f.txt");
    // Neither "new" nor "deeper" exists yet. The count is in bytes, not characters: three
    // characters of 3 bytes each make 9.
    EXPECT_EQ(tool.execute({{"path", path}, {"content", "中文字"}}, {}).value(), "Written 9 bytes to " + path);
    EXPECT_EQ(test::read_file(path), "中文字");
    // Empty content is a valid value, distinct from a missing one, and it must cut the old 9 bytes
    // down to nothing.
    EXPECT_EQ(tool.execute({{"path", path}, {"content", ""}}, {}).value(), "Written 0 bytes to " + path);
    EXPECT_EQ(test::read_file(path), "");
    EXPECT_EQ(tool.execute({{"content", "x"}}, {}).error(), "missing 'path' parameter");
    EXPECT_EQ(tool.execute({{"path", path}}, {}).error(), "missing 'content' parameter");
    // A regular file stands where the parent folder would have to be, so the write fails while
    // preparing the parent, with ENOTDIR (20).
    test::write_file(dir.path() / "plain", "");
    EXPECT_EQ(tool.execute({{"path", at("plain/child")}, {"content", "x"}}, {}).error(),
              "cannot create parent directory: Not a directory (os error 20)");
}

TEST_F(FileOpsTest, MovePathRenames) {
    MovePath tool;
    test::write_file(dir.path() / "a", "1");
    EXPECT_EQ(tool.execute({{"source", at("a")}, {"destination", at("b")}}, {}).value(),
              "Moved " + at("a") + " → " + at("b"));
    EXPECT_EQ(test::read_file(dir.path() / "b"), "1");
    // The first move took "a" away, so moving it again finds no source.
    EXPECT_EQ(tool.execute({{"source", at("a")}, {"destination", at("c")}}, {}).error(),
              "cannot move: No such file or directory (os error 2)");
    // With both parameters absent, the source is the one reported.
    EXPECT_EQ(tool.execute(Json::object(), {}).error(), "missing 'source' parameter");
    EXPECT_EQ(tool.execute({{"source", "x"}}, {}).error(), "missing 'destination' parameter");
}

TEST_F(FileOpsTest, DeletePathRemovesTreesAndLinksNotTargets) {
    DeletePath tool;
    fs::create_directories(dir.path() / "tree/sub");
    test::write_file(dir.path() / "tree/sub/f", "x");
    fs::create_directory(dir.path() / "kept");
    test::write_file(dir.path() / "kept/inner", "keep me");
    // This link lies inside the tree to be deleted and points out of it. A recursive delete that
    // followed it would empty "kept", which the read of kept/inner below would reveal.
    fs::create_directory_symlink(dir.path() / "kept", dir.path() / "tree/link_to_kept");
    fs::create_directory_symlink(dir.path() / "kept", dir.path() / "top_link");

    EXPECT_EQ(tool.execute({{"path", at("tree")}}, {}).value(), "Deleted " + at("tree"));
    EXPECT_FALSE(fs::exists(dir.path() / "tree"));
    EXPECT_EQ(tool.execute({{"path", at("top_link")}}, {}).value(), "Deleted " + at("top_link"));
    // symlink_status looks at the link itself. A plain exists follows links, so it would also be
    // false if the target had gone and the link had stayed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "top_link")));
    EXPECT_EQ(test::read_file(dir.path() / "kept/inner"), "keep me");

    // Named with a trailing slash, or through "." or "..", a link or folder is never emptied.
    fs::create_directory_symlink(dir.path() / "kept", dir.path() / "slash_link");
    // With a trailing slash the system resolves a link to its target folder, yet the link is what
    // must go. The message repeats the path as given, slashes included.
    EXPECT_EQ(tool.execute({{"path", at("slash_link") + "//"}}, {}).value(), "Deleted " + at("slash_link") + "//");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "slash_link")));
    for (const auto* tail : {"/.", "/./", "/sub/.."}) {
        // The "/sub/.." tail needs this folder to exist. On later rounds it is still there, and
        // create_directory accepts that without an error.
        fs::create_directory(dir.path() / "kept/sub");
        EXPECT_EQ(tool.execute({{"path", at("kept") + tail}}, {}).error(),
                  "cannot delete directory: Invalid argument (os error 22)")
            << tail;
        EXPECT_EQ(test::read_file(dir.path() / "kept/inner"), "keep me") << tail;
    }

    // The target never existed, so the link gives the same error as a path with nothing there.
    fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
    EXPECT_EQ(tool.execute({{"path", at("dangling")}}, {}).error(),
              "cannot access path: No such file or directory (os error 2)");
    EXPECT_EQ(tool.execute({{"path", at("none")}}, {}).error(),
              "cannot access path: No such file or directory (os error 2)");
    test::write_file(dir.path() / "file", "");
    EXPECT_EQ(tool.execute({{"path", at("file")}}, {}).value(), "Deleted " + at("file"));
}

}  // namespace
}  // namespace murmo::tools::builtin::file_ops
