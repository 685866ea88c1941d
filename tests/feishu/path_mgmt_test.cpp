#include <gtest/gtest.h>

#include <sys/stat.h>

#include "feishu/installer/path_mgmt.hpp"
#include "support/test_env.hpp"

namespace murmo::feishu::installer::path_mgmt {
namespace {

namespace fs = std::filesystem;

class PathManagementTest : public ::testing::Test {
protected:
    PathManagementTest() { fs::create_directories(home()); }

    fs::path home() const { return scratch.path() / "home"; }
    fs::path app_dir() const { return scratch.path() / "app"; }
    fs::path link() const { return home() / ".local" / "bin" / "lark-cli"; }
    ShellEnvironment env(std::optional<std::string> shell = "/bin/zsh",
                         std::optional<std::string> path = "/usr/bin:/bin") const {
        return {home(), std::move(shell), std::move(path)};
    }
    static unsigned mode_of(const fs::path& file) {
        struct stat info {};
        ::stat(file.c_str(), &info);
        return info.st_mode & 07777;
    }

    test::TempDir scratch;
};

const std::string kBlock =
    "\n# >>> murmo lark-cli (managed, do not edit) >>>\nexport PATH=\"$HOME/.local/bin:$PATH\"\n# <<< murmo lark-cli "
    "<<<\n";

TEST_F(PathManagementTest, BlockAddedOnceAndRemovedWithoutATrace) {
    struct Case {
        const char* before;
        std::string after_install;
        std::string after_uninstall;
    };
    const std::vector<Case> cases = {
        {"alias ll='ls -l'\n", "alias ll='ls -l'\n" + kBlock, "alias ll='ls -l'\n"},
        {"no newline at the end", "no newline at the end\n" + kBlock, "no newline at the end\n"},
        {"", kBlock, "\n"},
    };
    for (const auto& c : cases) {
        test::write_file(home() / ".zshrc", c.before);
        ASSERT_TRUE(add_to_path(app_dir(), env()));
        ASSERT_TRUE(add_to_path(app_dir(), env())) << "again: the old link is replaced, no second block";
        EXPECT_EQ(test::read_file(home() / ".zshrc"), c.after_install) << c.before;
        EXPECT_EQ(fs::read_symlink(link()), app_dir() / "bin" / "lark-cli");
        ASSERT_TRUE(remove_from_path(app_dir(), env()));
        EXPECT_EQ(test::read_file(home() / ".zshrc"), c.after_uninstall) << c.before;
        EXPECT_FALSE(fs::is_symlink(link()));
    }
    EXPECT_TRUE(fs::is_directory(home() / ".local" / "bin")) << "the folder stays";
}

TEST_F(PathManagementTest, StartupFileFollowsTheShell) {
    EXPECT_EQ(startup_file(env("/bin/bash")), home() / ".bashrc");
    EXPECT_EQ(startup_file(env("/usr/local/bin/bash")), home() / ".bashrc");
    EXPECT_EQ(startup_file(env("/usr/bin/fish")), home() / ".zshrc");
    EXPECT_EQ(startup_file(env("/bin/bash5")), home() / ".zshrc");
    EXPECT_EQ(startup_file(env(std::nullopt)), home() / ".zshrc");

    ASSERT_TRUE(add_to_path(app_dir(), env("/bin/bash")));
    EXPECT_EQ(test::read_file(home() / ".bashrc"), kBlock);
    EXPECT_FALSE(fs::exists(home() / ".bash_profile")) << "a login shell would then skip ~/.profile";
    EXPECT_FALSE(fs::exists(home() / ".zshrc"));
    // Removal cleans every file that may hold a block.
    test::write_file(home() / ".bash_profile", "x\n" + kBlock);
    ASSERT_TRUE(remove_from_path(app_dir(), env()));
    EXPECT_EQ(test::read_file(home() / ".bashrc"), "\n");
    EXPECT_EQ(test::read_file(home() / ".bash_profile"), "x\n");
}

TEST_F(PathManagementTest, NoBlockWhenTheFolderIsAlreadyOnPath) {
    const auto bin = (home() / ".local" / "bin").string();
    fs::create_directories(scratch.path() / "elsewhere");
    fs::create_directories(bin);
    fs::create_directory_symlink(bin, scratch.path() / "elsewhere" / "bin-link");
    for (const std::string& path : {"/usr/bin:" + bin + "/", "/usr/bin:" + bin + "//.",
                                   "/usr/bin::" + (scratch.path() / "elsewhere" / "bin-link").string()}) {
        ASSERT_TRUE(add_to_path(app_dir(), env("/bin/zsh", path))) << path;
        EXPECT_FALSE(fs::exists(home() / ".zshrc")) << path;
        EXPECT_TRUE(fs::is_symlink(link()));
    }
}

TEST_F(PathManagementTest, ForeignFilesAreLeftAlone) {
    fs::create_directories(link().parent_path());
    test::write_file(link(), "someone else's tool");
    EXPECT_EQ(add_to_path(app_dir(), env()).error().to_string(),
              "Feishu error: create symlink: File exists (os error 17)");
    EXPECT_FALSE(fs::exists(home() / ".zshrc")) << "nothing more is done";
    ASSERT_TRUE(remove_from_path(app_dir(), env()));
    EXPECT_EQ(test::read_file(link()), "someone else's tool");

    fs::remove(link());
    fs::create_symlink("/usr/local/bin/lark-cli", link());
    EXPECT_FALSE(add_to_path(app_dir(), env()));
    ASSERT_TRUE(remove_from_path(app_dir(), env()));
    EXPECT_EQ(fs::read_symlink(link()), "/usr/local/bin/lark-cli");

    EXPECT_EQ(add_to_path(app_dir(), {std::nullopt, "/bin/zsh", "/bin"}).error().to_string(),
              "Feishu error: HOME not set");
    EXPECT_EQ(remove_from_path(app_dir(), {std::nullopt, "/bin/zsh", "/bin"}).error().to_string(),
              "Feishu error: HOME not set");
}

TEST_F(PathManagementTest, ALinkedStartupFileStaysALinkAndKeepsItsMode) {
    const fs::path real = scratch.path() / "dotfiles" / "zshrc";
    fs::create_directories(real.parent_path());
    test::write_file(real, "export EDITOR=vi\n");
    fs::permissions(real, fs::perms(0600));
    fs::create_symlink(real, home() / ".zshrc");

    ASSERT_TRUE(add_to_path(app_dir(), env()));
    EXPECT_TRUE(fs::is_symlink(home() / ".zshrc"));
    EXPECT_EQ(test::read_file(real), "export EDITOR=vi\n" + kBlock);
    EXPECT_EQ(mode_of(real), 0600u);
    ASSERT_TRUE(remove_from_path(app_dir(), env()));
    EXPECT_TRUE(fs::is_symlink(home() / ".zshrc"));
    EXPECT_EQ(test::read_file(real), "export EDITOR=vi\n");
    EXPECT_EQ(mode_of(real), 0600u);

    // A file that is not text is not touched.
    fs::remove(home() / ".zshrc");
    test::write_file(home() / ".zshrc", "\xff\xfe binary");
    EXPECT_EQ(add_to_path(app_dir(), env()).error().to_string(), "IO error: stream did not contain valid UTF-8");
    EXPECT_EQ(test::read_file(home() / ".zshrc"), "\xff\xfe binary");
}

}  // namespace
}  // namespace murmo::feishu::installer::path_mgmt
