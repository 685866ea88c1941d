/*
 * Checks what reconcile does at start-up with the identity stored in the app data folder: record
 * it on a first launch, leave it alone when it is unchanged, and reset the privacy grants and
 * store the new one when it differs. The reconcile tests run against a temporary folder with a
 * fake set of tools, then compare the stored file, the requested resets and the captured log. The
 * last test uses the Linux tools and real files instead.
 */
#include <gtest/gtest.h>

#include "install_identity/reconcile.hpp"
#include "support/test_env.hpp"

namespace murmo::install_identity {
namespace {

// Tests set identity and reset before a run and read resets after it. An empty identity stands for
// an executable that could not be read.
class FakeIdentityTools : public IdentityTools {
public:
    std::optional<std::string> executable_identity() override { return identity; }
    GrantReset reset_privacy_grants(std::string_view identifier) override {
        // Stored as an owning string, since the view may not outlive the call.
        resets.emplace_back(identifier);
        return reset;
    }
    std::optional<std::string> identity = "aaa111";
    GrantReset reset{GrantReset::Outcome::Succeeded, std::nullopt, ""};
    std::vector<std::string> resets;
};

class ReconcileTest : public ::testing::Test {
protected:
    // Runs the reconcile and returns what it logged.
    std::string run() {
        ::testing::internal::CaptureStderr();
        // The log goes to standard error, and capturing around this one call gives each run a log
        // of its own.
        reconcile(data_dir, "com.murmo.app", tools);
        return ::testing::internal::GetCapturedStderr();
    }
    // Lists the whole folder so that a leftover temporary file shows up. The iterator throws if
    // the folder does not exist.
    std::vector<std::string> folder_entries() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(data_dir)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // The order of these members matters, as data_dir is built from root and file from data_dir.
    // The folder is not created here, so a test starts without it unless it makes one.
    test::TempDir root;
    std::filesystem::path data_dir = root.path() / "share" / "com.murmo.app";
    std::filesystem::path file = data_dir / "install_identity.txt";
    FakeIdentityTools tools;
};

// Matches the end of a line, leaving whatever precedes the tail open. The line break matters:
// without it, a tail ending in bundle_id=com.murmo.app would also be found in a line that goes on
// with code=1.
bool has_line(const std::string& log, const std::string& tail) {
    return log.find(tail + "\n") != std::string::npos;
}

TEST_F(ReconcileTest, FirstLaunchRecordsTheIdentityWithoutReset) {
    auto log = run();
    EXPECT_EQ(test::read_file(file), "aaa111") << "no line ending";
    EXPECT_TRUE(tools.resets.empty());
    EXPECT_TRUE(has_line(log, " INFO murmo_lib::install_identity: Recording install identity (first launch for this "
                              "app data dir) cdhash=aaa111 bundle_id=com.murmo.app"))
        << log;
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"install_identity.txt"}) << "no temporary file is left";
}

TEST_F(ReconcileTest, AnUnchangedIdentityOnlyLogs) {
    // White space around the stored identity does not count as a change, and the file is not
    // rewritten to tidy it.
    for (std::string stored : {"aaa111", "aaa111\n", "  aaa111 \r\n"}) {
        std::filesystem::create_directories(data_dir);
        test::write_file(file, stored);
        auto log = run();
        EXPECT_EQ(test::read_file(file), stored) << "the file is left as it is";
        EXPECT_TRUE(tools.resets.empty());
        EXPECT_TRUE(has_line(log, "DEBUG murmo_lib::install_identity: Binary unchanged since last launch cdhash=aaa111"))
            << log;
    }
}

TEST_F(ReconcileTest, AChangedIdentityResetsOnceAndIsRemembered) {
    std::filesystem::create_directories(data_dir);
    // The stored line break must not appear in the log, which shows old=old999.
    test::write_file(file, "old999\n");
    auto log = run();
    EXPECT_EQ(tools.resets, std::vector<std::string>{"com.murmo.app"});
    EXPECT_EQ(test::read_file(file), "aaa111");
    EXPECT_TRUE(has_line(log, " INFO murmo_lib::install_identity: Binary CDHash changed (Keychain access re-prompts "
                              "lazily when secrets are used) old=old999 new=aaa111 bundle_id=com.murmo.app"))
        << log;
    EXPECT_TRUE(has_line(log, " INFO murmo_lib::install_identity: tccutil reset All succeeded bundle_id=com.murmo.app"));

    // The fake keeps adding to resets across runs, so a size of 1 means that this second run asked
    // for none.
    run();
    EXPECT_EQ(tools.resets.size(), 1u) << "the next start sees the same identity";
}

