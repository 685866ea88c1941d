// The save dialog on a real X display: the file chooser opens with the suggested name and
// answers what the user did. The user is played by xdotool.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "base/process_end.hpp"
#include "framework/gtk/dialogs.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "runtime/runtime.hpp"
#include "support/test_env.hpp"

namespace murmo::test::desktop_shell {
namespace {

using namespace std::chrono_literals;
using framework::PluginResult;
using framework::SaveDialogOptions;
using Answer = PluginResult<std::optional<std::string>>;

constexpr const char* kTitle = "Export the word list";

std::string output_of(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        pclose(pipe);
    }
    return text;
}

// The first visible window with the dialog's title, if it is up.
std::optional<std::string> dialog_window() {
    auto found = output_of(std::string("xdotool search --onlyvisible --name '^") + kTitle + "$' 2>/dev/null");
    if (found.empty()) return std::nullopt;
    return found.substr(0, found.find('\n'));
}

SaveDialogOptions export_options() {
    return {.title = kTitle, .default_name = "murmo-dictionary.txt", .filters = {{"Text", {"txt"}}}};
}

// Opens the dialog from a worker (as a command does) and presses `key` in it until it
// answers; the key is sent again when the first press came before the dialog took input.
// `on_open` sees the dialog's X window once, before the first key.
Answer answer_with_key(const std::string& key, const std::function<void(const std::string&)>& on_open = {}) {
    framework::gtk::GtkDialogs dialogs;
    auto answer = std::async(std::launch::async, [&] { return dialogs.save_file(export_options()); });
    auto deadline = std::chrono::steady_clock::now() + 120s;
    bool seen_open = false;
    while (answer.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
        if (auto window = dialog_window()) {
            if (on_open && !seen_open) on_open(*window);
            seen_open = true;
            std::system(("timeout 20 xdotool windowfocus --sync " + *window + " key --clearmodifiers " + key + " >/dev/null 2>&1")
                            .c_str());
        }
        answer.wait_for(2s);
    }
    if (answer.wait_for(0s) != std::future_status::ready) {
        ADD_FAILURE() << "the dialog did not answer";
        // Close it from the main thread so the waiting call can end.
        runtime::run_on_main([] {
            for (GList* top = gtk_window_list_toplevels(); top; top = g_list_delete_link(top, top)) {
                if (GTK_IS_DIALOG(top->data)) gtk_dialog_response(GTK_DIALOG(top->data), GTK_RESPONSE_CANCEL);
            }
        });
    }
    return answer.get();
}

TEST(SaveDialog, CancelAnswersNothing) {
    auto answer = answer_with_key("Escape");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_FALSE(dialog_window().has_value()) << "the dialog is gone";
}

TEST(SaveDialog, AcceptAnswersTheLocalPathWithTheSuggestedName) {
    auto answer = answer_with_key("Return");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    ASSERT_TRUE(answer->has_value()) << "accepted, not cancelled";
    std::filesystem::path chosen(**answer);
    EXPECT_TRUE(chosen.is_absolute()) << chosen;
    EXPECT_EQ(chosen.filename(), "murmo-dictionary.txt");
    EXPECT_EQ(chosen.parent_path(), std::filesystem::current_path());
}

// The program's windows are kept above the others; the dialog is tied to the one the user
// is in so it opens over it.
TEST(SaveDialog, OpensOverTheWindowInUse) {
    constexpr const char* kParentTitle = "murmo dialog parent";
    auto* parent = runtime::run_on_main_sync([&] {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), kParentTitle);
        gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
        gtk_widget_show_all(window);
        return window;
    });
    std::string parent_id;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto found = output_of(std::string("xdotool search --onlyvisible --name '^") + kParentTitle + "$' 2>/dev/null");
        if (!found.empty()) {
            parent_id = found.substr(0, found.find('\n'));
            std::system(("timeout 20 xdotool windowfocus --sync " + parent_id + " >/dev/null 2>&1").c_str());
            if (runtime::run_on_main_sync([&] { return gtk_window_is_active(GTK_WINDOW(parent)) == TRUE; })) break;
        }
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(parent_id.empty()) << "the parent window did not show";

    std::string transient_for;
    auto answer = answer_with_key("Escape", [&](const std::string& dialog) {
        transient_for = output_of("xprop -id " + dialog + " WM_TRANSIENT_FOR 2>/dev/null");
    });
    runtime::run_on_main_sync([&] { gtk_widget_destroy(parent); });
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, std::nullopt);
    // xprop writes the id in hexadecimal, xdotool in decimal.
    auto hex = fmt::format("{:#x}", std::stoul(parent_id));
    EXPECT_NE(transient_for.find(hex + "\n"), std::string::npos) << transient_for << " (parent " << hex << ")";
}

TEST(SaveDialog, TheDesktopBackendUsesIt) {
    framework::gtk::GtkBackend backend({});
    EXPECT_NE(std::dynamic_pointer_cast<framework::gtk::GtkDialogs>(backend.dialogs_plugin()), nullptr);
}

}  // namespace
}  // namespace murmo::test::desktop_shell

namespace {

// GTK owns the main thread; the tests run on a driver thread and reach the main thread the
// way the application's tasks do.
int run_tests(int argc, char** argv) {
    using namespace murmo;
    testing::InitGoogleTest(&argc, argv);
    // A fresh folder to save into, so no earlier file asks to be replaced, and a home of
    // its own, so no bookmarks or recent files of the machine's user show up.
    test::TempDir folder;
    std::filesystem::current_path(folder.path());
    setenv("HOME", folder.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    framework::gtk::prepare_environment();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }

    runtime::mark_main_thread();
    runtime::set_main_poster([](std::function<void()> job) {
        auto boxed = std::make_unique<std::function<void()>>(std::move(job));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed.release(), [](gpointer data) { std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data)); });
    });
    int status = 1;
    std::thread driver([&] {
        status = RUN_ALL_TESTS();
        runtime::run_on_main([] { gtk_main_quit(); });
    });
    gtk_main();
    driver.join();
    runtime::set_main_poster(nullptr);
    std::filesystem::current_path("/");
    return status;
}

}  // namespace

// Ends with the tests' status without exit handlers, as the program does: its threads may still run.
int main(int argc, char** argv) { murmo::base::end_process(run_tests(argc, argv)); }
