// Figures of the account commands:
//  1. auth_get_status on a settings document of 10,000 history records, beside get_config
//     of the same document (the status copies only the account members; target < 1 ms);
//  2. auth_login against the local fake account service, from the moment the browser sends
//     the redirect to the command's reply (code exchange, profile, keychain, settings save
//     and event), beside one update_config that applies the same settings change.
// Both run on the headless application with the in-memory keychain.
//
//   bench_auth [sign-ins, default 30]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

#include "auth/commands.hpp"
#include "base/logging.hpp"
#include "config/secure/secure_store.hpp"
#include "config/types/document_io.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"
#include "large_document.hpp"
#include "lib/command_table.hpp"
#include "platform/http/client.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "platform/opener/opener.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "status/status.hpp"
#include "support/fake_account_service.hpp"
#include "figures.hpp"

namespace {

using namespace murmo;
using Clock = std::chrono::steady_clock;

using murmo::bench::median;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Turns the callback form of App::invoke into a plain blocking call. The callback holds `done` by
// reference, which stays valid because get() keeps this frame alive until the reply is set. A
// command that never replies would therefore hang the bench here.
framework::Reply invoke(framework::App& app, const std::string& command, Json args = Json::object()) {
    framework::InvokeRequest request;
    request.command = command;
    request.args = std::move(args);
    std::promise<framework::Reply> done;
    app.invoke(std::move(request), [&done](framework::Reply reply) { done.set_value(std::move(reply)); });
    return done.get_future().get();
}

// A browser in the process: asks the authorize page for its redirect, notes the moment it
// sends the redirect to the loopback listener, and reads the page.
class TimingBrowser : public platform::opener::Opener {
public:
    // Reports success at once and leaves the page visit to a blocking task, so the command that
    // opens the browser is not held up by it. The url is copied into the task because the caller's
    // string may be gone by then; `this` is a bare pointer, so the browser must outlive the task.
    VoidResult open_in_default_browser(const std::string& url) override {
        runtime::spawn_blocking([this, url] { follow(url); });
        return {};
    }
    VoidResult open_with_open_command(const std::string& url) override { return open_in_default_browser(url); }

    // Locked because follow writes the moment on another thread. Before the first redirect it
    // returns the clock's zero time point.
    Clock::time_point callback_sent() {
        std::lock_guard lock(mutex_);
        return callback_sent_;
    }

private:
    // Plays the user's part of one sign-in. If the authorize page gives no answer or no Location
    // header, it stops there: no callback goes out and the recorded moment stays as it was.
    void follow(const std::string& url) {
        platform::http::ClientOptions options;
        // With redirects followed automatically, the client would call the listener itself and
        // there would be no point between the two requests at which to take the time.
        options.follow_redirects = false;
        platform::http::Client client(options);
        auto authorize = client.send(platform::http::Request::get(url));
        if (!authorize) return;
        auto location = authorize->head.header("Location");
        if (!location) return;
        {
            // Noted before the request goes out, so the reply it leads to comes later than this
            // moment. The lock ends with the block; held across the send, it would make
            // callback_sent() wait for the page to be read.
            std::lock_guard lock(mutex_);
            callback_sent_ = Clock::now();
        }
        (void)client.send(platform::http::Request::get(*location));
    }

