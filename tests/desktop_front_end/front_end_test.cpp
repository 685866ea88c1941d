// The first start as a user sees it: the real start-up with the embedded front end shows the
// first-run wizard; going through it leaves the overview of the main window and the finished
// first run in the settings file. Then the settings window: its sections, the version of the
// running program, start at login written to the system and the settings file, and a model
// download that cannot start showing its failure. Last the history page, which draws its icons
// from data: addresses, under the pages' content policy.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <iostream>
#include <thread>

#include "base/process_end.hpp"
#include "framework/app.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/host_window.hpp"
#include "lib/run.hpp"
#include "runtime/runtime.hpp"
#include "support/program/program_pages.hpp"
#include "support/test_env.hpp"
#include "screen_watch.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <gdk/gdkx.h>

namespace murmo::test::desktop_front_end {

using namespace std::chrono_literals;

std::filesystem::path data_home;

namespace {

using program::host_window;

// Runs a script in a window's page (by default the main window's) and answers its value as JSON.
std::string evaluate(const std::string& script, const std::string& label = "main") {
    auto text = program::evaluate_json_text(label, script);
    return text ? *text : "error: " + text.error();
}

std::string page_text(const std::string& label = "main") {
    return evaluate("document.body ? document.body.innerText : ''", label);
}

// Waits until the page's text holds `text`; answers the last text seen.
// Pages come up slowly on a loaded machine: the bound is generous.
std::string wait_for_text(const std::string& text, std::chrono::seconds limit = 120s, const std::string& label = "main") {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string seen;
    while (std::chrono::steady_clock::now() < deadline) {
        seen = page_text(label);
        if (seen.find(text) != std::string::npos) return seen;
        std::this_thread::sleep_for(100ms);
    }
    return seen;
}

// Presses the page's element (by default a button) whose own text is exactly `text`.
std::string click(const std::string& text, const std::string& label = "main", const std::string& tag = "button") {
    return evaluate("(() => { const element = [...document.querySelectorAll(" + Json(tag).dump() +
                        ")].find((e) => e.textContent.trim() === " + Json(text).dump() +
                        "); if (!element || element.disabled) return 'missing'; element.click(); return 'pressed'; })()",
                    label);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void screenshot(const std::string& name, const std::string& label = "main") {
    EXPECT_TRUE(program::screenshot(label, name)) << name;
}

TEST(FrontEnd, FirstRunWizardLeadsToTheOverview) {
    // The wizard's own button: until the settings have loaded the main window shows its
    // overview, whose greeting holds the wizard's title too.
    auto text = wait_for_text("开始设置");
    ASSERT_TRUE(contains(text, "欢迎使用 murmo")) << text;
    screenshot("x11-wizard-welcome");

    const std::pair<const char*, const char*> steps[] = {
        {"开始设置", "麦克风与快捷键"},
        {"下一步", "登录 orlenta 账号"},
        {"跳过", "自定义服务配置"},
        {"跳过", "试用三种模式"},
    };
    for (const auto& [button, next_title] : steps) {
        ASSERT_EQ(click(button), "\"pressed\"") << button;
        text = wait_for_text(next_title);
        ASSERT_TRUE(contains(text, next_title)) << "after " << button << ": " << text;
    }
    ASSERT_EQ(click("开始使用"), "\"pressed\"");

    text = wait_for_text("项未就绪");
    for (const char* part : {"总览", "Hi，欢迎使用 murmo", "使用统计", "服务不可用 · 3 项未就绪"}) {
        EXPECT_TRUE(contains(text, part)) << part << " in: " << text;
    }
    // Every view that exists is the real one: no stand-in shows its component's name.
    std::smatch placeholder;
    EXPECT_FALSE(std::regex_search(text, placeholder, std::regex("[A-Z][A-Za-z]+(Window|Wizard|StandIn|Page|Panel|Toast)")))
        << placeholder.str();

    auto config = data_home / "com.murmo.app" / "config.json";
    auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string stored;
    while (std::chrono::steady_clock::now() < deadline) {
        stored = std::filesystem::exists(config) ? read_file(config) : "";
        if (contains(stored, "\"onboardingCompleted\": true")) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(contains(stored, "\"onboardingCompleted\": true")) << stored;
    screenshot("x11-main-overview");
}


// Polls `probe` until it answers true, for at most `limit`.
bool eventually(const std::function<bool()>& probe, std::chrono::seconds limit = 10s) {
    return program::eventually(probe, limit);
}

std::string stored_settings() {
    auto config = data_home / "com.murmo.app" / "config.json";
    return std::filesystem::exists(config) ? read_file(config) : "";
}

// Every window's page fetches the page itself once and each file it uses once: a script the
// page preloads is the one its import runs, and what one window fetched the others share.
TEST(FrontEnd, EachFileOfThePagesIsFetchedOnce) {
    // A view renders once its imports have run: by then a preload they did not use has been
    // fetched again.
    for (const char* label : {"main", "floating", "settings", "dictionary-toast", "fallback", "chat"}) {
        ASSERT_TRUE(eventually([&] { return evaluate("document.getElementById('root').childElementCount > 0", label) == "true"; },
                               60s))
            << label;
    }
    auto served = runtime::run_on_main_sync([] {
        return dynamic_cast<framework::gtk::GtkBackend&>(program::app().backend()).served_files();
    });
    std::string listing;
    for (const auto& [path, count] : served) listing += fmt::format("{} {}\n", count, path);
    EXPECT_EQ(served["/index.html"], 6u) << listing;
    std::size_t scripts = 0;
    for (const auto& [path, count] : served) {
        if (path == "/index.html") continue;
        EXPECT_EQ(count, 1u) << path << " in\n" << listing;
        if (path.ends_with(".js")) scripts++;
    }
    // The views' own chunks and what they share, besides the entry script.
    EXPECT_GT(scripts, 6u) << listing;
}

// Shows (or hides) a window as the tray and the pages do.
void set_shown(const std::string& label, bool shown) {
    ASSERT_TRUE(runtime::run_on_main_sync([&] {
        auto window = host_window(label);
        return window && (shown ? window->show() : window->hide()).has_value();
    })) << label;
}

// The settings window opened from the tray, the first time, again, and while its page loads
// anew (as after a crash of the web process): what the screen shows first where it appears
// is its page, never the frame of nothing (black on this display, which has no compositor)
// of a window mapped before its page has painted, nor the page before its view has rendered.
TEST(FrontEnd, AWindowAppearsWithItsPagePainted) {
    ScreenWatch screen;
    ASSERT_TRUE(screen.ready());
    // The main window lies where the settings window appears: it steps aside meanwhile.
    set_shown("main", false);
    constexpr unsigned long kNothing = 0x000000;
    auto drawn = [](unsigned long colour) { return colour != kBackdropColour && colour != kNothing; };
    for (bool reloaded : {false, false, true}) {
        SCOPED_TRACE(reloaded ? "while its page loads anew" : "shown from the tray");
        auto unpainted = [] { return runtime::run_on_main_sync([] { return host_window("settings")->shown_unpainted(); }); };
        auto unpainted_before = unpainted();
        auto seen = screen.watch(
            [reloaded] {
                if (reloaded) {
                    runtime::run_on_main_sync([] { webkit_web_view_reload(host_window("settings")->web_view()); });
                }
                set_shown("settings", true);
            },
            drawn, 60s);
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(drawn(seen.back())) << "no page within the limit: " << colour_list(seen);
        // A page that has not painted within the time limit gets its window shown anyway, as it
        // is (on a machine loaded enough to hold its page back that long).
        bool shown_by_the_limit = unpainted() > unpainted_before;
        for (std::size_t i = 0; i + 1 < seen.size() && !shown_by_the_limit; ++i) {
            EXPECT_EQ(seen[i], kBackdropColour) << "before its page, the screen showed: " << colour_list(seen);
        }
        if (shown_by_the_limit) std::cerr << "the page had not painted by the limit: " << colour_list(seen) << "\n";
        set_shown("settings", false);
    }
    set_shown("main", true);
}

TEST(FrontEnd, SettingsWindowSectionsAutostartAndModelDownload) {
    // The tray's "Settings" shows the window; its page was loaded while hidden.
    ASSERT_TRUE(runtime::run_on_main_sync([] {
        auto window = host_window("settings");
        return window && window->show().has_value();
    }));
    auto text = wait_for_text("调整 murmo 行为与偏好", 60s, "settings");
    ASSERT_TRUE(contains(text, "通用")) << text;
    ASSERT_TRUE(contains(text, "调整 murmo 行为与偏好")) << text;
    screenshot("x11-settings-general", "settings");

    ASSERT_EQ(click("关于", "settings"), "\"pressed\"");
    text = wait_for_text("版本 0.1.2", 10s, "settings");
    EXPECT_TRUE(contains(text, "版本 0.1.2")) << text;
    screenshot("x11-settings-about", "settings");

    // Start at login: the system's entry first, then the setting; a second press undoes both.
    ASSERT_EQ(click("通用", "settings"), "\"pressed\"");
    ASSERT_TRUE(contains(wait_for_text("登录时启动", 10s, "settings"), "登录时启动"));
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config_home, nullptr);
    auto entry = std::filesystem::path(config_home) / "autostart" / "com.murmo.app.desktop";
    ASSERT_EQ(click("登录时启动", "settings", "span"), "\"pressed\"");
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(entry); })) << entry;
    EXPECT_TRUE(eventually([] { return contains(stored_settings(), "\"autoStart\": true"); })) << stored_settings();
    // The switch is usable again once both steps are done.
    ASSERT_TRUE(eventually([] {
        return evaluate("document.querySelector('input[aria-label=\"登录时启动\"]').disabled", "settings") == "false";
    }));
    ASSERT_EQ(click("登录时启动", "settings", "span"), "\"pressed\"");
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(entry); })) << entry;
    EXPECT_TRUE(eventually([] { return contains(stored_settings(), "\"autoStart\": false"); })) << stored_settings();

    // No download can start here (a closed proxy, and no network): the failure shows under the row.
    ASSERT_EQ(click("语音识别", "settings"), "\"pressed\"");
    ASSERT_TRUE(contains(wait_for_text("SenseVoice Small (本地)", 10s, "settings"), "SenseVoice Small (本地)"));
    ASSERT_EQ(click("下载", "settings"), "\"pressed\"");
    std::string failure;
    EXPECT_TRUE(eventually(
        [&] {
            failure = evaluate(
                "(document.querySelector('[data-testid=\"download-error-sensevoice-small\"]') || {}).textContent || ''",
                "settings");
            return failure.size() > 2;
        },
        60s))
        << failure;
    std::cout << "download failure shown under the row: " << failure << std::endl;
    EXPECT_EQ(click("下载", "settings"), "\"pressed\"") << "the button is back";
    screenshot("x11-settings-download-failed", "settings");
}

