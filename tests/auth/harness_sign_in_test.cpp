// The sign-in through the real assembly: murmo-harness as a child process, its opener
// finding the fake xdg-open on PATH, the fake account service set as auth.serverUrl.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <ctime>

#include "auth/loopback.hpp"
#include "sign_in_fixture.hpp"

namespace murmo::test {
namespace {

// Feeds the commands to the harness on standard input, one per line, and returns its replies in
// order, so that replies[i] answers input[i]. The input is complete before the process starts, so
// a later command cannot depend on an earlier reply.
std::vector<std::string> run_harness(const std::filesystem::path& scratch, const std::vector<std::string>& input) {
    auto input_path = scratch / "input.jsonl";
    std::string text;
    for (const auto& line : input) text += line + "\n";
    write_file(input_path, text);
    auto command = (binary_dir() / "bin" / "murmo-harness").string() + " --data-dir " + (scratch / "data").string() +
                   " --home " + (scratch / "home").string() + " < " + input_path.string() + " 2>/dev/null";
    std::vector<std::string> replies;
    FILE* pipe = ::popen(command.c_str(), "r");
    // An empty list is enough to report the failure: the caller asserts the number of replies
    // before it reads one.
    if (pipe == nullptr) return replies;
    char buffer[1 << 16];
    // fgets stores at most 65535 characters at a time, so a longer output line would be split into
    // two entries and shift the later indexes.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // Events share the output with the replies. Left in, they would break the match between
        // reply and command.
        if (!line.starts_with("{\"event\"")) replies.push_back(line);
    }
    ::pclose(pipe);
    return replies;
}

TEST(HarnessSignIn, SignsInShowsTheStatusAndSignsOut) {
    FakeAccountService service;
    TempDir scratch, browser;
    std::filesystem::create_directories(scratch.path() / "data");
    std::filesystem::create_directories(scratch.path() / "home");
    // The harness inherits these variables from the test process, so both must be set before
    // run_harness and stay in scope until it returns.
    ScopedEnv path("PATH", path_with_fake_browser());
    ScopedEnv browser_dir("FAKE_BROWSER_DIR", browser.path().string());
    // Only the next redirect is forged. That is why auth_login is sent twice: the first must fail
    // and the second succeed in the same process.
    service.redirect_next_with_wrong_state();

    // The child runs on the real clock, so the expiry can only be bracketed. With a start at 1000
    // and an end at 1003, it must lie between 4600 and 4603.
    const auto started = std::time(nullptr);
    auto replies = run_harness(
        scratch.path(),
        {R"({"cmd":"update_config","args":{"partial":{"auth":{"serverUrl":")" + service.base_url() + R"("}}}})",
         R"({"cmd":"auth_login","args":{}})", R"({"cmd":"auth_login","args":{}})",
         R"({"cmd":"auth_get_status","args":{}})", R"({"cmd":"auth_logout","args":{}})",
         R"({"cmd":"auth_get_status","args":{}})"});
    const auto finished = std::time(nullptr);
    ASSERT_EQ(replies.size(), 6u);
    const std::string user =
        R"({"sub":"user-42","username":"alice","email":"alice@example.com","nickname":null,"avatarUrl":null})";
    EXPECT_EQ(replies[1], R"({"err":"Auth error: state 校验失败（CSRF 防护）。请重试登录。"})");
    EXPECT_EQ(replies[2], "{\"ok\":" + user + "}");

    auto status = Json::parse(replies[3])["ok"];
    EXPECT_EQ(status["isLoggedIn"], true);
    EXPECT_EQ(status["user"], Json::parse(user));
    EXPECT_GE(status["expiresAt"].get<std::int64_t>(), started + 3600);
    EXPECT_LE(status["expiresAt"].get<std::int64_t>(), finished + 3600);

    EXPECT_EQ(replies[4], R"({"ok":null})");
    ASSERT_EQ(service.requests_to("/auth/oauth/revoke").size(), 1u);
    // Signing out clears the user and the expiry but keeps the client registration and the server
    // address, so the next sign-in needs no new setup.
    EXPECT_EQ(replies[5], R"({"ok":{"isRegistered":true,"isLoggedIn":false,"user":null,"expiresAt":null,"serverUrl":")" +
                              service.base_url() + "\"}}");

    // Pages are numbered in the order of the sign-ins: the forged one is 1, the good one 2.
    EXPECT_EQ(wait_for_file(browser.path() / "page-1.html"), std::string(auth::loopback::failure_page()));
    EXPECT_EQ(wait_for_file(browser.path() / "page-2.html"), std::string(auth::loopback::success_page()));
    auto log = read_file(scratch.path() / "home" / "murmo.log");
    EXPECT_NE(log.find("auth_login: complete"), std::string::npos);
    // The harness has ended by now, as pclose waits for it, so the log is complete when it is
    // searched for what the service issued.
    for (const auto& issued : service.issued()) EXPECT_EQ(log.find(issued), std::string::npos) << issued;
}

}  // namespace
}  // namespace murmo::test