TEST_F(ReconcileTest, TheNewIdentityIsWrittenWhateverTheResetGave) {
    struct Case {
        GrantReset reset;
        std::string line;
    };
    // A failure without an exit code leaves the code field out of its line, and a tool that could
    // not be started logs its error instead.
    const std::vector<Case> cases = {
        {{GrantReset::Outcome::Failed, 1, ""},
         " WARN murmo_lib::install_identity: tccutil reset All failed (bundle may have no prior TCC records) "
         "bundle_id=com.murmo.app code=1"},
        {{GrantReset::Outcome::Failed, std::nullopt, ""},
         " WARN murmo_lib::install_identity: tccutil reset All failed (bundle may have no prior TCC records) "
         "bundle_id=com.murmo.app"},
        {{GrantReset::Outcome::NotRun, std::nullopt, "No such file or directory (os error 2)"},
         " WARN murmo_lib::install_identity: Failed to run tccutil error=No such file or directory (os error 2) "
         "bundle_id=com.murmo.app"},
        {{GrantReset::Outcome::NotApplicable, std::nullopt, ""},
         " INFO murmo_lib::install_identity: No per-application privacy grants to reset on this system "
         "bundle_id=com.murmo.app"},
    };
    std::filesystem::create_directories(data_dir);
    for (const auto& c : cases) {
        // The previous round left aaa111 in the file, so the old identity is put back to make each
        // round a change.
        test::write_file(file, "old999");
        tools.reset = c.reset;
        auto log = run();
        EXPECT_TRUE(has_line(log, c.line)) << log;
        EXPECT_EQ(test::read_file(file), "aaa111");
    }
}

TEST_F(ReconcileTest, NoIdentityLeavesEverythingAlone) {
    std::filesystem::create_directories(data_dir);
    test::write_file(file, "old999");
    // Empties the optional identity; this has nothing to do with the privacy reset.
    tools.identity.reset();
    auto log = run();
    EXPECT_TRUE(has_line(log, " WARN murmo_lib::install_identity: Could not read binary CDHash; skipping install "
                              "identity reconcile"))
        << log;
    // Keeping the old value means a later start that can read its identity still sees the change.
    EXPECT_EQ(test::read_file(file), "old999");
    EXPECT_TRUE(tools.resets.empty());
}

TEST_F(ReconcileTest, AFolderThatCannotBeCreatedStopsBeforeAnyReset) {
    // A plain file named share blocks the creation of the folders below it.
    test::write_file(root.path() / "share", "a file where the folder should be");
    auto log = run();
    // Only the start of the message is compared, because the system's error text follows it.
    EXPECT_NE(log.find(" WARN murmo_lib::install_identity: Failed to create app data dir for install identity error="),
              std::string::npos)
        << log;
    EXPECT_TRUE(tools.resets.empty());
}

TEST_F(ReconcileTest, AFailedWriteIsLoggedAndLeavesNoTemporaryFile) {
    std::filesystem::create_directories(file);  // a folder in the file's place cannot be replaced
    auto log = run();
    EXPECT_TRUE(has_line(log, " WARN murmo_lib::install_identity: Failed to persist install identity error=Is a "
                              "directory (os error 21)"))
        << log;
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"install_identity.txt"});
}

TEST(LinuxIdentityToolsTest, TheIdentityIsTheHashOfTheRunningExecutable) {
    test::TempDir dir;
    test::write_file(dir.path() / "abc", "abc");
    // The published SHA-256 test value for the three bytes abc, in lower-case hex.
    EXPECT_EQ(sha256_of_file((dir.path() / "abc").string()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_of_file((dir.path() / "missing").string()), std::nullopt);

    // As at start-up: hashed on the blocking pool first, then asked for.
    prefetch_executable_identity();
    LinuxIdentityTools tools;
    auto identity = tools.executable_identity();
    ASSERT_TRUE(identity);
    // SHA-256 gives 32 bytes, written as two hex digits each.
    EXPECT_EQ(identity->size(), 64u);
    // The link leads to the running test program, so hashing that file directly must give the same
    // value as the prefetched one.
    EXPECT_EQ(identity, sha256_of_file(std::filesystem::read_symlink("/proc/self/exe").string()));
    EXPECT_EQ(tools.reset_privacy_grants("com.murmo.app").outcome, GrantReset::Outcome::NotApplicable);
}

}  // namespace
}  // namespace murmo::install_identity
