// A settings file that cannot be used must never be lost: what loading it answers, what the
// save after it does with it, the copy kept of it, and a config.json that is a link.

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/store/store.hpp"
#include "config/types/document_io.hpp"
#include "keychain/store_fixture.hpp"
#include "support/test_env.hpp"

namespace murmo::config::store {
namespace {

namespace fs = std::filesystem;

std::string realistic_text() {
    return test::read_file(test::source_dir() / "tests/config_types/fixtures/realistic_document.json");
}

// The text as a death test's pattern matches it literally.
std::string literally(std::string_view text) {
    std::string pattern;
    for (char c : text) {
        if (std::string_view("\\.[](){}*+?^$|").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The contents of the copies kept beside the settings file.
std::vector<std::string> kept_copies(const fs::path& folder) {
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("config.json.corrupt-")) {
            copies.push_back(test::read_file(entry.path()));
        }
    }
    return copies;
}

class SettingsFileTest : public test::SecretStoreTest {
protected:
    fs::path file() const { return dir.path() / "config.json"; }
    AppConfig changed() const {
        auto config = AppConfig::defaults();
        config.general.language = "en-US";
        return config;
    }
    test::TempDir dir;
};

struct Unusable {
    const char* name;
    std::function<void(const fs::path& file)> place;
    std::string load_error;
    // Readable but not usable: a copy holds the bytes and the save goes on. Otherwise nothing
    // can be copied, and the save refuses to replace the file, saying this.
    bool readable;
    std::string save_refusal = {};
};

TEST_F(SettingsFileTest, AnUnusableFileIsReportedAndNeverLost) {
    const std::string truncated = realistic_text().substr(0, realistic_text().size() / 2);
    const std::vector<Unusable> cases = {
        {"a folder",
         [](const fs::path& file) {
             fs::create_directory(file);
             test::write_file(file / "inside.txt", "kept");
         },
         "IO error: Is a directory (os error 21)", false,
         "could not be read (Is a directory (os error 21)), so it is left as it is. It is a folder: move it out of the "
         "way, then start murmo again."},
        // Reading the process's own memory from address 0 fails with EIO, as a failing disk does.
        {"a file whose read fails", [](const fs::path& file) { fs::create_symlink("/proc/self/mem", file); },
         "IO error: Input/output error (os error 5)", false,
         "could not be read (Input/output error (os error 5)), so it is left as it is."},
        {"not UTF-8", [](const fs::path& file) { test::write_file(file, "{\"general\": {\"language\": \"\xff\"}}"); },
         "IO error: stream did not contain valid UTF-8", true},
        {"truncated", [&](const fs::path& file) { test::write_file(file, truncated); },
         "Serialization error: EOF while parsing", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const auto path = folder.path() / "config.json";
        c.place(path);
        const bool is_link = fs::is_symlink(path);
        const std::string bytes = c.readable ? test::read_file(path) : std::string();

        auto loaded = load_config(folder.path());
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().to_string().starts_with(c.load_error)) << loaded.error().to_string();

        auto saved = save_config(folder.path(), changed());
        if (c.readable) {
            ASSERT_TRUE(saved) << saved.error().to_string();
            EXPECT_EQ(kept_copies(folder.path()), std::vector<std::string>{bytes});
            EXPECT_EQ(load_config(folder.path()).value(), changed());
            continue;
        }
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
        const std::string text = saved.error().to_string();
        EXPECT_TRUE(text.starts_with("IO error: Settings not saved: " + path.string() + " ")) << text;
        EXPECT_NE(text.find(c.save_refusal), std::string::npos) << text;
        EXPECT_TRUE(kept_copies(folder.path()).empty()) << "no copy is announced without the file's bytes";
        EXPECT_EQ(fs::is_symlink(path), is_link);
        if (!is_link) {
            EXPECT_EQ(test::read_file(path / "inside.txt"), "kept");
        }
        // Every later save refuses too; nothing was left behind by the attempts.
        EXPECT_FALSE(save_config(folder.path(), AppConfig::defaults()));
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(folder.path())) entries += entry.path() != path;
        EXPECT_EQ(entries, 0u);
    }
}

// As a run with sudo leaves it: the user's own data folder, the settings file root's, 0600.
// The check runs as an ordinary user in a child process.
TEST_F(SettingsFileTest, AFileOfAnotherUserIsLeftAsItIs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::write_file(file(), realistic_text());
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    if (root) {
        ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    } else {
        fs::permissions(file(), fs::perms::none, fs::perm_options::replace);  // unreadable to its owner too
    }
    // The child makes a folder of its own: the pattern leaves its name open.
    const std::string advice = root ? literally("It belongs to root: give it back to nobody (for example: sudo chown nobody '") +
                                          ".*" + literally("/config.json'), then start murmo again.")
                                    : literally("Let yourself read it (chmod u+r '") + ".*" +
                                          literally("/config.json'), then start murmo again.");
    // The child runs on its own copy of the folder: it checks that the file is the same one,
    // untouched, after the save (it cannot read it).
    EXPECT_EXIT(
        {
            if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) std::_Exit(3);
            struct stat before {};
            struct stat after {};
            if (::stat(file().c_str(), &before) != 0) std::_Exit(6);
            auto loaded = load_config(dir.path());
            if (loaded || loaded.error().to_string() != "IO error: Permission denied (os error 13)") std::_Exit(4);
            auto saved = save_config(dir.path(), changed());
            std::fprintf(stderr, "%s\n", saved ? "saved" : saved.error().to_string().c_str());
            if (::stat(file().c_str(), &after) != 0 || after.st_ino != before.st_ino || after.st_size != before.st_size ||
                after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || after.st_uid != before.st_uid) {
                std::_Exit(7);
            }
            if (!kept_copies(dir.path()).empty()) std::_Exit(8);
            std::_Exit(saved ? 5 : 0);
        },
        ::testing::ExitedWithCode(0),
        literally("IO error: Settings not saved: ") + ".*" +
            literally("/config.json could not be read (Permission denied (os error 13)), so it is left as it is. ") +
            advice);
    if (!root) fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

TEST_F(SettingsFileTest, TheSameUnusableBytesAreKeptOnce) {
    test::write_file(file(), "{\"general\": ");
    for (int start = 0; start < 3; ++start) ASSERT_FALSE(load_config(dir.path()));
    EXPECT_EQ(kept_copies(dir.path()), std::vector<std::string>{"{\"general\": "});

    // Other bytes are kept as well, even within the same second.
    test::write_file(file(), "{\"general\": [");
    ASSERT_FALSE(load_config(dir.path()));
    ASSERT_FALSE(load_config(dir.path()));
    auto copies = kept_copies(dir.path());
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, (std::vector<std::string>{"{\"general\": ", "{\"general\": ["}));
}

TEST_F(SettingsFileTest, AFailedCopyKeepsTheFileFromBeingReplaced) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::write_file(file(), "{\"general\": ");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chown(file().c_str(), 65534, 65534), ::geteuid() == 0 ? 0 : -1);
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                std::_Exit(3);
            }
            // The folder takes no new file: the copy fails, and so must the save.
            fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
            if (load_config(dir.path())) std::_Exit(4);
            fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
            auto saved = save_config(dir.path(), changed());
            std::fprintf(stderr, "%s\n", saved ? "saved" : saved.error().to_string().c_str());
            if (test::read_file(file()) != "{\"general\": " || !kept_copies(dir.path()).empty()) std::_Exit(6);
            std::_Exit(saved ? 5 : 0);
        },
        ::testing::ExitedWithCode(0),
        literally("could not be used and no copy of it could be kept beside it (Permission denied (os error 13))"));
}

TEST_F(SettingsFileTest, ALinkedFileStaysALinkAndItsTargetIsWritten) {
    test::TempDir dotfiles;
    fs::create_directories(dotfiles.path() / "murmo");
    const auto target = dotfiles.path() / "murmo" / "settings.json";
    test::write_file(target, to_file_text(AppConfig::defaults()));
    // A relative link through a second one, as dotfile managers make them.
    fs::create_symlink(dotfiles.path() / "murmo", dir.path() / "linked");
    fs::create_symlink("linked/settings.json", file());

    ASSERT_EQ(load_config(dir.path()).value(), AppConfig::defaults());
    ASSERT_TRUE(save_config(dir.path(), changed()));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), "linked/settings.json");
    EXPECT_EQ(parse_app_config(test::read_file(target)).value(), changed());
    // Written beside the target, nothing left over in either folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dotfiles.path() / "murmo")) names.push_back(entry.path().filename());
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.json", "linked", "settings.json"}));

    // A link whose target does not exist yet: the first save makes it there.
    fs::remove(target);
    ASSERT_TRUE(save_config(dir.path(), AppConfig::defaults()));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(parse_app_config(test::read_file(target)).value(), AppConfig::defaults());
}

}  // namespace
}  // namespace murmo::config::store
