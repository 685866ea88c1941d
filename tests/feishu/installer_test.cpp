/*
 * Tests how the lark-cli release is downloaded, checked, unpacked, linked into the user's folders
 * and reported, using a local HTTP server in place of the real hosts. A test makes a small
 * archive, serves it under the mirror or release path, and builds a PinnedRelease that carries the
 * archive's digest. It then runs a single step or the whole install, and checks the error text,
 * the stage events sent to the app and the files left on disk. The last test goes through the
 * registered commands instead, to follow the cached status across a failed install and an
 * uninstall.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <future>
#include <thread>

#include "archive_maker.hpp"
#include "feishu/installer/installer.hpp"
#include "feishu/installer/path_mgmt.hpp"
#include "feishu_fixture.hpp"
#include "lib/command_table.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/eventually.hpp"
#include "support/headless_app.hpp"
#include "support/local_http_server.hpp"
#include "tools/child_process.hpp"

namespace murmo::feishu::installer {
namespace {

namespace fs = std::filesystem;
using test::TarItem;

// Gives the digest as 64 lower-case hex digits. The padding matters: a byte of 7 must become 07,
// or the text would be short and match nothing.
std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Where the path of an https://host/path address starts.
std::size_t url_path_start(const std::string& url) { return url.find('/', std::string("https://").size()); }

// A script that answers any call with a version line, so an unpacked copy passes the version
// probe.
const std::string kNewTool = "#!/bin/sh\necho 'lark-cli version 9.9.9'\n";
// Written out in full instead of being built by the code under test, so a change to the address
// layout makes these tests fail.
const std::string kMirrorPath = "/-/binary/lark-cli/v1.2.3/lark-cli-1.2.3-linux-amd64.tar.gz";
const std::string kReleasePath = "/larksuite/cli/releases/download/v1.2.3/lark-cli-1.2.3-linux-amd64.tar.gz";

class InstallerTest : public test::FeishuToolTest {
protected:
    InstallerTest() { server.start(); }

    // The digest is taken from the bytes passed in, not from what the server holds, so other bytes
    // give a release whose check must fail. Both sources share one server and differ only in their
    // path.
    PinnedRelease release(const std::string& archive) const {
        return {"1.2.3", "linux", "amd64", sha256(archive), sources_at(server.base_url(), server.base_url())};
    }
    void serve(const std::string& path, std::string body, int status = 200) {
        // The handler runs after this call has returned, so it owns its copy of the body.
        server->Get(path, [body = std::move(body), status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, "application/gzip");
        });
    }
    // Collects the stages of every install since the app was made, in order. After a second
    // install only the end of the list tells about that one.
    std::vector<std::string> stages() {
        std::vector<std::string> seen;
        for (const auto& event : harness.backend().events()) {
            if (event.event == "feishu:install-status") seen.push_back(event.payload["stage"]);
        }
        return seen;
    }
    // Only the named entries are left in the folder: no temporary file stays behind.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        // A directory is read in no particular order, so the names are sorted before they are
        // compared.
        std::ranges::sort(names);
        return names;
    }

    test::LocalHttpServer server;
    test::HeadlessApp harness;
    test::TempDir app_dir;
    // With bash as the shell, the PATH block goes into .bashrc, where the install test looks for
    // it.
    test::ScopedEnv shell_env{"SHELL", "/bin/bash"};
};

TEST_F(InstallerTest, DownloadTriesTheSourcesInTurnAndChecksTheDigest) {
    const auto archive = test::tar_gz({{"lark-cli", kNewTool}});
    serve(kMirrorPath, "gone", 404);
    serve(kReleasePath, archive);
    auto urls = release(archive).urls();
    EXPECT_EQ(urls, (std::vector<std::string>{server.url(kMirrorPath), server.url(kReleasePath)}));
    EXPECT_EQ(download_archive(urls, sha256(archive)), archive) << "404 on the mirror, then the release site";

    // A foreign archive on the release site is refused whole.
    EXPECT_EQ(download_archive(urls, sha256("another archive")).error().to_string(),
              "Feishu error: all mirrors failed; last error: " + server.url(kReleasePath) + ": SHA-256 mismatch");
    // Nothing listening: the client's text, the address once.
    auto dead = download_archive({"http://127.0.0.1:1/x.tar.gz"}, sha256(archive)).error().to_string();
    EXPECT_TRUE(dead.starts_with("Feishu error: all mirrors failed; last error: http://127.0.0.1:1/x.tar.gz: "))
        << dead;
    EXPECT_EQ(dead.find("x.tar.gz: http"), std::string::npos) << dead;
    // With no address to try, no error was ever recorded, hence the word unknown.
    EXPECT_EQ(download_archive({}, "").error().to_string(), "Feishu error: all mirrors failed; last error: unknown");
}

TEST(PinnedReleaseTest, BuildValuesAndTheLoopbackOverride) {
    // Clears any override set outside the test, so the first part sees the built-in hosts.
    test::ScopedEnv unset(kSourceOverrideVariable, std::nullopt);
    const auto built = pinned_release();
    EXPECT_EQ(built.archive_name(), "lark-cli-" + built.version + "-linux-" + built.arch_word + ".tar.gz");
    for (const auto& url : built.urls()) EXPECT_TRUE(url.starts_with("https://")) << url;
    // Comparing positions proves more than finding the text: the path has to start right after the
    // host.
    EXPECT_EQ(built.urls()[0].find("/-/binary/lark-cli/v" + built.version + "/" + built.archive_name()),
              url_path_start(built.urls()[0]));

    {
        // The override ends in a slash and the paths begin with one; the expected addresses hold a
        // single slash between them.
        test::ScopedEnv local(kSourceOverrideVariable, "http://127.0.0.1:8123/");
        EXPECT_EQ(pinned_release().urls(),
                  (std::vector<std::string>{
                      "http://127.0.0.1:8123/-/binary/lark-cli/v" + built.version + "/" + built.archive_name(),
                      "http://127.0.0.1:8123/larksuite/cli/releases/download/v" + built.version + "/" +
                          built.archive_name()}));
    }
    test::ScopedEnv remote(kSourceOverrideVariable, "http://mirror.example.com");
    EXPECT_EQ(pinned_release().urls(), built.urls()) << "only a loopback address may replace the hosts";
}

TEST_F(InstallerTest, DownloadRefusesCutShortAndOversizedBodies) {
    server->Get("/short", [](const httplib::Request&, httplib::Response& response) {
        // Promises 1000 bytes. The first call sends 10 and the second, now at offset 10, gives up,
        // so the client sees the body end early.
        response.set_content_provider(1000, "application/gzip",
                                      [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset > 0) return false;  // drops the connection after 10 of 1000 bytes
                                          sink.write("0123456789", 10);
                                          return true;
                                      });
    });
    server->Get("/huge", [](const httplib::Request&, httplib::Response& response) {
        // Announces one byte more than the limit but sends only ten. The error speaks of the size
        // and not of a broken read, so the refusal rests on the announced length.
        response.set_content_provider(kMaxArchiveBytes + 1, "application/gzip",
                                      [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset > 0) return false;
                                          sink.write("0123456789", 10);
                                          return true;
                                      });
    });
    // The digest is a dummy, since the transfer fails before there is a whole body to compare.
    auto cut = download_archive({server.url("/short")}, "00").error().to_string();
    EXPECT_TRUE(
        cut.starts_with("Feishu error: all mirrors failed; last error: " + server.url("/short") + ": read body: "))
        << cut;
    EXPECT_EQ(download_archive({server.url("/huge")}, "00").error().to_string(),
              "Feishu error: all mirrors failed; last error: " + server.url("/huge") + ": archive larger than 256 MiB");
}

TEST_F(InstallerTest, ExtractTakesTheFirstRegularFileNamedLarkCli) {
    const fs::path dest = app_dir.path() / "bin" / "lark-cli";
    struct Case {
        const char* what;
        std::vector<TarItem> items;
        std::optional<std::string> expected;  // none: "not found"
    };
    // The last part of the entry name must equal lark-cli and the entry must be a regular file;
    // the first such entry wins, whatever folder it is in. A longer name such as lark-cli.exe does
    // not count.
    const std::vector<Case> cases = {
        {"nested",
         {{"lark-cli-1.2.3/", "", '5'}, {"lark-cli-1.2.3/README.md", "read me"}, {"lark-cli-1.2.3/lark-cli", "nested"}},
         "nested"},
        {"a folder and a link of that name are passed over",
         {{"lark-cli/", "", '5'}, {"x/lark-cli", "/bin/sh", '2'}, {"bin/lark-cli", "the file"}, {"lark-cli", "second"}},
         "the file"},
        {"no such entry", {{"lark-cli.exe", "windows"}, {"lark-cli/", "", '5'}}, std::nullopt},
    };
    // The cases share one destination, so the second replaces the file of the first. The third
    // finds nothing and leaves it alone, which is why the checks after the loop still expect "the
    // file".
    for (const auto& c : cases) {
        auto done = extract_binary(test::tar_gz(c.items), dest);
        if (c.expected) {
            ASSERT_TRUE(done) << c.what << ": " << done.error().to_string();
            EXPECT_EQ(test::read_file(dest), *c.expected) << c.what;
        } else {
            EXPECT_EQ(done.error().to_string(), "Feishu error: lark-cli not found in tar archive") << c.what;
        }
    }
    struct stat info {};
    ASSERT_EQ(::stat(dest.c_str(), &info), 0);
    // The mask takes in the set-id and sticky bits as well, so the mode must be exactly 0755.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(names_in(dest.parent_path()), (std::vector<std::string>{"lark-cli"}));

    // A damaged archive keeps the old copy.
    auto damaged = test::tar_gz({{"lark-cli", std::string(4096, 'n')}});
    damaged.resize(damaged.size() / 2);
    EXPECT_TRUE(extract_binary(damaged, dest).error().to_string().starts_with("Feishu error: ")) << "cut short";
    // Bytes that are not gzip are reported as a failure to read a tar entry, not as a missing
    // lark-cli.
    EXPECT_TRUE(extract_binary("not gzip at all", dest).error().to_string().starts_with("Feishu error: tar entry: "));
    EXPECT_EQ(test::read_file(dest), "the file");
    EXPECT_EQ(names_in(dest.parent_path()), (std::vector<std::string>{"lark-cli"}));
}

TEST_F(InstallerTest, ARunningCopyIsReplacedNotOverwritten) {
    // A real executable that keeps running: writing into it would fail ("text file busy").
    const fs::path dest = app_dir.path() / "bin" / "lark-cli";
    fs::create_directories(dest.parent_path());
    // Any long-running program will do; sleep takes its duration as an argument and exits with 0,
    // so the end of the old copy can be checked.
    fs::copy_file("/bin/sleep", dest);
    auto running = std::async(std::launch::async, [&] {
        tools::process::ChildSpec spec;
        spec.argv = {dest.string(), "1"};
        tools::process::ChildOutput output;
        auto failure = tools::process::run(spec, output);
        return !failure && output.exit_code == 0;
    });
    // Gives the child time to start while leaving most of its one second, so the replacement
    // happens during the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(extract_binary(test::tar_gz({{"lark-cli", kNewTool}}), dest));
    // Waits for the child to exit. It could finish normally because it kept the old file while the
    // name was given to a new one.
    EXPECT_TRUE(running.get()) << "the old copy ran to its end";
    EXPECT_EQ(test::read_file(dest), kNewTool);
}

TEST_F(InstallerTest, InstallGoesThroughTheStagesAndLinksTheCopy) {
    // The entry sits in a folder inside the archive, yet the copy lands directly in bin.
    const auto archive = test::tar_gz({{"dist/lark-cli", kNewTool}});
    serve(kMirrorPath, "", 404);
    serve(kReleasePath, archive);
    test::ScopedEnv path("PATH", "/usr/bin:/bin");

    ASSERT_TRUE(install(harness.app(), app_dir.path(), release(archive)));
    EXPECT_EQ(stages(), (std::vector<std::string>{"downloading", "extracting", "configuring-path", "done"}));
    const auto managed = app_dir.path() / "bin" / "lark-cli";
    // The folder in HOME gets a link to the managed copy, not a second copy, so a later install
    // has only one file to replace.
    EXPECT_EQ(fs::read_symlink(home() / ".local" / "bin" / "lark-cli"), managed);
    EXPECT_EQ(probe_version(managed.string()), "lark-cli version 9.9.9");
    // The scratch HOME had no .bashrc, so the file holds the block and nothing else.
    EXPECT_EQ(test::read_file(home() / ".bashrc"), path_mgmt::path_block());

    // Failures stop at their stage.
    auto failed = install(harness.app(), app_dir.path(), release("something else"));
    // The server still offers the good archive, but this release carries the digest of other
    // bytes, so the second install stops at the check.
    EXPECT_EQ(failed.error().to_string(),
              "Feishu error: all mirrors failed; last error: " + server.url(kReleasePath) + ": SHA-256 mismatch");
    // The events of the first install are still in the list and end with done. A last entry of
    // downloading shows that the second one started and went no further.
    EXPECT_EQ(stages().back(), "downloading");
    EXPECT_EQ(test::read_file(managed), kNewTool) << "the installed copy stays";
}

TEST_F(InstallerTest, ASecondInstallWhileOneRunsFailsAtOnce) {
    const auto archive = test::tar_gz({{"lark-cli", kNewTool}});
    // Set on a server thread and read by the test's thread, hence atomic.
    std::atomic<bool> downloading{false};
    server->Get(kMirrorPath, [&](const httplib::Request&, httplib::Response& response) {
        downloading = true;
        // Holds the first install in its download while the second is tried. The handler refers to
        // local variables, so the test must not end before the first install does.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        response.set_content(archive, "application/gzip");
    });
    auto first =
        std::async(std::launch::async, [&] { return install(harness.app(), app_dir.path(), release(archive)); });
    // The second comes while the first is downloading, however late a loaded machine starts it.
    ASSERT_TRUE(test::eventually([&] { return downloading.load(); }, std::chrono::seconds(60)));
    // The refusal comes while the first install still holds the turn; it neither waits for it nor
    // starts a download of its own.
    auto second = install(harness.app(), app_dir.path(), release(archive));
    ASSERT_FALSE(second.has_value()) << "a second install ran beside the first";
    EXPECT_EQ(second.error().to_string(), "Feishu error: lark-cli install already running");
    // The refused attempt must not disturb the first install, which still has to succeed.
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(install(harness.app(), app_dir.path(), release(archive))) << "free again once it ended";
}

TEST_F(InstallerTest, StatusIsCachedUntilAnInstallOrUninstall) {
    auto state = state::AppState::create(config::AppConfig::defaults(), test::process_app_data_dir());
    lib::register_commands(harness.app());
    harness.app().states().manage(state);
    test::ScopedEnv empty_path("PATH", "/nonexistent");

    const Json nothing = {{"installed", false}, {"managed", false}, {"path", nullptr}, {"version", nullptr}};
    // Fills the cache. Comparing the text also fixes the order of the keys, which a comparison of
    // parsed JSON would not.
    EXPECT_EQ(harness.call_text("feishu_lark_cli_status"),
              R"({"installed":false,"managed":false,"path":null,"version":null})");

    test::FakeLarkCli managed(managed_bin());
    EXPECT_EQ(harness.call("feishu_lark_cli_status"), nothing) << "cached";
    EXPECT_TRUE(managed.calls().empty());

    // The build's own release cannot match a test server's archive: the install fails and
    // the cache stays.
    test::ScopedEnv source(kSourceOverrideVariable, server.base_url());
    // The mirror answers 404 and the release path is not served, so both sources fail on the local
    // server.
    serve(kMirrorPath, "", 404);
    auto failed = harness.call("feishu_install_lark_cli");
    ASSERT_FALSE(failed);
    EXPECT_EQ(harness.call("feishu_lark_cli_status"), nothing);

    // Removes the managed file and also drops the cached status; without that the last check would
    // still see the old answer.
    ASSERT_EQ(harness.call("feishu_uninstall_lark_cli"), Json(nullptr));
    EXPECT_FALSE(fs::exists(managed.path()));
    test::FakeLarkCli again(managed_bin());
    again.add_rule({{"has", {"--version"}}, {"exit", 1}});
    EXPECT_EQ(harness.call("feishu_lark_cli_status"),
              Json({{"installed", true}, {"managed", true}, {"path", again.path().string()}, {"version", nullptr}}))
        << "a managed copy that does not run still counts as installed";
    // Background jobs may still use the app and its state, so they are allowed to end before both
    // are destroyed.
    runtime::wait_idle();
}

}  // namespace
}  // namespace murmo::feishu::installer