// Calls a command as the main window's page would and answers whether it succeeded.
bool invoke_command(const std::string& command, Json args) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<bool> succeeded;
    };
    auto outcome = std::make_shared<Outcome>();
    runtime::run_on_main_sync([&] {
        program::app().invoke({.command = command, .args = std::move(args), .window_label = "main"},
                        [outcome](framework::Reply reply) {
                            std::lock_guard lock(outcome->mutex);
                            outcome->succeeded = reply.has_value();
                            outcome->done.notify_all();
                        });
    });
    std::unique_lock lock(outcome->mutex);
    return outcome->done.wait_for(lock, 10s, [&] { return outcome->succeeded.has_value(); }) && *outcome->succeeded;
}

TEST(FrontEnd, HistoryPageDrawsAndDeletesUnderTheContentPolicy) {
    // Anything the page's content policy refuses from here on is collected.
    ASSERT_EQ(evaluate("window.__refused = []; document.addEventListener('securitypolicyviolation', "
                       "(e) => window.__refused.push(e.violatedDirective + ' ' + e.blockedURI)); 'watching'"),
              "\"watching\"");
    // A record stored by another window, as the floating panel appends one after a dictation.
    Json record = {{"id", "x11-record"},
                   {"createdAt", "2026-01-02T03:04:05.000Z"},
                   {"recordType", "transcription"},
                   {"rawText", "明天上午十点开周会"},
                   {"polishedText", "明天上午十点开周会。"},
                   {"injectedText", "明天上午十点开周会。"},
                   {"chatTurns", Json::array()}};
    ASSERT_TRUE(invoke_command("update_config", {{"partial", {{"history", {{"records", Json::array({record})}}}}}}));

    ASSERT_EQ(click("历史记录"), "\"pressed\"");
    auto text = wait_for_text("明天上午十点开周会。", 10s);
    ASSERT_TRUE(contains(text, "明天上午十点开周会。")) << text;
    // The card's icon buttons are drawn by masks from data: addresses, which the policy allows.
    auto mask = evaluate("getComputedStyle(document.querySelector('[title=\"删除记录\"]'), '::before').webkitMaskImage");
    EXPECT_TRUE(contains(mask, "data:image/svg+xml")) << mask;
    screenshot("x11-main-history");

    ASSERT_EQ(evaluate("document.querySelector('[title=\"删除记录\"]').click(); 'pressed'"), "\"pressed\"");
    EXPECT_TRUE(contains(wait_for_text("暂无历史记录", 10s), "暂无历史记录"));
    EXPECT_TRUE(eventually([] { return !contains(stored_settings(), "x11-record"); })) << stored_settings();
    EXPECT_EQ(evaluate("window.__refused"), "[]");
}

}  // namespace

// A loopback port nothing listens on: one the system just handed out and that was closed again.
int closed_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 9;  // discard: normally closed too
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

}  // namespace murmo::test::desktop_front_end

namespace {

// The program's start-up owns the main thread (GTK); the test runs on a driver thread once
// the application is built, and ends the application when it is done.
int run_tests(int argc, char** argv) {
    using namespace murmo;
    testing::InitGoogleTest(&argc, argv);

    test::TempDir root;
    test::use_private_home(root.path());
    test::desktop_front_end::data_home = root.path() / "data";
    // Every HTTPS request of the program goes to a loopback port nothing listens on.
    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(test::desktop_front_end::closed_loopback_port())).c_str(), 1);
    setenv("HTTPS_PROXY", getenv("https_proxy"), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");

    return test::program::run_tests_in_program();
}

}  // namespace

// Ends with the tests' status without exit handlers, as the program does: its threads may still run.
int main(int argc, char** argv) { murmo::base::end_process(run_tests(argc, argv)); }