    std::mutex mutex_;
    Clock::time_point callback_sent_;
};

void status_figures(const std::filesystem::path& dir) {
    framework::App app(std::make_unique<framework::headless::HeadlessBackend>(), {});
    lib::register_commands(app);
    auto document = bench::large_document();
    // Fills in the account, so the status has a signed-in user to copy out of the large document.
    document.auth.user = config::UserSummary{"user-42", "alice", "alice@example.com", {}, {}};
    document.auth.expires_at = 1'800'000'000;
    // The document is complete before the state is built from it, and the state is managed before
    // the first command is invoked.
    auto state = state::AppState::create(document, dir);
    app.states().manage(state);
    (void)config::secure::set_api_key(config::secure::OAUTH_REFRESH_TOKEN, "refresh");

    std::vector<double> status_ms, config_ms;
    // Every tenth round also times get_config (i = 0, 10, ... 190, so 20 samples). Mixing the two
    // kinds of call spreads any drift of the machine over both medians.
    for (int i = 0; i < 200; ++i) {
        auto start = Clock::now();
        auto status = invoke(app, "auth_get_status");
        // The sample is taken before the reply is checked, which keeps the check out of the
        // figure.
        status_ms.push_back(ms_since(start));
        if (!status) {
            std::fprintf(stderr, "auth_get_status failed: %s\n", status.error().c_str());
            std::exit(1);
        }
        if (i % 10 == 0) {
            start = Clock::now();
            (void)invoke(app, "get_config");
            config_ms.push_back(ms_since(start));
        }
    }
    std::printf("auth_get_status, 10,000-record document: median %.3f ms (200 calls)\n", median(status_ms));
    std::printf("get_config of the same document:        median %.3f ms (20 calls)\n", median(config_ms));
}

void sign_in_figures(const std::filesystem::path& dir, int sign_ins) {
    test::FakeAccountService service;
    auto browser = std::make_shared<TimingBrowser>();
    // Must come before the first auth_login, which needs this browser to follow the sign-in url
    // and send the callback.
    platform::opener::install(browser);
    framework::App app(std::make_unique<framework::headless::HeadlessBackend>(), {});
    lib::register_commands(app);
    auto document = config::AppConfig::defaults();
    document.auth.server_url = service.base_url();
    auto state = state::AppState::create(document, dir);
    app.states().manage(state);

    std::vector<double> login_ms, update_ms;
    for (int i = 0; i < sign_ins; ++i) {
        auto reply = invoke(app, "auth_login");
        // Read first thing after the reply, so neither the check below nor the browser's lock
        // counts as part of the sign-in.
        const auto replied = Clock::now();
        if (!reply) {
            std::fprintf(stderr, "auth_login failed: %s\n", reply.error().c_str());
            std::exit(1);
        }
        // Leaves out what comes before the redirect, such as fetching the authorize page. A
        // callback sent at 100.0 ms and a reply at 112.5 ms give 12.5 ms.
        login_ms.push_back(std::chrono::duration<double, std::milli>(replied - browser->callback_sent()).count());

        // Built before the clock starts. Adding i makes the expiry differ from round to round even
        // within one second: 3600 past now for the first, 3601 for the second.
        const Json patch = {{"auth",
                             {{"user", reply->value()},
                              {"expiresAt", auth::commands::now_unix() + 3600 + i},
                              {"provider", "vurn"}}}};
        auto start = Clock::now();
        auto updated = invoke(app, "update_config", {{"partial", patch}});
        update_ms.push_back(ms_since(start));
        if (!updated) {
            std::fprintf(stderr, "update_config failed: %s\n", updated.error().c_str());
            std::exit(1);
        }
    }
    // The reply can arrive while the browser task is still reading its last page. That task uses
    // the browser through a bare pointer and talks to the local service, so both must stay alive
    // until it ends.
    runtime::wait_idle();  // the browser's last page read
    platform::opener::install(nullptr);
    std::printf("auth_login, callback to reply (local fake):  median %.3f ms (%d sign-ins)\n", median(login_ms),
                sign_ins);
    std::printf("update_config of the same auth patch:      median %.3f ms\n", median(update_ms));
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, so "abc", "0" and "-5" all become one sign-in
    // and the medians have at least one sample.
    const int sign_ins = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    // The figures, not the log, are what this prints.
    ::setenv("MURMO_LOG", "off", 1);
    // Reads the environment, so the variable has to be set before this call.
    murmo::log::init_from_environment(false);
    auto dir = std::filesystem::temp_directory_path() / "murmo-bench-auth";
    // Clears what an earlier run left behind, since the exits on a failed command skip the removal
    // at the end. A missing folder is no error here.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "status");
    std::filesystem::create_directories(dir / "sign-in");
    // Installed before any figures, because status_figures already stores a refresh token.
    murmo::config::secure::install_keychain(std::make_shared<murmo::platform::keychain::FakeKeychain>());
    murmo::status::set_grant_probe({[] { return true; }, [] { return true; }});

    status_figures(dir / "status");
    sign_in_figures(dir / "sign-in", sign_ins);
    std::filesystem::remove_all(dir);
    return 0;
}
