// The save dialog on a real X display: the file chooser opens with the suggested name and
// answers what the user did. The user is played by xdotool.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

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
Answer answer_with_key(const std::string& key) {
    framework::gtk::GtkDialogs dialogs;
    auto answer = std::async(std::launch::async, [&] { return dialogs.save_file(export_options()); });
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (answer.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
        if (auto window = dialog_window()) {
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

TEST(SaveDialog, TheDesktopBackendUsesIt) {
    framework::gtk::GtkBackend backend({});
    EXPECT_NE(std::dynamic_pointer_cast<framework::gtk::GtkDialogs>(backend.dialogs_plugin()), nullptr);
}

}  // namespace
}  // namespace murmo::test::desktop_shell

// GTK owns the main thread; the tests run on a driver thread and reach the main thread the
// way the application's tasks do.
int main(int argc, char** argv) {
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
