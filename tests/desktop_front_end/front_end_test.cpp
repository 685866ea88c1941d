// The first start as a user sees it: the real start-up with the embedded front end shows the
// first-run wizard; going through it leaves the overview of the main window and the finished
// first run in the settings file.
#include <gtest/gtest.h>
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
#include <thread>

#include "framework/app.hpp"
#include "framework/gtk/host_window.hpp"
#include "lib/run.hpp"
#include "runtime/runtime.hpp"
#include "support/test_env.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <gdk/gdkx.h>

namespace murmo::test::desktop_front_end {

using namespace std::chrono_literals;

framework::App* the_app = nullptr;
std::filesystem::path data_home;

namespace {

struct Evaluation {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::string> result;
};

void on_evaluated(GObject* view, GAsyncResult* outcome, gpointer data) {
    auto* evaluation = static_cast<Evaluation*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), outcome, &error);
    std::string text;
    if (value) {
        char* json = jsc_value_to_json(value, 0);
        text = json ? json : "null";
        g_free(json);
        g_object_unref(value);
    } else {
        text = std::string("error: ") + (error ? error->message : "?");
        g_clear_error(&error);
    }
    std::lock_guard lock(evaluation->mutex);
    evaluation->result = text;
    evaluation->done.notify_all();
}

std::shared_ptr<framework::gtk::GtkHostWindow> main_window() {
    return std::dynamic_pointer_cast<framework::gtk::GtkHostWindow>(the_app->get_window("main"));
}

// Runs a script in the main window's page and answers its value as JSON.
std::string evaluate(const std::string& script) {
    auto evaluation = std::make_shared<Evaluation>();
    bool started = runtime::run_on_main_sync([&] {
        auto window = main_window();
        if (!window || !window->web_view()) return false;
        auto* keep = new std::shared_ptr<Evaluation>(evaluation);
        webkit_web_view_evaluate_javascript(
            window->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* outcome, gpointer data) {
                auto* owner = static_cast<std::shared_ptr<Evaluation>*>(data);
                on_evaluated(view, outcome, owner->get());
                delete owner;
            },
            keep);
        return true;
    });
    if (!started) return "error: no main window";
    std::unique_lock lock(evaluation->mutex);
    if (!evaluation->done.wait_for(lock, 10s, [&] { return evaluation->result.has_value(); })) return "error: no answer";
    return *evaluation->result;
}

std::string page_text() { return evaluate("document.body ? document.body.innerText : ''"); }

// Waits until the page's text holds `text`; answers the last text seen.
std::string wait_for_text(const std::string& text, std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string seen;
    while (std::chrono::steady_clock::now() < deadline) {
        seen = page_text();
        if (seen.find(text) != std::string::npos) return seen;
        std::this_thread::sleep_for(100ms);
    }
    return seen;
}

// Presses the page's button whose text is exactly `label`.
std::string click(const std::string& label) {
    return evaluate(
        "(() => { const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === " +
        Json(label).dump() + "); if (!button || button.disabled) return 'missing'; button.click(); return 'pressed'; })()");
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void screenshot(const std::string& name) {
    // What the page shows reaches the screen a few frames later (and the shell fades in).
    std::this_thread::sleep_for(600ms);
    auto xid = runtime::run_on_main_sync([] {
        auto window = main_window();
        auto* gdk_window = window ? gtk_widget_get_window(window->gtk_window()) : nullptr;
        return gdk_window ? static_cast<unsigned long>(gdk_x11_window_get_xid(gdk_window)) : 0UL;
    });
    ASSERT_NE(xid, 0UL);
    const char* dir = std::getenv("MURMO_SCREENSHOT_DIR");
    std::filesystem::path folder = dir ? dir : ".";
    std::filesystem::create_directories(folder);
    auto file = folder / (name + ".png");
    auto command = "import -window " + std::to_string(xid) + " '" + file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(FrontEnd, FirstRunWizardLeadsToTheOverview) {
    auto text = wait_for_text("欢迎使用 murmo");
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

}  // namespace
}  // namespace murmo::test::desktop_front_end

// The program's start-up owns the main thread (GTK); the test runs on a driver thread once
// the application is built, and ends the application when it is done.
int main(int argc, char** argv) {
    using namespace murmo;
    testing::InitGoogleTest(&argc, argv);

    test::TempDir root;
    for (const char* name : {"home", "data", "config", "cache"}) std::filesystem::create_directories(root.path() / name);
    setenv("HOME", (root.path() / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root.path() / "cache").c_str(), 1);
    test::desktop_front_end::data_home = root.path() / "data";

    int status = 1;
    std::thread driver;
    lib::RunOptions options;
    options.backend = lib::make_desktop_backend();
    options.before_loop = [&](framework::App& app) {
        test::desktop_front_end::the_app = &app;
        driver = std::thread([&] {
            status = RUN_ALL_TESTS();
            app.exit(status);
        });
    };
    int loop_status = lib::run_with(std::move(options));
    if (driver.joinable()) driver.join();
    return status != 0 ? status : loop_status;
}
