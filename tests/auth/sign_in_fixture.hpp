/*
 * Sets up a complete sign-in environment for one test and takes its process-wide parts down again.
 * Tests run commands by name through call or call_text, then read the outcome from the keychain,
 * the settings, the event list, the log or the fake browser's files. The clock, sync runner,
 * cancel flag and opener are shared by the whole process, so TearDown lets background work finish
 * before it resets them.
 */
#pragma once
// The account commands on a headless application with the real command table, a fresh
// fake keychain, the fake account service as auth.serverUrl and as the built-in backend,
// the fake xdg-open first on PATH (it follows the address like a browser), a fixed clock,
// a probe in place of the sync run and the log written to a file of the test's own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/cancel_flag.hpp"
#include "auth/commands.hpp"
#include "base/logging.hpp"
#include "config/secure/secure_store.hpp"
#include "data_collector/uploader.hpp"
#include "keychain/store_fixture.hpp"
#include "lib/command_table.hpp"
#include "platform/opener/opener.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/fake_account_service.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"

namespace murmo::test {

// The time the fixed clock reports, which lets tests compare expiries exactly, such as kNow +
// 3600.
inline constexpr std::int64_t kNow = 1'700'000'000;

// Puts the fake's directory in front, so a lookup of xdg-open finds it first while other programs
// are still found. An unset PATH falls back to the usual two directories.
inline std::string path_with_fake_browser() {
    const char* path = std::getenv("PATH");
    return std::string(MURMO_FAKE_BROWSER_DIR) + ":" + (path ? path : "/usr/bin:/bin");
}

// Waits (bounded) for a file the fake browser writes after the command has returned.
inline std::optional<std::string> wait_for_file(const std::filesystem::path& path,
                                                std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        // Being there is enough for a page: the fake browser renames it into place once it is
        // fully written.
        if (std::filesystem::exists(path)) return read_file(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

class SignInTest : public SecretStoreTest {
protected:
    void SetUp() override {
        SecretStoreTest::SetUp();
        // The members have already set HOME and MURMO_LOG, so the log goes to this test's own
        // directory, where log_text reads it.
        log::init_from_environment(false);
        lib::register_commands(harness.app());
        auto settings = config::AppConfig::defaults();
        settings.auth.server_url = service.base_url();
        // Comes after the server address is set, so an override can replace it, and before the
        // state is created from these settings.
        configure(settings);
        state = state::AppState::create(settings, data.path());
        harness.app().states().manage(state);
        auth::commands::set_unix_clock([] { return kNow; });
        // The probe captures this fixture and may run on a background thread, so it records under
        // the mutex and must be removed before the fixture dies.
        data_collector::uploader::set_sync_runner(
            [this](config::AppConfig settings, std::filesystem::path, std::string backend,
                   std::shared_ptr<data_collector::DataCollector>) {
                std::lock_guard lock(sync_mutex);
                sync_backends.push_back(backend);
                sync_settings.push_back(std::move(settings));
            });
    }
    void TearDown() override {
        // Must come first: work still running could otherwise use the real clock or sync runner,
        // or a fixture being torn down.
        runtime::wait_idle();
        data_collector::uploader::set_sync_runner(nullptr);
        auth::commands::set_unix_clock({});
        auth::AUTH_LOGIN_CANCEL_ON_EXIT.store(false);
        platform::opener::install(nullptr);
        SecretStoreTest::TearDown();
    }
    // Settings changes a test wants before the state is built.
    virtual void configure(config::AppConfig&) {}

    CallResult call(const std::string& command) { return harness.call(command); }
    // Gives success and failure one comparable text: a null reply becomes {"ok":null}, an error
    // {"err":"..."} with its message quoted as JSON.
    std::string call_text(const std::string& command) {
        auto reply = harness.call_text(command);
        return reply ? "{\"ok\":" + *reply + "}" : "{\"err\":" + Json(reply.error()).dump() + "}";
    }

    std::optional<std::string> secret(std::string_view name) {
        // Without this the read could be answered from memory and miss what the keychain really
        // holds. A failed read and a missing entry both give nullopt.
        config::secure::testing::clear_cache();
        auto value = config::secure::get_api_key(name);
        return value ? *value : std::nullopt;
    }
    std::vector<std::string> opened_urls() {
        std::vector<std::string> urls;
        std::ifstream in(browser.path() / "opened.txt");
        for (std::string line; std::getline(in, line);) urls.push_back(line);
        return urls;
    }
    std::optional<std::string> page(int number) {
        return wait_for_file(browser.path() / ("page-" + std::to_string(number) + ".html"));
    }
    // The events since the last forget_events().
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        auto events = harness.backend().events();
        for (std::size_t i = events_seen; i < events.size(); ++i) names.push_back(events[i].event);
        return names;
    }
    // Moves a start index; the backend's list itself is kept.
    void forget_events() { events_seen = harness.backend().events().size(); }
    std::size_t sync_count() {
        // Waits before locking, since a sync run that needs the mutex could never finish while it
        // is held here.
        runtime::wait_idle();
        std::lock_guard lock(sync_mutex);
        return sync_backends.size();
    }
    std::string log_text() { return read_file(home.path() / "murmo.log"); }
    // No code or token the fake handed out appears in the log.
    void expect_log_free_of_secrets() {
        auto text = log_text();
        for (const auto& issued : service.issued()) {
            EXPECT_EQ(text.find(issued), std::string::npos) << "the log shows " << issued;
        }
    }
    // Signs in without browser or requests. The provider is left as it was, and a failed assertion
    // leaves just this helper, not the calling test.
    void sign_in_directly() {
        auto tokens = service.issue_tokens();
        ASSERT_TRUE(auth::commands::persist_tokens_to_keychain(tokens.access_token, tokens.refresh_token));
        auto live = state->config->lock();
        live->auth.user = config::UserSummary{"user-42", "alice", "alice@example.com", std::nullopt, std::nullopt};
        live->auth.expires_at = kNow + 3600;
    }

    // Order matters: the environment entries use the service's address and the directories' paths,
    // and the application is built once they are in place. Destruction runs in reverse, so the
    // variables outlive the application.
    FakeAccountService service;
    TempDir data;
    TempDir browser;
    TempDir home;
    ScopedEnv path{"PATH", path_with_fake_browser()};
    ScopedEnv browser_dir{"FAKE_BROWSER_DIR", browser.path().string()};
    ScopedEnv backend{"MURMO_BACKEND_URL", service.base_url()};
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv log_filter{"MURMO_LOG", "murmo_lib=debug"};
    ScopedEnv plain{"NO_COLOR", "1"};
    HeadlessApp harness;
    std::shared_ptr<state::AppState> state;
    std::size_t events_seen = 0;
    std::mutex sync_mutex;
    std::vector<std::string> sync_backends;
    std::vector<config::AppConfig> sync_settings;
};

}  // namespace murmo::test
